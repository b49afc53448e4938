#include "commands/dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"

namespace tr::commands {
namespace {

bool names_a_folder(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// std::filesystem::create_directories reports ENOTDIR for a file in the
// folder's own place; mkdir's EEXIST names that case better, so the folders
// are made one mkdir at a time.
Status create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return Status::Ok();
  if (::mkdir(dir.c_str(), 0777) == 0) return Status::Ok();
  int err = errno;
  if (err != ENOENT) {
    if (names_a_folder(dir)) return Status::Ok();
    return Error(os_error_text(err));
  }
  std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return Error(os_error_text(err));
  if (Status s = create_dir_all(parent); !s.ok()) return s;
  if (::mkdir(dir.c_str(), 0777) == 0) return Status::Ok();
  err = errno;
  if (names_a_folder(dir)) return Status::Ok();
  return Error(os_error_text(err));
}

}  // namespace tr::commands
