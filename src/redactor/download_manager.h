// The running model downloads: one cancellation token per model id, at most
// kMaxConcurrentDownloads at a time, and no model twice.
//
// Thread-safety: every member may be called from any thread. One lock guards
// the map and is held only for the map access and a token's cancel call. A
// failure while it is held (an allocation failure) leaves the manager
// poisoned: registering then fails, cancelling cancels nothing, and ending a
// registration leaves the map alone.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/cancellation.h"
#include "base/result.h"

namespace tr::redactor {

inline constexpr size_t kMaxConcurrentDownloads = 2;

class DownloadManager;

// Proof of a registration, held by the download for its whole run; its end
// removes the registration without cancelling the token.
class DownloadGuard {
 public:
  DownloadGuard(DownloadGuard&& other) noexcept;
  DownloadGuard& operator=(DownloadGuard&&) = delete;
  ~DownloadGuard();

  const std::string& model_id() const { return model_id_; }
  const CancellationToken& token() const { return token_; }

 private:
  friend class DownloadManager;
  DownloadGuard(std::shared_ptr<DownloadManager> manager, std::string model_id, CancellationToken token);
  std::shared_ptr<DownloadManager> manager_;
  std::string model_id_;
  CancellationToken token_;
};

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
 public:
  // REQUIRES: the manager is owned by a shared_ptr (the guard keeps it alive).
  // Errors: "下载管理器状态锁异常", "模型 {} 正在下载中，请勿重复启动", "同时最多支持 2
  // 个模型下载任务，请等待当前任务完成后重试". The duplicate test comes first.
  Result<DownloadGuard> register_download(const std::string& model_id);
  // Cancels the model's token; true when the model was registered. The
  // registration stays until its guard ends.
  bool cancel_download(const std::string& model_id);
  // Cancels every registered token; returns how many.
  size_t cancel_all_downloads();

  // Marks the lock poisoned, as a failure under it would (tests only).
  void poison_for_testing();

 private:
  friend class DownloadGuard;
  void unregister(const std::string& model_id);

  std::mutex mu_;
  bool poisoned_ = false;
  std::map<std::string, CancellationToken> running_;
};

// The process-wide manager, created on first use and never destroyed.
std::shared_ptr<DownloadManager> global_download_manager();

}  // namespace tr::redactor
