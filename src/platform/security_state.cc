/*
 * Keeps one state object per process and guards all its fields with one mutex. The record
 * functions change it in place, the snapshot hands back a copy that callers can read without the
 * lock, and the reset puts the default values back. Each of them reaches the object through
 * state(), which creates it on its first call.
 */
#include "platform/security_state.h"

#include <limits>
#include <mutex>

#include "base/data_root.h"

namespace tr::platform {
namespace {

struct SecurityState {
  std::mutex mu;
  SecurityStateSnapshot data;
};

SecurityState& state() {
  // Never destroyed: runtime threads may record while the process exits.
  static SecurityState* s = new SecurityState();
  return *s;
}

}  // namespace

void record_outbound_request(std::string_view purpose, std::string_view address) {
  OutboundRequestRecord record{std::string(purpose), target_domain_of(address), now_iso8601_utc()};
  SecurityState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.data.outbound_request_count != std::numeric_limits<uint64_t>::max()) ++s.data.outbound_request_count;
  auto& log = s.data.recent_outbound_requests;
  // Newest goes in front, so the cut below drops the oldest: an eleventh record pushes out the
  // first.
  log.insert(log.begin(), std::move(record));
  if (log.size() > kMaxRecentOutboundRequests) log.resize(kMaxRecentOutboundRequests);
}

void record_redact_run(uint64_t duration_ms, const RunLayerCounts& counts, std::string model_summary,
                       std::string backend_label) {
  SecurityState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.data.last_redact_duration_ms = duration_ms;
  s.data.last_layer_counts = counts;
  s.data.active_model_name = std::move(model_summary);
  s.data.active_backend = std::move(backend_label);
}

SecurityStateSnapshot snapshot_security_state() {
  SecurityState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // The copy is made before the lock is released, so its fields belong together.
  return s.data;
}

void reset_security_state_for_testing() {
  SecurityState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.data = SecurityStateSnapshot{};
}

}  // namespace tr::platform
