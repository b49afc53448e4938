// One update check: the body of the check command (strict offline mode, one
// check at a time, status publication) and the check itself
// (check_and_download_update: manifest, optional download with throttled
// progress, signature check).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "updater/update_service.h"
#include "updater/update_state.h"

namespace tr::updater {

// What the program's update service is built from.
struct UpdateConfig {
  UpdaterSettings service;
  std::string app_version;  // the running version

  // A build without an endpoint has no update service.
  bool has_service() const { return !service.endpoints.empty(); }
};

// The answer of every check in a build without an update service.
inline constexpr std::string_view kNoUpdateService = "未配置更新服务";

// Progress events of a download come at most this often, besides the first
// and (at check time) the final one.
inline constexpr std::chrono::milliseconds kProgressInterval{80};

// Download progress of one installer download: counts the chunks and
// publishes a downloading status at most every kProgressInterval, the clock
// starting at construction. The total is the last one the server announced.
class DownloadProgress {
 public:
  DownloadProgress(platform::EventSink& events, std::string version);
  void on_chunk(uint64_t chunk_len, std::optional<uint64_t> announced_total);
  // Publishes the count with the announced total, else the count as total.
  void publish_final();

 private:
  platform::EventSink& events_;
  const std::string version_;
  std::atomic<uint64_t> downloaded_{0};
  std::mutex total_mu_;
  std::optional<uint64_t> announced_total_;
  std::chrono::steady_clock::time_point last_published_;
};

struct UpdateCheckOutcome {
  // kBlocked: strict offline mode was saved while the check ran (`stop`).
  enum class Kind { kFailed, kNoUpdate, kFound, kBlocked } kind = Kind::kNoUpdate;
  std::string message;  // kFailed
  // kFound:
  std::string version;
  Update update;
  std::optional<std::string> installer_bytes;
  std::optional<std::string> notes;
};

// Builds the service, records the request in the security state, checks,
// and with `auto_download` downloads and verifies the installer while
// publishing downloading statuses. Failures come back as kFailed with
// "初始化更新器失败: {}", "检查更新失败: {}" or "下载或校验更新包失败: {}".
// `stop` is asked before every request and during it: once it answers true,
// no further request starts, the one in progress is cut off, and the
// outcome is kBlocked.
UpdateCheckOutcome check_and_download_update(platform::EventSink& events, const UpdateConfig& config,
                                             bool auto_download, const StopRequested& stop = nullptr);

// A stop for the requests of one check or installation: true once strict
// offline mode has been saved in this process (block_updates_for_offline_mode)
// after this call.
StopRequested stop_when_offline_mode_saved();

// The check command after its settings were read: in strict offline mode
// publishes blocked_by_offline_mode without any request; without an update
// service publishes the error "未配置更新服务" without any request (and
// without an entry in the request log); while a check runs
// answers a copy of the stored status; otherwise publishes checking, runs
// the check, stores and publishes the outcome. A check that `stop` ended
// stores and publishes blocked_by_offline_mode and keeps any update held
// before. Never fails.
UpdateStatus run_update_check(platform::EventSink& events, const UpdateConfig& config, bool strict_offline_mode,
                              bool auto_download, const StopRequested& stop = nullptr);

}  // namespace tr::updater
