// The security panel's record: the process-wide security state
// (platform/security_state.h) with the model summary and backend label
// filled in from the settings before the first redaction run.
#pragma once

#include <string>
#include <vector>

#include "model/model_records.h"
#include "model/settings.h"
#include "platform/security_state.h"

namespace tr::commands {

inline constexpr std::string_view kNoModelInUse = "未启用模型";

struct RunSummary {
  std::string model_summary;
  std::string backend_label;
};

// "未启用模型" for no names, the one name alone, else "{first} 等 {n} 个模型".
std::string summarize_model_names(const std::vector<std::string>& names);

// What the settings would give before any run: the names of the enabled,
// installed and ready models of `models` in the settings' order, and the
// label of the compute plan's first provider when a model other than the
// built-in baseline is among them, else "CPU".
RunSummary default_run_summary(const model::AppSettings& settings, const std::vector<model::ModelEntry>& models);

// The snapshot with an empty model name or backend replaced from
// default_run_summary (the model list is asked for only then).
platform::SecurityStateSnapshot security_status(const model::AppSettings& settings);

// Compact JSON of SecurityStatus: outboundRequestCount, recentOutboundRequests
// (purpose, targetDomain, timestamp), activeModelName, activeBackend,
// lastRedactDurationMs (null before a run), lastLayerCounts.
std::string serialize_security_status(const platform::SecurityStateSnapshot& s);

}  // namespace tr::commands
