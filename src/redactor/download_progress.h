// "model-download-progress" events and the figures they carry: the speed of
// a request and the 80 ms throttle of body events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "model/model_records.h"
#include "platform/platform.h"

namespace tr::redactor {

inline constexpr std::string_view kDownloadProgressEvent = "model-download-progress";
inline constexpr std::chrono::milliseconds kProgressInterval{80};

// Sends one ModelDownloadProgress event. Never fails.
void emit_download_progress(platform::EventSink& events, const std::string& model_id, uint64_t downloaded,
                            std::optional<uint64_t> total, uint64_t speed, model::DownloadStage stage,
                            std::optional<std::string> error = std::nullopt);

// Bytes per second: `bytes` over `elapsed`; the bytes themselves when
// `elapsed` is 0.1 ms or less; saturating at the largest u64.
uint64_t transfer_speed(uint64_t bytes, std::chrono::steady_clock::duration elapsed);

// The clock of one request: its start, for the speed, and the time of its
// last body event, for the throttle.
class RequestClock {
 public:
  explicit RequestClock(std::chrono::steady_clock::time_point now) : start_(now), last_event_(now) {}

  // True (and the event time moves to `now`) when kProgressInterval or more
  // has passed since the last event.
  bool event_due(std::chrono::steady_clock::time_point now);
  uint64_t speed(uint64_t request_bytes, std::chrono::steady_clock::time_point now) const {
    return transfer_speed(request_bytes, now - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_event_;
};

}  // namespace tr::redactor
