// The process-wide security state: a counter and a log of the outbound
// requests the program made (the ten most recent), and the summary of the
// last redaction run. Nothing of it is stored; it starts empty with every
// process.
//
// It lives this low so that the model downloader and the updater, which sit
// below the command layer, can record their requests.
//
// Thread-safety: every function may be called from any thread. The state has
// one lock, held only to copy or update fields; recording makes its record
// (host parsing, clock) before taking it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tr::platform {

struct OutboundRequestRecord {
  std::string purpose;
  std::string target_domain;
  std::string timestamp;  // now_iso8601_utc()

  bool operator==(const OutboundRequestRecord&) const = default;
};

// Span counts of a run, by detection layer (the four LayerStats counts).
struct RunLayerCounts {
  uint64_t dict_count = 0;
  uint64_t regex_count = 0;
  uint64_t model_count = 0;
  uint64_t low_confidence_count = 0;

  bool operator==(const RunLayerCounts&) const = default;
};

struct SecurityStateSnapshot {
  uint64_t outbound_request_count = 0;
  std::vector<OutboundRequestRecord> recent_outbound_requests;  // newest first, at most 10
  std::optional<uint64_t> last_redact_duration_ms;
  std::string active_model_name;
  std::string active_backend;
  RunLayerCounts last_layer_counts;
};

inline constexpr size_t kMaxRecentOutboundRequests = 10;

// Purpose labels of the callers.
inline constexpr std::string_view kPurposeModelManifest = "模型清单拉取";
inline constexpr std::string_view kPurposeModelDownload = "模型下载";
inline constexpr std::string_view kPurposeUpdateCheck = "更新检查";
inline constexpr std::string_view kPurposeUpdateDownload = "更新包下载";

// Records one request before it is made: `address` is the full URL
// requested. Puts the record first in the log, keeps the ten newest and adds
// one to the counter (which stops at the largest u64). Never fails.
void record_outbound_request(std::string_view purpose, std::string_view address);

// Replaces the last-run summary; the request log is untouched.
void record_redact_run(uint64_t duration_ms, const RunLayerCounts& counts, std::string model_summary,
                       std::string backend_label);

// A copy of the whole state.
SecurityStateSnapshot snapshot_security_state();

// The host of an address for the log: trimmed; "unknown" when empty; the
// host (and a non-default port) of an absolute URL by the WHATWG rules;
// otherwise the text between the first "://" and the next "://", up to its
// first "/".
std::string target_domain_of(std::string_view address);

// Empties the state (tests only).
void reset_security_state_for_testing();

}  // namespace tr::platform
