/*
 * Creates, replaces, renames, reads and tidies up stored files. New contents take one path: an
 * exclusively created file is filled by the write loop, flushed and closed, and a replacement is
 * then renamed over its target. Random UUIDs keep the temporary names apart, and their fixed shape
 * lets the cleanup routine recognise leftovers. Error texts are built from errno before a cleanup
 * call can overwrite it.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "base/data_root.h"
#include "base/os_error.h"
#include "base/user_file.h"

namespace tr {

// Upper-case hex is refused because random_uuid_v4 writes lower case only; the version and variant
// digits are not checked.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string random_uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // RAND_bytes only fails when the system has no entropy source at all.
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr || std::fread(b, 1, sizeof b, f) != sizeof b) std::abort();
    std::fclose(f);
  }
  // Sets the version and variant bits: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes
  // 0xbf. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where
    // is_uuid_text expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    // A partial write drops only what was accepted: 4 of 10 bytes taken leaves 6 for the next
    // round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

namespace {

// Takes over `fd`: it is closed on success and on failure alike, so callers must not close it
// again.
Status write_all_synced(int fd, const std::filesystem::path& path, std::string_view contents) {
  auto fail = [&](std::string text) {
    ::close(fd);
    ::unlink(path.c_str());
    return Status(Error(std::move(text)));
  };
  if (Status written = write_all(fd, contents); !written.ok()) return fail(written.error());
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  // A failed close does not go through `fail`, which would close the same number twice and might
  // hit a descriptor another thread has just opened.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Error(os_error_text(err));
  }
  return Status::Ok();
}

}  // namespace

Status write_new_file_synced(const std::filesystem::path& path, std::string_view contents) {
  // When O_EXCL refuses an existing name, nothing is unlinked, since that file belongs to someone
  // else.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Error(os_error_text(errno));
  return write_all_synced(fd, path, contents);
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path tmp = target;
  // Staying in the target's folder keeps both names on one file system, which rename needs. The
  // temporary file's 0600 mode carries over to the target.
  tmp += "." + random_uuid_v4() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(os_error_text(errno));
  TR_RETURN_IF_ERROR(write_all_synced(fd, tmp, contents));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error(os_error_text(err));
  }
  return Status::Ok();
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Only these errors mean the flag is not supported; others, such as EEXIST, are the real answer
  // and go back to the caller.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // No such rename here: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err != EPERM && err != ENOTSUP && err != ENOSYS) return err;
  // Nor hard links (FAT, some network shares): take the name with an empty
  // file, then replace it. Only a crash between the two leaves it empty.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& file, std::string_view label) {
  std::string stamp;
  for (char c : now_iso8601_utc()) {
    if (c != '-' && c != ':') stamp += c;
  }
  const std::string base = file.string() + "." + std::string(label) + "-" + stamp;
  std::filesystem::path kept = base;
  for (int n = 2; ::access(kept.c_str(), F_OK) == 0; ++n) kept = base + "-" + std::to_string(n);
  if (::rename(file.c_str(), kept.c_str()) != 0) return Error(os_error_text(errno));
  return kept;
}

size_t remove_stale_temporary_files(const std::filesystem::path& dir, const std::vector<std::string_view>& prefixes,
                                    std::chrono::seconds min_age) {
  constexpr std::string_view kSuffix = ".tmp";
  const auto now = std::filesystem::file_time_type::clock::now();
  size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool ours = false;
    for (std::string_view prefix : prefixes) {
      // The exact length is tested first, so the UUID slice is always in range and names with
      // extra text are left out.
      if (name.size() == prefix.size() + 36 + kSuffix.size() && name.starts_with(prefix) && name.ends_with(kSuffix) &&
          is_uuid_text(std::string_view(name).substr(prefix.size(), 36))) {
        ours = true;
      }
    }
    std::error_code st;
    // is_regular_file follows links, so links need their own test.
    if (!ours || !it->is_regular_file(st) || it->is_symlink(st)) continue;
    const auto modified = std::filesystem::last_write_time(it->path(), st);
    // A modification time in the future gives a negative age, which counts as too young, so the
    // file stays.
    if (st || now - modified < min_age) continue;
    if (std::filesystem::remove(it->path(), st)) ++removed;
  }
  return removed;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  return read_regular_file(path, kMaxConfigFileBytes);
}

}  // namespace tr
