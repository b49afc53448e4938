/*
 * Keeps the map of running downloads and ties the life of each entry to a guard. Registering
 * stores a fresh token under the lock and returns it inside the guard; cancelling signals the
 * token but leaves the entry, which still takes up a slot until the guard's destructor erases it.
 */
#include "redactor/download_manager.h"

#include <new>

namespace tr::redactor {

DownloadGuard::DownloadGuard(std::shared_ptr<DownloadManager> manager, std::string model_id, CancellationToken token)
    : manager_(std::move(manager)), model_id_(std::move(model_id)), token_(std::move(token)) {}

// The move leaves other.manager_ null, so one registration is removed once, by the guard that ends
// up holding it.
DownloadGuard::DownloadGuard(DownloadGuard&& other) noexcept
    : manager_(std::move(other.manager_)), model_id_(std::move(other.model_id_)), token_(other.token_) {}

DownloadGuard::~DownloadGuard() {
  if (manager_) manager_->unregister(model_id_);
}

Result<DownloadGuard> DownloadManager::register_download(const std::string& model_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (poisoned_) return Error("下载管理器状态锁异常");
  if (running_.count(model_id)) return Error("模型 " + model_id + " 正在下载中，请勿重复启动");
  if (running_.size() >= kMaxConcurrentDownloads) {
    return Error("同时最多支持 " + std::to_string(kMaxConcurrentDownloads) + " 个模型下载任务，请等待当前任务完成后重试");
  }
  CancellationToken token;
  try {
    running_.emplace(model_id, token);
  } catch (const std::bad_alloc&) {
    poisoned_ = true;
    return Error("下载管理器状态锁异常");
  }
  // Built while mu_ is still held: a moved-from temporary has a null manager_, so its destructor
  // doesn't lock mu_ again and deadlock.
  return DownloadGuard(shared_from_this(), model_id, token);
}

bool DownloadManager::cancel_download(const std::string& model_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (poisoned_) return false;
  auto it = running_.find(model_id);
  if (it == running_.end()) return false;
  it->second.cancel();
  return true;
}

size_t DownloadManager::cancel_all_downloads() {
  std::lock_guard<std::mutex> lock(mu_);
  if (poisoned_) return 0;
  for (auto& [id, token] : running_) token.cancel();
  // Includes downloads cancelled earlier whose guards are still alive.
  return running_.size();
}

void DownloadManager::unregister(const std::string& model_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!poisoned_) running_.erase(model_id);
}

void DownloadManager::poison_for_testing() {
  std::lock_guard<std::mutex> lock(mu_);
  poisoned_ = true;
}

std::shared_ptr<DownloadManager> global_download_manager() {
  static auto* manager = new std::shared_ptr<DownloadManager>(std::make_shared<DownloadManager>());
  return *manager;
}

}  // namespace tr::redactor
