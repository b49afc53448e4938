// The program's own work folders below the models folder (".staging" for
// installations, ".downloads" for downloads). Clean-ups there delete what
// they find, so they must only ever run in a folder the program made: a
// "{models}/{name}" that is a link (or no folder at all) is left alone and
// logged once per process, and "{name}-1", "{name}-2", ... , the first that
// is a plain folder or absent, is used instead.
//
// Thread-safety: every function may run on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace tr::redactor {

// The downloads' work folder: "{models}/.downloads" (model_download.h).
inline constexpr std::string_view kDownloadsFolderName = ".downloads";

// Where the work folder `name` is: a plain folder, or absent (nothing to
// clean then). None when every candidate is taken by something else.
std::optional<std::filesystem::path> own_work_folder(const std::filesystem::path& models_dir, std::string_view name);

// The same folder, made (with the models folder) when absent; a candidate
// that turns into a link as it is made is skipped too. Error: the system's text.
Result<std::filesystem::path> make_own_work_folder(const std::filesystem::path& models_dir, std::string_view name);

// Makes `root` / `rel` one folder at a time below `root` (itself a plain
// folder), refusing a component that exists as a link or as no folder, so
// nothing written below it lands elsewhere. Error: "{path} 不是普通目录" or
// the system's text.
Status make_plain_folders(const std::filesystem::path& root, const std::filesystem::path& rel);

}  // namespace tr::redactor
