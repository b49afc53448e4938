#include "commands/redaction_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/data_root.h"
#include "base/memory.h"
#include "commands/export_paths.h"
#include "commands/hardware.h"
#include "commands/security_status.h"
#include "commands/settings_store.h"
#include "model/results.h"
#include "platform/security_state.h"
#include "redactor/dictionary.h"
#include "redactor/download_manager.h"
#include "redactor/engine.h"
#include "redactor/model_catalog.h"
#include "redactor/model_download.h"
#include "redactor/model_import.h"
#include "redactor/model_session.h"
#include "redactor/onnx_session.h"

namespace tr::commands {

namespace {

std::filesystem::path models_dir() { return data_root_dir() / "models"; }

bool cancel_download(const std::string& model_id) {
  return redactor::global_download_manager()->cancel_download(model_id);
}

// Model summary and backend label of a finished run for the security panel.
RunSummary summarize_run(bool offline_models_on, const std::vector<std::string>& enabled_ids,
                         const model::RedactBatchResult& result) {
  if (!offline_models_on) return RunSummary{std::string(kNoModelInUse), std::string(kNoModelInUse)};
  // Only the models that ran are named: the built-in baseline, which needs
  // no session, and those with a session in this run. One that failed to
  // load is in the run's warnings, not among its models.
  const auto ran = [&](const std::string& id) {
    if (id == model::kBaselineModelId) return true;
    return std::any_of(result.active_inference_backends.begin(), result.active_inference_backends.end(),
                       [&](const model::InferenceBackendInfo& b) { return b.model_id == id; });
  };
  std::vector<std::string> names;
  if (!enabled_ids.empty()) {
    const std::vector<model::ModelEntry> models = list_models();
    for (const std::string& id : enabled_ids) {
      for (const model::ModelEntry& m : models) {
        if (m.id == id && m.installed && m.engine_ready && ran(id)) {
          names.push_back(m.name);
          break;
        }
      }
    }
  }
  RunSummary summary;
  summary.model_summary = summarize_model_names(names);
  if (!result.active_inference_backends.empty()) {
    std::string_view last;
    for (const model::InferenceBackendInfo& b : result.active_inference_backends) {
      std::string_view label = model::provider_kind_label(b.active_provider);
      if (label == last) continue;
      if (!summary.backend_label.empty()) summary.backend_label += " / ";
      summary.backend_label += label;
      last = label;
    }
  } else {
    summary.backend_label = names.empty() ? std::string(kNoModelInUse) : std::string("CPU");
  }
  return summary;
}

// The session table of the last request that named its table, under that
// name: the page's table only grows, so the next request sends what it added.
struct HeldSessionTable {
  std::mutex mu;
  std::string key;
  std::vector<model::MappingEntry> entries;
};

HeldSessionTable& held_session_table() {
  static HeldSessionTable held;
  return held;
}

}  // namespace

Result<Json> cmd_redact_batch(CommandContext& ctx, model::RedactBatchRequest req) {
  const auto started = std::chrono::steady_clock::now();

  // The word list's groups, then the session's; an unchanged list is not parsed again.
  const std::shared_ptr<const std::vector<model::DictGroup>> groups =
      redactor::parse_word_list_cached(req.dict_raw, req.auto_dict_terms, req.session_terms);

  const model::AppSettings settings = load_settings_or_default();
  const std::vector<std::string> enabled_ids =
      req.enabled_model_ids ? *req.enabled_model_ids : settings.enabled_model_ids;
  const model::ComputePreference preference = req.compute_preference.value_or(settings.compute_preference);
  const model::HardwareInfo hw = hardware_info(preference);
  const redactor::ProviderPlan plan{hw.onnx_provider_chain, hw.gguf_provider_chain, hw.compute_preference};
  static const std::vector<model::MappingEntry> kNoSessionMappings;
  const std::vector<model::MappingEntry>* session_mappings =
      req.session_mappings ? &*req.session_mappings : &kNoSessionMappings;
  HeldSessionTable& held = held_session_table();
  std::unique_lock<std::mutex> holding(held.mu, std::defer_lock);
  if (req.session_table_key) {
    holding.lock();
    std::vector<model::MappingEntry> sent =
        req.session_mappings ? std::move(*req.session_mappings) : std::vector<model::MappingEntry>{};
    if (req.session_table_base) {
      // Built on a table this backend no longer holds: the page sends it whole.
      if (held.key.empty() || held.key != *req.session_table_base) return Error(std::string(kSessionTableNotHeld));
      held.entries.insert(held.entries.end(), std::make_move_iterator(sent.begin()),
                          std::make_move_iterator(sent.end()));
    } else {
      held.entries = std::move(sent);
    }
    held.key = *req.session_table_key;
    session_mappings = &held.entries;
  }

  model::RedactBatchResult result =
      redactor::run_redact_batch(req.docs, req.whitelist, *groups, req.rules, req.offline_model_enabled, enabled_ids,
                                 models_dir(), plan, redactor::global_session_registry(), *session_mappings);
  if (holding.owns_lock()) holding.unlock();

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const uint64_t duration_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  platform::RunLayerCounts counts;
  for (const model::DocRedactionResult& doc : result.results) {
    counts.dict_count += doc.layer_stats.dict_count;
    counts.regex_count += doc.layer_stats.regex_count;
    counts.model_count += doc.layer_stats.model_count;
    counts.low_confidence_count += doc.layer_stats.low_confidence_count;
  }
  RunSummary summary = summarize_run(req.offline_model_enabled, enabled_ids, result);
  platform::record_redact_run(duration_ms, counts, std::move(summary.model_summary),
                              std::move(summary.backend_label));
  Json answer{model::serialize_redact_batch_result(result)};
  // A large batch's request and result are many blocks; freeing them need
  // not hold up the answer.
  free_in_background(std::move(result));
  free_in_background(std::move(req));
  return answer;
}

Result<Json> cmd_list_models(CommandContext& ctx) {
  return Json{model::serialize_model_entry_list_json(list_models())};
}

Result<Json> cmd_uninstall_model(CommandContext& ctx, std::string model_id) {
  // Stop a running download and drop the model's sessions before its files go,
  // whatever the id; purge_download_cache then checks the id and refuses the
  // built-in baseline.
  cancel_download(model_id);
  redactor::global_session_registry().evict_model_sessions(model_id);
  // A set-aside installation goes back first, so that it goes with the rest
  // instead of coming back at the next start.
  redactor::tidy_staging_folders(models_dir());
  Status purged = redactor::purge_download_cache(models_dir(), model_id);
  if (!purged.ok()) return Error(purged.error());
  return json_null();
}

Result<Json> cmd_import_offline_model(CommandContext& ctx, std::string model_id, std::string source_path) {
  redactor::SessionRegistry& sessions = redactor::global_session_registry();
  sessions.evict_model_sessions(model_id);
  // The catalogue's digest, never a custom source's: a picked file is checked
  // against what the program itself knows.
  std::optional<std::string> expected;
  for (const model::ModelEntry& e : redactor::enriched_model_catalog(std::nullopt)) {
    if (e.id == model_id) expected = e.expected_sha256;
  }
  Result<redactor::InstalledModel> installed =
      redactor::import_offline_model(models_dir(), model_id, std::filesystem::path(source_path), expected);
  if (!installed.ok()) return Error(installed.error());
  sessions.evict_model_sessions(model_id);
  return json_string(path_text(installed->model_dir));
}

Result<Json> cmd_cancel_model_download(CommandContext& ctx, std::string model_id) {
  TR_RETURN_IF_ERROR(validate_model_id(model_id));
  return json_bool(cancel_download(model_id));
}

Result<Json> cmd_download_model(CommandContext& ctx, std::string model_id) {
  // Strict offline mode saved by any window or process from here on ends
  // the download.
  std::function<bool()> stop = stop_when_strict_offline_saved();
  Result<model::AppSettings> settings = load_settings();
  if (!settings.ok()) return Error(settings.error());
  const std::filesystem::path models = models_dir();
  if (settings->strict_offline_mode) return Error(std::string(redactor::kStrictOfflineDownloadRefusal));
  TR_RETURN_IF_ERROR(validate_model_id(model_id));
  std::optional<redactor::DownloadCatalogEntry> entry;
  for (redactor::DownloadCatalogEntry& e : redactor::download_catalog()) {
    if (e.id == model_id) entry = std::move(e);
  }
  if (!entry) return Error("未找到模型 " + model_id + " 的下载配置");
  Result<redactor::InstalledModel> installed = redactor::download_model_package(
      *ctx.platform.events, *redactor::global_download_manager(), models, *entry, *settings, std::move(stop));
  if (!installed.ok()) return Error(installed.error());
  // The registration has ended; the next redaction loads the new files.
  redactor::global_session_registry().evict_model_sessions(model_id);
  return json_string(path_text(installed->model_dir));
}

void prepare_models_at_start() {
  redactor::switch_onnx_runtime_telemetry_off();
  redactor::tidy_staging_folders(models_dir());
  const redactor::StaleDownloadSweep sweep = redactor::remove_stale_downloads(models_dir());
  if (std::optional<std::string> note = redactor::stale_download_note(sweep)) {
    std::fprintf(stderr, "%s\n", note->c_str());
  }
}

std::vector<model::ModelEntry> list_models() {
  std::optional<std::string> custom_source;
  if (Result<model::AppSettings> settings = load_settings(); settings.ok()) {
    custom_source = settings->custom_model_source_url;
  }
  return redactor::list_models(models_dir(), custom_source);
}

size_t cancel_all_downloads() { return redactor::global_download_manager()->cancel_all_downloads(); }

size_t clear_all_sessions() { return redactor::global_session_registry().clear_all_sessions(); }

}  // namespace tr::commands
