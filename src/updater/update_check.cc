/*
 * Runs one update check from start to finish: it refuses or claims the run, asks the endpoint,
 * optionally downloads the installer, then stores and announces the resulting status. The network
 * part reports an outcome without storing it, and the outer function turns that outcome into a
 * status. A stop callback is consulted between steps and handed to the network calls, so a run can
 * end as blocked midway. Download progress goes out as events at limited intervals, with a final
 * one at the end.
 */
#include "updater/update_check.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include "platform/security_state.h"

namespace tr::updater {
namespace {

// Clears the running-check mark however the check ends.
class UpdateCheckGuard {
 public:
  // Construct this only after the running mark was claimed; the destructor clears the mark without
  // asking who set it.
  UpdateCheckGuard() = default;
  ~UpdateCheckGuard() { clear_update_check_flag(); }
  UpdateCheckGuard(const UpdateCheckGuard&) = delete;
  UpdateCheckGuard& operator=(const UpdateCheckGuard&) = delete;
};

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Comparing against max - b avoids the overflow itself: with a = max - 5 and b = 10, a exceeds
  // max - 10 and the result is max.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

DownloadProgress::DownloadProgress(platform::EventSink& events, std::string version)
    : events_(events), version_(std::move(version)), last_published_(std::chrono::steady_clock::now()) {}

void DownloadProgress::on_chunk(uint64_t chunk_len, std::optional<uint64_t> announced_total) {
  // `fetch_add` returns the count before this chunk, so the chunk is added again: 100 stored and
  // 50 arriving gives 150.
  uint64_t count = saturating_add(downloaded_.fetch_add(chunk_len), chunk_len);
  std::optional<uint64_t> reported;
  {
    std::lock_guard<std::mutex> lock(total_mu_);
    // A chunk without a total leaves the last announced one in place.
    if (announced_total) announced_total_ = announced_total;
    reported = announced_total_;
  }
  auto now = std::chrono::steady_clock::now();
  // The clock starts at construction, so a download shorter than the interval publishes nothing
  // from here.
  if (now - last_published_ >= kProgressInterval) {
    last_published_ = now;
    set_downloading_status(events_, version_, count, reported);
  }
}

void DownloadProgress::publish_final() {
  uint64_t count = downloaded_.load();
  std::optional<uint64_t> total;
  {
    std::lock_guard<std::mutex> lock(total_mu_);
    total = announced_total_;
  }
  // With no announced total the byte count serves as the total, so the last event shows a complete
  // download.
  set_downloading_status(events_, version_, count, total.value_or(count));
}

UpdateCheckOutcome check_and_download_update(platform::EventSink& events, const UpdateConfig& config,
                                             bool auto_download, const StopRequested& stop) {
  UpdateCheckOutcome out;
  auto failed = [&](std::string message) {
    out.kind = UpdateCheckOutcome::Kind::kFailed;
    out.message = std::move(message);
    return out;
  };
  Result<Updater> updater = Updater::build(config.service, config.app_version);
  if (!updater.ok()) return failed("初始化更新器失败: " + updater.error());

  // An empty callback means the run cannot be stopped.
  auto stopped = [&] { return stop && stop(); };
  auto blocked = [&] {
    out.kind = UpdateCheckOutcome::Kind::kBlocked;
    return out;
  };

  if (stopped()) return blocked();
  // Needs at least one endpoint; `front` on an empty list is undefined.
  const std::string endpoint = config.service.endpoints.front();
  // Recorded before the request goes out, so a failed attempt is on record too.
  platform::record_outbound_request(platform::kPurposeUpdateCheck, endpoint);
  Result<std::optional<Update>> found = updater->check(stop);
  // An interrupted request also comes back as an error. Asking `stopped` again separates a
  // deliberate stop from a real failure.
  if (!found.ok()) return stopped() ? blocked() : failed("检查更新失败: " + found.error());
  if (!found->has_value()) return out;  // no update

  Update update = std::move(**found);
  // Copied out now, because `update` is moved into the outcome at the end.
  const std::string version = update.version;
  std::optional<std::string> notes = update.notes;
  if (auto_download) {
    if (stopped()) return blocked();
    set_downloading_status(events, version, 0, std::nullopt);
    DownloadProgress progress(events, version);
    platform::record_outbound_request(platform::kPurposeUpdateDownload, update.download_url);
    Result<std::string> bytes = updater->download(
        update, [&](uint64_t n, std::optional<uint64_t> total) { progress.on_chunk(n, total); },
        [&] { progress.publish_final(); }, stop);
    if (!bytes.ok()) return stopped() ? blocked() : failed("下载或校验更新包失败: " + bytes.error());
    out.installer_bytes = std::move(*bytes);
  }
  out.kind = UpdateCheckOutcome::Kind::kFound;
  out.version = version;
  out.update = std::move(update);
  out.notes = std::move(notes);
  return out;
}

StopRequested stop_when_offline_mode_saved() {
  const uint64_t at_start = offline_mode_saves();
  // Compares with the value at creation, not with the current mode: if it was 3 then and is 4 now,
  // the run stops, whichever setting was saved.
  return [at_start] { return offline_mode_saves() != at_start; };
}

UpdateStatus run_update_check(platform::EventSink& events, const UpdateConfig& config, bool strict_offline_mode,
                              bool auto_download, const StopRequested& stop) {
  if (strict_offline_mode) {
    // Replaces any status, also that of a running check; no request is made
    // and a held update stays installable.
    return set_update_status(events, UpdateStatus::of(UpdateStatusKind::kBlockedByOfflineMode));
  }
  if (!config.has_service()) return set_update_status(events, UpdateStatus::error(std::string(kNoUpdateService)));
  // Returns before the guard exists, so a refused call leaves the other run's mark alone.
  if (std::optional<UpdateStatus> running = begin_update_check()) return *running;
  UpdateCheckGuard guard;
  emit_update_status(events, UpdateStatus::of(UpdateStatusKind::kChecking));

  UpdateCheckOutcome outcome = check_and_download_update(events, config, auto_download, stop);
  UpdateStatus status;
  switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::kBlocked:
      // As a check in strict offline mode: an update found earlier stays held.
      status = UpdateStatus::of(UpdateStatusKind::kBlockedByOfflineMode);
      store_update_check_outcome(status, false, std::nullopt);
      break;
    case UpdateCheckOutcome::Kind::kFailed:
      // An update found earlier stays held.
      status = UpdateStatus::error(std::move(outcome.message));
      store_update_check_outcome(status, false, std::nullopt);
      break;
    case UpdateCheckOutcome::Kind::kNoUpdate:
      status = UpdateStatus::of(UpdateStatusKind::kUpToDate);
      store_update_check_outcome(status, true, std::nullopt);
      break;
    case UpdateCheckOutcome::Kind::kFound:
      status = UpdateStatus::of(UpdateStatusKind::kReadyToInstall);
      status.version = outcome.version;
      status.notes = outcome.notes;
      store_update_check_outcome(status, true,
                                 PreparedUpdate{std::move(outcome.update), std::move(outcome.installer_bytes)});
      break;
  }
  // The outcome is stored before it is announced, so a listener that reads the state finds it
  // current. The guard clears the mark only after this, on return.
  emit_update_status(events, status);
  return status;
}

}  // namespace tr::updater
