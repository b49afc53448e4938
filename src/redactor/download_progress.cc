/*
 * Fills and sends progress events, and works out a request's speed and when its next event is due.
 */
#include "redactor/download_progress.h"

#include <cmath>
#include <limits>

namespace tr::redactor {

void emit_download_progress(platform::EventSink& events, const std::string& model_id, uint64_t downloaded,
                            std::optional<uint64_t> total, uint64_t speed, model::DownloadStage stage,
                            std::optional<std::string> error) {
  model::ModelDownloadProgress p;
  p.model_id = model_id;
  p.downloaded_bytes = downloaded;
  p.total_bytes = total;
  p.speed_bytes_per_sec = speed;
  p.stage = stage;
  p.error = std::move(error);
  events.emit(kDownloadProgressEvent, model::serialize_download_progress(p));
}

uint64_t transfer_speed(uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0.0001) return bytes;
  const double rate = static_cast<double>(bytes) / seconds;
  if (std::isnan(rate) || rate < 0) return 0;
  // The bound is 2^64, the first double past the u64 range, where the cast below would be
  // undefined.
  if (rate >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rate);
}

bool RequestClock::event_due(std::chrono::steady_clock::time_point now) {
  // A refused call leaves last_event_ alone, so frequent calls can't postpone the event: from 0
  // ms, 50 ms is refused, 90 ms passes and the next is due at 170 ms.
  if (now - last_event_ < kProgressInterval) return false;
  last_event_ = now;
  return true;
}

}  // namespace tr::redactor
