#include "redactor/model_session.h"

#include <algorithm>

#include "redactor/model_package.h"

namespace tr::redactor {

SessionRegistry::SessionRegistry(std::unique_ptr<ModelLoader> loader)
    : loader_(loader ? std::move(loader) : std::make_unique<OnnxModelLoader>()) {}

Result<std::shared_ptr<NerEngine>> SessionRegistry::get_or_create_session(const std::string& model_id,
                                                                          const std::filesystem::path& package_dir,
                                                                          const ProviderPlan& plan,
                                                                          const InferenceParams& params) {
  Result<std::string> cache_key = installed_model_cache_key(package_dir);
  if (!cache_key.ok()) return Error(cache_key.error());
  const model::ComputePreference preference = plan.compute_preference;
  auto same_key = [&](const Entry& e) {
    return e.model_id == model_id && e.cache_key == *cache_key && e.preference == preference;
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Entry& e : entries_) {
      if (same_key(e)) return e.engine;
    }
  }
  // Loading takes long: it runs without the lock, so other batches, evictions
  // and clears are not held up by it.
  Result<std::shared_ptr<NerEngine>> loaded = loader_->load(model_id, package_dir, plan, params);
  // An engine stopped from the start (an earlier run still runs) is not kept:
  // the next call loads anew.
  if (!loaded.ok() || (*loaded)->run_time_limit_reached()) return loaded;
  std::lock_guard<std::mutex> lock(mu_);
  // Another caller may have loaded the same key meanwhile: keep its engine.
  for (const Entry& e : entries_) {
    if (same_key(e)) return e.engine;
  }
  entries_.push_back(Entry{model_id, *cache_key, preference, *loaded});
  return loaded;
}

size_t SessionRegistry::evict_model_sessions(const std::string& model_id) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return e.model_id == model_id; });
  return before - entries_.size();
}

size_t SessionRegistry::clear_all_sessions() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = entries_.size();
  entries_.clear();
  return n;
}

SessionRegistry& global_session_registry() {
  static SessionRegistry* registry = new SessionRegistry();
  return *registry;
}

}  // namespace tr::redactor
