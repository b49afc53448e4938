/*
 * Counts bytes per window and compares them with the floor whenever too_slow() is asked; no timer
 * runs, so a window lasts until the next such call.
 */
#include "platform/speed_floor.h"

namespace tr::platform {

SpeedFloor::SpeedFloor(uint64_t min_bytes_per_second, std::chrono::milliseconds window, Clock::time_point start)
    : min_speed_(min_bytes_per_second), window_(window), window_start_(start) {}

bool SpeedFloor::too_slow(Clock::time_point now) {
  if (too_slow_) return true;
  if (min_speed_ == 0 || window_.count() <= 0 || now - window_start_ < window_) return false;
  // With a floor of 1000 and a 10 s window first checked after 12 s, 12000 bytes are needed.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_);
  // Fewer bytes than the lowest speed gives over the time that passed.
  if (static_cast<long double>(window_bytes_) * 1000 <
      static_cast<long double>(min_speed_) * static_cast<long double>(elapsed.count())) {
    too_slow_ = true;
    return true;
  }
  window_start_ = now;
  window_bytes_ = 0;
  return false;
}

}  // namespace tr::platform
