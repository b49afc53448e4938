// Export folders and output names. Every file written for the user goes
// below one export root, in one of three subfolders, under a name that never
// replaces an existing file.
//
// Nothing here keeps state; the settings are read anew on every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace tr::commands {

inline constexpr std::string_view kRedactedSubdir = "已脱敏";
inline constexpr std::string_view kRestoredSubdir = "已还原";
inline constexpr std::string_view kMappingSubdir = "映射与词库";

// Documents (else the profile folder, else ".") / "岑昕文档脱敏专家" / "导出".
// Creates nothing.
std::filesystem::path default_export_dir(platform::KnownFolders& folders);

// The trimmed `customExportDir` when it is not blank (taken as is), else the
// default root. Settings that cannot be loaded count as the defaults.
std::filesystem::path effective_export_dir(platform::KnownFolders& folders);

// `text` with Unicode white space (U+3000 included) removed at both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// A path in `folder` naming nothing that exists (links followed): "{stem}.{ext}",
// then "{stem} (2).{ext}" ... "{stem} (9999).{ext}", then "(10000)" unchecked.
// Leading dots of `ext` are dropped; an empty extension gives no dot.
// Reserves nothing: prefer create_output_file or publish_output_file, which
// cannot race.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view ext);

// Replaces each of " * / : < > ? \ | by "_"; nothing else changes.
std::string sanitize_file_name(std::string_view name);

// The stem of a document name: its last normal component ("\" and "/" both
// separate; "." components do not count) without the last extension;
// nullopt for an empty name, a drive or root alone, or a name ending in "..".
std::optional<std::string> document_file_stem(std::string_view name);

// Stem and extension of an exported document: "{stem or 文档}_已脱敏" (or
// "_已还原") and `ext`, with exactly "pdf" turned into "md".
struct OutputName {
  std::string stem;
  std::string ext;
};
OutputName exported_document_name(std::string_view name, std::string_view ext, bool redacted);

// Creates `dir` with its missing parents. Error: "创建导出目录失败: {os}".
Status ensure_export_dir(const std::filesystem::path& dir);

// The temporaries of one export in an export folder. Everything an export
// writes first goes to a temporary file there; only the whole, flushed file
// then gets its name (publish_output_file), so a kill at any moment leaves
// either the finished file or nothing under an output name.
//
// The temporaries are hidden files "{kExportTemporaryPrefix}{uuid}.…"; while
// the export runs it holds a lock on "{kExportTemporaryPrefix}{uuid}.lock"
// beside them. begin() first removes what earlier exports left in the
// folder: the temporaries whose lock file is gone or held by no one (the
// export was killed). Destroying the object removes its own temporaries.
inline constexpr std::string_view kExportTemporaryPrefix = ".tredaction-export-";

class ExportTemporaries {
 public:
  // Error: the system's text.
  static Result<ExportTemporaries> begin(const std::filesystem::path& folder);
  ExportTemporaries(ExportTemporaries&& other) noexcept;
  ExportTemporaries& operator=(ExportTemporaries&&) = delete;
  ~ExportTemporaries();

  // "{folder}/{prefix}{uuid}.tmp": where to write the export. A writer may
  // put temporaries of its own beside it under names that begin with it.
  const std::filesystem::path& file() const { return file_; }

 private:
  ExportTemporaries(std::filesystem::path folder, std::string uuid, int lock_fd);
  std::filesystem::path folder_;
  std::string uuid_;
  std::filesystem::path file_;
  int lock_fd_ = -1;
};

// Nothing, or the paths' NUL refusal (kNulInPathText) for a stem or
// extension holding a NUL (it would cut the name short behind our back).
Status check_output_name(std::string_view stem, std::string_view ext);

// Removes the temporaries of exports that no running export holds (see
// ExportTemporaries); anything else in `folder` is left alone. Returns how
// many files were removed.
size_t remove_abandoned_export_temporaries(const std::filesystem::path& folder);

// Gives the written file `temp` (in `folder`) the first free name of the
// unique_output_path sequence by a rename that never replaces anything
// (rename_no_replace): a name taken meanwhile moves on to the next one.
// Returns the path. Error: the system's text; `temp` is left for the caller.
Result<std::filesystem::path> publish_output_file(const std::filesystem::path& temp,
                                                  const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view ext);

// Writes `contents` to a temporary file in `folder`, flushes it to disk and
// publishes it (publish_output_file): an existing file, folder or link is
// never replaced, and no empty or partial file ever stands under the name.
// Returns the path written. Error: the system's text (the caller frames it).
Result<std::filesystem::path> create_output_file(const std::filesystem::path& folder, std::string_view stem,
                                                 std::string_view ext, std::string_view contents);

// Shows `path` selected in the file manager.
// Error: "打开文件资源管理器失败: {os}".
Status reveal_in_explorer(platform::FileManager& files, const std::filesystem::path& path);
// Opens `dir` in the file manager. Error: "打开文件资源管理器目录失败: {os}".
Status open_in_explorer(platform::FileManager& files, const std::filesystem::path& dir);

// Path as UTF-8 text for answers (paths on Linux are bytes; they are passed
// on unchanged, invalid sequences becoming U+FFFD).
std::string path_text(const std::filesystem::path& p);

}  // namespace tr::commands
