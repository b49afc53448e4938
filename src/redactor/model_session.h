// The seam between the redaction engine and the entity-recognition model
// sessions: the provider plan handed down from the command layer, the engine
// interface a loaded model offers, and the process-wide session registry.
//
// Packages are loaded and run on ONNX Runtime by redactor/model_package.h;
// the registry reaches them through the ModelLoader interface, which tests
// replace to count loads.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/model_records.h"
#include "model/settings.h"
#include "redactor/span.h"

namespace tr::redactor {

// The part of the hardware information that the engine takes, copied
// unchanged: provider chains (most preferred first) and the compute preference.
struct ProviderPlan {
  std::vector<model::ProviderKind> onnx_provider_chain;
  std::vector<model::ProviderKind> gguf_provider_chain;
  model::ComputePreference compute_preference = model::ComputePreference::kAuto;

  bool operator==(const ProviderPlan&) const = default;
};

// Parameters of every inference session the batch driver requests.
struct InferenceParams {
  size_t window_chars = 380;
  size_t overlap_chars = 60;
  size_t max_tokens = 512;
  float min_token_probability = 0.55f;

  bool operator==(const InferenceParams&) const = default;
};

// What a loaded model reports about the provider it runs on.
struct NerBackendInfo {
  model::ProviderKind active_provider = model::ProviderKind::kCpu;
  bool fell_back_to_cpu = false;
  std::optional<std::string> fallback_reason;
};

// A loaded named-entity model. Implementations serialise inference behind
// their own lock, so one engine may be shared by several batches, and a
// batch calls infer_entities for its documents from several threads at once.
class NerEngine {
 public:
  virtual ~NerEngine() = default;
  // Spans (source model, with confidence) of `text`, whitelisted texts
  // dropped; the span texts view `text`. Error: the display text of the failure.
  virtual Result<std::vector<RedactSpan>> infer_entities(std::string_view text, const TextSet& whitelist) = 0;
  virtual NerBackendInfo backend_info() const = 0;
  // True once a run of this engine passed the time a run may take: the run
  // was ended, and every later call fails at once.
  virtual bool run_time_limit_reached() const { return false; }
};

// Loads a model package into an engine. The registry calls it on a miss,
// outside its lock, so load() must be safe to call from several threads.
class ModelLoader {
 public:
  virtual ~ModelLoader() = default;
  virtual Result<std::shared_ptr<NerEngine>> load(const std::string& model_id,
                                                  const std::filesystem::path& package_dir,
                                                  const ProviderPlan& plan, const InferenceParams& params) = 0;
};

// Loaded engines by model id, cache key of the package files and compute
// preference, behind one lock. Thread-safe.
class SessionRegistry {
 public:
  // Loads packages on ONNX Runtime (OnnxModelLoader) when `loader` is null.
  explicit SessionRegistry(std::unique_ptr<ModelLoader> loader = nullptr);

  // The cached engine for the key, or a new one from the loader. The key
  // holds installed_model_cache_key(package_dir), so a package whose files
  // were replaced, touched or re-installed is loaded anew; its error (a
  // missing file, an unreadable one) is returned without loading. A failed
  // load is not cached. The lock is held only for the look-ups: the key is
  // computed before and the load runs between them, and when two callers load
  // one key at once the engine stored first is returned to both. An engine
  // that comes stopped from the loader (run_time_limit_reached) is returned
  // but not cached.
  Result<std::shared_ptr<NerEngine>> get_or_create_session(const std::string& model_id,
                                                           const std::filesystem::path& package_dir,
                                                           const ProviderPlan& plan, const InferenceParams& params);
  // Drops every session of `model_id` (whatever its cache key and compute
  // preference); returns how many were dropped. Batches holding an engine
  // keep it until they finish. Call after a model's files were installed,
  // imported or before they are removed.
  size_t evict_model_sessions(const std::string& model_id);
  // Drops every session; returns how many there were.
  size_t clear_all_sessions();

 private:
  struct Entry {
    std::string model_id;
    std::string cache_key;
    model::ComputePreference preference = model::ComputePreference::kAuto;
    std::shared_ptr<NerEngine> engine;
  };
  std::mutex mu_;
  std::unique_ptr<ModelLoader> loader_;
  std::vector<Entry> entries_;
};

// The process-wide registry, created on first use.
SessionRegistry& global_session_registry();

}  // namespace tr::redactor
