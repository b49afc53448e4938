/*
 * Builds the security panel's record in two steps: security_status takes the platform's snapshot
 * and fills its empty labels, and serialize_security_status writes the result as JSON. The
 * fallback labels come from default_run_summary, which looks up the enabled ids of the settings in
 * the model list through ready_model. Nothing is stored here, so each call works from a new
 * snapshot.
 */
#include "commands/security_status.h"

#include "commands/hardware.h"
#include "commands/redaction_commands.h"
#include "model/json.h"

namespace tr::commands {
namespace {

// The result points into `models` and is valid only while that vector lives unchanged. An entry
// with the right id that is not installed or not ready gives null, just like an unknown id.
const model::ModelEntry* ready_model(const std::vector<model::ModelEntry>& models, const std::string& id) {
  for (const model::ModelEntry& m : models) {
    if (m.id == id && m.installed && m.engine_ready) return &m;
  }
  return nullptr;
}

}  // namespace

std::string summarize_model_names(const std::vector<std::string>& names) {
  if (names.empty()) return std::string(kNoModelInUse);
  if (names.size() == 1) return names[0];
  // The number counts all the names, the first included: three names starting with "A" give "A 等 3
  // 个模型".
  return names[0] + " 等 " + std::to_string(names.size()) + " 个模型";
}

RunSummary default_run_summary(const model::AppSettings& settings, const std::vector<model::ModelEntry>& models) {
  RunSummary none{std::string(kNoModelInUse), std::string(kNoModelInUse)};
  if (!settings.offline_model_enabled || settings.enabled_model_ids.empty()) return none;
  std::vector<std::string> names;
  for (const std::string& id : settings.enabled_model_ids) {
    // An enabled id without a ready model is skipped, so `names` may stay empty although ids are
    // enabled; the check after the loop then gives the same answer as nothing enabled.
    if (const model::ModelEntry* m = ready_model(models, id)) names.push_back(m->name);
  }
  if (names.empty()) return none;

  RunSummary out{summarize_model_names(names), "CPU"};
  // Hardware is asked for once, at the first ready model that is not the baseline. An empty
  // provider chain leaves "CPU" in place.
  for (const std::string& id : settings.enabled_model_ids) {
    if (id == model::kBaselineModelId || ready_model(models, id) == nullptr) continue;
    model::HardwareInfo h = hardware_info(settings.compute_preference);
    if (!h.onnx_provider_chain.empty()) {
      out.backend_label = std::string(model::provider_kind_label(h.onnx_provider_chain.front()));
    }
    break;
  }
  return out;
}

platform::SecurityStateSnapshot security_status(const model::AppSettings& settings) {
  platform::SecurityStateSnapshot s = platform::snapshot_security_state();
  // Each field is filled on its own: a recorded model name is kept when only the backend is empty.
  if (s.active_model_name.empty() || s.active_backend.empty()) {
    RunSummary d = default_run_summary(settings, list_models());
    if (s.active_model_name.empty()) s.active_model_name = d.model_summary;
    if (s.active_backend.empty()) s.active_backend = d.backend_label;
  }
  return s;
}

std::string serialize_security_status(const platform::SecurityStateSnapshot& s) {
  model::JsonWriter w;
  w.begin_object();
  w.key("outboundRequestCount");
  w.uint(s.outbound_request_count);
  w.key("recentOutboundRequests");
  w.begin_array();
  for (const platform::OutboundRequestRecord& r : s.recent_outbound_requests) {
    w.begin_object();
    w.key("purpose");
    w.string(r.purpose);
    w.key("targetDomain");
    w.string(r.target_domain);
    w.key("timestamp");
    w.string(r.timestamp);
    w.end_object();
  }
  w.end_array();
  w.key("activeModelName");
  w.string(s.active_model_name);
  w.key("activeBackend");
  w.string(s.active_backend);
  w.key("lastRedactDurationMs");
  // Tests presence, not the value: a duration of 0 is written as 0.
  if (s.last_redact_duration_ms) {
    w.uint(*s.last_redact_duration_ms);
  } else {
    w.null();
  }
  w.key("lastLayerCounts");
  w.begin_object();
  w.key("dictCount");
  w.uint(s.last_layer_counts.dict_count);
  w.key("regexCount");
  w.uint(s.last_layer_counts.regex_count);
  w.key("modelCount");
  w.uint(s.last_layer_counts.model_count);
  w.key("lowConfidenceCount");
  w.uint(s.last_layer_counts.low_confidence_count);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace tr::commands
