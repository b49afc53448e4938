/*
 * Keeps an icon in a private temporary folder and clears away folders that earlier runs left
 * behind. create() makes the folder, locks a file inside it and only then writes the PNG. The open
 * descriptor carries the lock, moves with the object and frees the lock when closed. The sweep
 * probes the same file with the same kind of lock, so both sides must keep using one prefix and
 * one lock file name.
 */
#include "lib/tray_icon_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "base/os_error.h"

namespace tr::shell {
namespace {

constexpr std::string_view kFolderPrefix = "tredaction-tray-";
constexpr char kLockFile[] = "tredaction-tray.lock";
// Covers the gap in create() between mkdtemp and the lock, when a live folder looks abandoned.
constexpr time_t kCreationGraceSeconds = 60;

// "tredaction-tray-" and the six characters mkdtemp puts in.
bool is_tray_folder_name(std::string_view name) {
  // The prefix has 16 characters, so a match has exactly 22: "tredaction-tray-a1B2c3" passes, the
  // lock file's own name does not.
  if (name.size() != kFolderPrefix.size() + 6 || !name.starts_with(kFolderPrefix)) return false;
  for (char c : name.substr(kFolderPrefix.size())) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write() may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<TrayIconFolder> TrayIconFolder::create(const std::filesystem::path& tmp_dir, std::string_view png) {
  std::string templ = (tmp_dir / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return Error(os_error_text(errno));
  const std::filesystem::path dir = templ;
  // The folder is ours from here: the destructor removes it on any failure.
  TrayIconFolder folder(dir, -1);
  folder.lock_fd_ = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (folder.lock_fd_ < 0 || ::flock(folder.lock_fd_, LOCK_EX | LOCK_NB) != 0) return Error(os_error_text(errno));
  const std::filesystem::path icon = dir / (std::string(kTrayIconName) + ".png");
  int fd = ::open(icon.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(os_error_text(errno));
  const bool written = write_all(fd, png);
  // Saved because close() below may overwrite the errno of a failed write.
  const int err = errno;
  if (::close(fd) != 0 || !written) return Error(os_error_text(written ? errno : err));
  return folder;
}

// The source is left with an empty path and -1, so its destructor removes and closes nothing.
TrayIconFolder::TrayIconFolder(TrayIconFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

TrayIconFolder& TrayIconFolder::operator=(TrayIconFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

TrayIconFolder::~TrayIconFolder() { remove(); }

void TrayIconFolder::remove() {
  // The folder goes first, while the lock is still held, so a sweep that opens the lock file
  // meanwhile finds it taken.
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

size_t remove_stale_tray_icon_folders(const std::filesystem::path& tmp_dir) {
  size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tmp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path dir = it->path();
    struct stat st;
    // lstat does not follow links, so a symbolic link with a matching name fails the directory
    // test and its target is left alone.
    if (!is_tray_folder_name(dir.filename().string()) || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid()) {
      continue;
    }
    // A running program holds the lock; a folder of an earlier version has
    // no lock file and belongs to a run that has ended.
    int fd = ::open((dir / kLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
      if (held) continue;
    } else if (::time(nullptr) - st.st_mtime < kCreationGraceSeconds) {
      continue;  // a program starting now, before it took its lock
    }
    std::error_code rm;
    // On error remove_all returns the largest uintmax_t, which is also above zero, so the error
    // code must be tested too.
    if (std::filesystem::remove_all(dir, rm) > 0 && !rm) ++removed;
  }
  return removed;
}

}  // namespace tr::shell
