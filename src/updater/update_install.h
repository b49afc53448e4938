// Installing a ready update: the update a check left in the update state is
// downloaded when its installer is not held yet, verified, written into a
// fresh private folder and started; then the program ends with status 0.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "platform/process_launcher.h"
#include "updater/update_check.h"

namespace tr::updater {

inline constexpr std::string_view kNoReadyUpdate = "当前没有已就绪的更新包可安装";
inline constexpr std::string_view kOfflineNoDownload = "当前已开启严格纯离线模式，无法下载更新包";

// The installer stand-in of this platform: accepts an ELF executable or a
// "#!" script, writes it as an owner-only executable into a fresh owner-only
// folder under `temp_root` and starts it detached, with its path as its only
// argument (no shell). Answers the installer's path. Error: the reason.
// When the installer cannot be started, its folder is removed again.
Result<std::filesystem::path> launch_installer(std::string_view bytes, const std::filesystem::path& temp_root,
                                               platform::ProcessLauncher& launcher);

// The name of an installer's private folder: this prefix and six characters.
inline constexpr std::string_view kInstallerFolderPrefix = "tredaction-update-";

// At start-up: removes the installer folders that earlier runs left in
// `temp_root` (real folders of this user with the name above; links and
// other users' folders are left alone). Returns how many were removed.
size_t remove_leftover_installer_folders(const std::filesystem::path& temp_root);

// The install command after its settings were read. On success the
// installer runs and `process.exit(0)` has been called; the caller answers
// nothing. On failure the update is held again, the status is published,
// and the error is the message for the page ("当前没有已就绪的更新包可安装",
// "当前已开启严格纯离线模式，无法下载更新包", "下载或校验更新包失败: {}",
// "安装更新失败: {}"). A download that `stop` cuts off (strict offline mode
// saved meanwhile) ends as in strict offline mode.
Status install_ready_update(platform::EventSink& events, const UpdateConfig& config, bool strict_offline_mode,
                            platform::ProcessLauncher& launcher, platform::ProcessControl& process,
                            const StopRequested& stop = nullptr);

}  // namespace tr::updater
