// Model downloads over HTTP(S): the download client's settings, the
// resumable transfer of one file from its ordered sources into a ".part"
// file, the multi-file package download, and the package driver behind the
// page's download command.
//
// Every request is entered in the security state's outbound-request log
// before it is sent. Progress goes to the page as "model-download-progress"
// events (download_progress.h). Downloads are cancelled cooperatively through
// the token of their DownloadGuard: before each file and source, while
// waiting for an answer and between body pieces.
//
// Files: a single-file download lives in "{models}/.downloads/{id}.part", a
// package download in "{models}/.downloads/{id}/". Unfinished and verified
// files survive cancellation and the failures a later request can resume
// from (the network failed, the server erred for the moment, the transfer
// was too slow), so the next download resumes (for 30 days: see
// remove_stale_downloads). Every other failure deletes
// the ".part": a source that refuses the file, a file that grows past its
// expected size (or, without one, the client's bound), a disk that is full
// or nearly so. A resumed answer for another range than the one asked for
// drops the ".part" and starts over.
//
// Bounds besides the client's time-outs: a download that averages less than
// 4 KiB/s over 30 s is stopped (as the updater's is), and no write may leave
// the file system of the download folder with less free space than
// min(512 MiB, 10 % of its size): a download whose announced size does not
// fit is refused before its first byte, one without a size is stopped before
// the write that would pass the line.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/result.h"
#include "model/settings.h"
#include "platform/platform.h"
#include "redactor/download_catalog.h"
#include "redactor/disk_reserve.h"
#include "redactor/download_manager.h"
#include "redactor/package_install.h"

namespace tr::redactor {

inline constexpr std::string_view kDownloadCancelledText = "模型下载已取消";
inline constexpr std::string_view kDownloadUserAgent = "tarnel-redaction/0.1.0";
inline constexpr std::string_view kStrictOfflineDownloadRefusal =
    "当前已开启严格纯离线模式，已禁止应用内模型下载。请先关闭严格纯离线模式，或使用「手动导入」安装模型包。";

// Settings of every request of one download.
struct DownloadClient {
  std::chrono::milliseconds connect_timeout{15000};
  // The longest wait for an answer or for the next piece of a body.
  std::chrono::seconds read_timeout{60};
  // The whole manifest request, answer and body.
  std::chrono::milliseconds manifest_timeout{10000};
  // The most a file whose size nobody gave may grow to (the largest models
  // are a few gigabytes; model archives are held to the same bound). A file
  // of known size is held to that size.
  uint64_t max_unsized_file_bytes = uint64_t{16} << 30;
  // A request is stopped when, over a window of this length (counted from
  // its start, then window after window), it averages fewer bytes per second
  // than this (platform/speed_floor.h).
  uint64_t min_bytes_per_second = 4096;
  std::chrono::milliseconds speed_window{30000};
  // Asked before a download's size is accepted and before every write.
  DiskSpaceProbe disk_space = probe_disk_space;
};

// The client with the settings above (or those of
// set_download_client_for_testing). Error: "初始化 HTTP 下载客户端失败: {}".
Result<DownloadClient> build_download_client();
// Replaces the settings build_download_client gives (tests only: shorter
// time-outs); null restores them.
void set_download_client_for_testing(const DownloadClient* client);

// "模型下载已取消".
std::string download_cancelled_error();

// Downloads every file of a multi-file plan into the package cache (reusing
// files already complete there), verifies each, and installs the package.
Result<InstalledModel> download_file_with_resume(const std::filesystem::path& models_dir, const ModelDownloadPlan& plan,
                                                 platform::EventSink& events, const CancellationToken& token,
                                                 const DownloadClient& client);

// The package driver: registers the download with `manager`, fetches the
// custom source's manifest, resolves the plan and downloads and installs it.
// Refuses "corvane" with "内置基线模型无需下载". The caller has checked the
// settings' strict offline mode and the id. `stop`, asked a few times a
// second, ends the download as a cancellation does (strict offline mode
// saved meanwhile).
Result<InstalledModel> download_model_package(platform::EventSink& events, DownloadManager& manager,
                                              const std::filesystem::path& models_dir,
                                              const DownloadCatalogEntry& entry, const model::AppSettings& settings,
                                              std::function<bool()> stop = nullptr);

// How long an unfinished download waits for its resume.
inline constexpr std::chrono::hours kStaleDownloadAge{24 * 30};

// What a sweep of "{models}/.downloads" did.
struct StaleDownloadSweep {
  // The folder swept (".downloads" or the one used in its place); empty when
  // there was none to sweep.
  std::filesystem::path folder;
  size_t removed = 0;
  // Entries the sweep did not make and left alone.
  std::vector<std::string> left_alone;
};

// Removes from "{models}/.downloads" the leftovers that nothing has written
// to for `max_age`: a download nobody resumed in that time will not be. Only
// the names a download makes count as leftovers: "{id}.part" files and
// "{id}" package folders of a catalogue model, themselves no links (a
// package folder counts from its newest file; links inside are removed, not
// followed). Everything else is left alone. A ".downloads" that is a link is
// never entered: it is logged once and the folder downloads use instead
// (work_folder.h) is swept. Run at start-up.
StaleDownloadSweep remove_stale_downloads(const std::filesystem::path& models_dir,
                                          std::chrono::hours max_age = kStaleDownloadAge);
// One log line for the sweep's `left_alone`, or none when it is empty.
std::optional<std::string> stale_download_note(const StaleDownloadSweep& sweep);


// "{code} {reason phrase}", or "{code} <unknown status code>".
std::string http_status_text(long code);

}  // namespace tr::redactor
