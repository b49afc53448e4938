#include "base/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "base/os_error.h"

namespace tr {

std::string file_too_large_text(uint64_t max_bytes) {
  return "file is larger than the " + std::to_string(max_bytes / kMiB) + " MiB limit";
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

Status check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Error(std::string(kNulInPathText));
  return Status::Ok();
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  TR_RETURN_IF_ERROR(check_path_text(path.native()));
  // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error(os_error_text(errno));
  RegularFile file(fd, 0);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return Error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return Error(std::string(kNotRegularFileText));
  file.size_ = static_cast<uint64_t>(st.st_size);
  if (file.size_ > max_bytes) return Error(file_too_large_text(max_bytes));
  // Reads of a regular file never block; the flag is cleared for readers
  // such as libzip that expect an ordinary descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  Result<RegularFile> file = open_regular_file(path, max_bytes);
  if (!file.ok()) return Error(file.error());
  std::string out;
  try {
    // One byte more than the size: a file that grew since it was opened is
    // still read to its end, within the bound.
    out.reserve(static_cast<size_t>(file->size()) + 1);
  } catch (const std::bad_alloc&) {
    return Error(os_error_text(ENOMEM));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) return Error(file_too_large_text(max_bytes));
    try {
      out.append(buf, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return Error(os_error_text(ENOMEM));
    }
  }
  return out;
}

}  // namespace tr
