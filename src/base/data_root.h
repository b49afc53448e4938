// The data folder (".tredaction" below the user's profile folder) and the
// small stateless routines that every store below it shares.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace tr {

// Path of the data folder: the profile folder ($HOME, else the passwd entry,
// else ".") joined with ".tredaction". Looked up anew on every call; not
// created here (see ensure_data_root_dir). Tests redirect it with
// set_data_root_for_testing.
std::filesystem::path data_root_dir();

// Creates the data folder (mode 0700: it holds sensitive word lists) if it is
// missing and returns its path.
Result<std::filesystem::path> ensure_data_root_dir();

// Redirects data_root_dir() to `root` for the rest of the process (an empty
// path restores the normal lookup).
void set_data_root_for_testing(const std::filesystem::path& root);

// Holds the save lock of the data folder `dir` for its lifetime. Every
// read-change-write of a stored file below it (settings, word-list packs, the
// legacy word list) holds one from the read to the write, so that a save of
// another process or thread never falls in between and is lost. Threads of
// one process take turns on a process-wide mutex; processes on an flock of
// the folder itself. A lock taken for a change creates the folder (mode 0700,
// as ensure_data_root_dir does) when it is not there yet, so that the first
// saves of two processes take turns too; one taken for reading creates
// nothing (a folder that is not there holds nothing to read) and takes the
// flock once an inner lock for a change has made the folder. Nests within a
// thread: an inner lock adds nothing more. Blocks until the lock is free.
class DataFolderLock {
 public:
  enum class Purpose { kChange, kReading };
  explicit DataFolderLock(const std::filesystem::path& dir, Purpose purpose = Purpose::kChange);
  DataFolderLock() : DataFolderLock(data_root_dir()) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
};

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds; before 1970 gives the epoch).
std::string now_iso8601_utc();
// The same form for a given count of seconds since the epoch (negative gives the epoch).
std::string iso8601_utc_from_seconds(long long seconds);

// Nothing, or "无效的模型 ID: {id}" unless id is non-empty ASCII [A-Za-z0-9_-].
Status validate_model_id(const std::string& id);

// SHA-256 of a file as 64 lower-case hex digits, read in 64 KiB blocks.
// Errors: "打开模型文件失败: {os}" / "读取模型文件失败: {os}".
Result<std::string> sha256_file(const std::filesystem::path& path);

// `file` relative to `base` when it lies below it (else the whole path), components joined by "/".
std::string relative_path_string(const std::filesystem::path& file, const std::filesystem::path& base);

// Sub-folders of `dir` whose names do not start with ".", in listing order; empty on any failure.
std::vector<std::filesystem::path> list_visible_subdirs(const std::filesystem::path& dir);

}  // namespace tr
