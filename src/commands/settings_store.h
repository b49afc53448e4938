// The settings store: "settings.json" in the data folder, read anew by every
// reader and replaced atomically by every writer. No cache, no lock: a reader
// sees either the old file or the new one whole.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "model/settings.h"

namespace tr::commands {

// data_root_dir() / "settings.json".
std::filesystem::path settings_path();

// The settings: the defaults when the file is missing (nothing is written).
// Errors: "读取偏好设置失败: {os}" (unreadable, not UTF-8, a folder in its
// place) and "解析偏好设置失败: {decode error}".
Result<model::AppSettings> load_settings();
Result<model::AppSettings> read_settings_file(const std::filesystem::path& path);

// A "settings.json" that exists but cannot be read (damaged, or written by a
// newer program) is never replaced: the first save moves it aside to
// "settings.json.unreadable-{yyyymmddThhmmssZ}" and fails with
// "偏好设置文件无法读取，已原样保留为 {path}；本次设置未保存，请再次保存", so the
// page reports it; the next save writes as usual. Moving it aside can fail
// with "保留无法读取的偏好设置文件失败: {}", and nothing is written then.
// Otherwise save_settings writes the pretty JSON of `settings` to
// ".settings.{uuid}.tmp" beside the target, flushes it, and renames it over
// the target, creating the folder first. Errors, by step: "偏好设置路径缺少父目录", "创建配置目录失败: {}",
// "序列化偏好设置失败: {}", "创建临时配置文件失败: {}", "写入临时配置文件失败: {}",
// "落盘临时配置文件失败: {}", "原子替换偏好设置文件失败: {}". On failure the
// temporary file is gone and the target is unchanged.
Status save_settings(const model::AppSettings& settings);
Status write_settings_atomically(const std::filesystem::path& target, const model::AppSettings& settings);

// At start-up: removes the temporary files of saves that a killed process
// left in the data folder (".settings.{uuid}.tmp", ".dictionary.{uuid}.tmp",
// and ".profile.{uuid}.tmp" in its "profiles" folder) once they are ten
// minutes old, so that a save running now in another window is never cut.
// Returns how many were removed.
size_t remove_stale_save_files();

// Strict offline mode as work that reaches the network sees it: the saved
// switch, also taken as on while the settings file exists but cannot be
// read (it may hold the switch, written by a newer version), until the
// settings are saved again.
bool strict_offline_saved();

// The stop of one update check, installation or model download: true once
// strict offline mode was saved in this process (at once), or is found in
// the settings file, which another window or process may have saved (read
// again at most every 250 ms). Make it before the settings are read for the
// command, so that a save in between is not missed. Ask it from one thread.
std::function<bool()> stop_when_strict_offline_saved();

// The loaded settings, or the defaults when loading failed.
model::AppSettings settings_or_default(const Result<model::AppSettings>& loaded);
// settings_or_default(load_settings()).
model::AppSettings load_settings_or_default();

}  // namespace tr::commands
