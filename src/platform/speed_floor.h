// The lowest average speed a download may keep. Over a window counted from
// the request's start, then window after window, at least
// `min_bytes_per_second` per second must arrive on average; a server that
// trickles a few bytes (enough to pass the client's stall time-out) cannot
// hold a download for ever.
//
// Thread-safety: none; one request's callbacks use it from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tr::platform {

class SpeedFloor {
 public:
  using Clock = std::chrono::steady_clock;

  // A floor of 0 bytes per second or an empty window never stops anything.
  SpeedFloor(uint64_t min_bytes_per_second, std::chrono::milliseconds window, Clock::time_point start = Clock::now());

  void add_bytes(size_t n) { window_bytes_ += n; }
  // True once a whole window has passed with fewer bytes than the floor
  // asks for over the time that passed; then it stays true.
  bool too_slow(Clock::time_point now = Clock::now());

 private:
  const uint64_t min_speed_;
  const std::chrono::milliseconds window_;
  Clock::time_point window_start_;
  uint64_t window_bytes_ = 0;
  bool too_slow_ = false;
};

}  // namespace tr::platform
