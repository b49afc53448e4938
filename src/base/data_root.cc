/*
 * Finds and creates the data folder, makes users of the stores below it take turns, and supplies
 * time, hash, identifier and path helpers. The lock objects share one process-wide record: a
 * recursive mutex orders threads, a depth counter tracks nesting, and an flock on the folder
 * orders processes. The counter and descriptor may be touched only while that mutex is held.
 */
#include "base/data_root.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/os_error.h"

namespace tr {
namespace {

std::mutex g_root_mu;
std::filesystem::path g_root_override;

std::filesystem::path profile_dir() {
  // An empty HOME is treated as unset; otherwise the data folder would become a path relative to
  // the working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return ".";
}

}  // namespace

std::filesystem::path data_root_dir() {
  {
    std::lock_guard<std::mutex> lock(g_root_mu);
    if (!g_root_override.empty()) return g_root_override;
  }
  return profile_dir() / ".tredaction";
}

void set_data_root_for_testing(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(g_root_mu);
  g_root_override = root;
}

namespace {

// Creates the folder `dir` (mode 0700) and the folders above it that are
// missing. Something that is not a folder in its place is refused the way
// mkdir refuses it, rather than failing later below it.
Status make_private_dir(const std::filesystem::path& dir) {
  // EEXIST is accepted because another process may have made the folder first; the check at the
  // end makes sure that it is one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::error_code ec;
    // An error here is not looked at, since the second mkdir then fails and reports it. Only the
    // last folder gets mode 0700 explicitly.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(os_error_text(errno));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return Error(os_error_text(EEXIST));
  return Status::Ok();
}

}  // namespace

Result<std::filesystem::path> ensure_data_root_dir() {
  std::filesystem::path root = data_root_dir();
  TR_RETURN_IF_ERROR(make_private_dir(root));
  return root;
}

std::string iso8601_utc_from_seconds(long long secs) {
  if (secs < 0) secs = 0;
  long long days = secs / 86400;
  long long rest = secs % 86400;
  long long hour = rest / 3600, minute = (rest % 3600) / 60, second = rest % 60;
  // Counts days from 1 March of year 0, so that a leap day comes last in its year, and splits them
  // into 400-year eras of 146097 days. For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306
  // and mp 10, which gives 1970-01-01.
  long long z = days + 719468;
  long long era = z / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so mp 10 and 11 are January and February and belong to the next
  // calendar year, hence the added 1 below.
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = era * 400 + yoe + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day, hour, minute,
                second);
  return buf;
}

std::string now_iso8601_utc() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return iso8601_utc_from_seconds(secs);
}

Status validate_model_id(const std::string& id) {
  bool ok = !id.empty();
  // With this set an id cannot contain a dot or a path separator.
  for (unsigned char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      ok = false;
      break;
    }
  }
  if (!ok) return Error("无效的模型 ID: " + id);
  return Status::Ok();
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("打开模型文件失败: " + os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[65536]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), 65536);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error("读取模型文件失败: " + os_error_text(err));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::string relative_path_string(const std::filesystem::path& file, const std::filesystem::path& base) {
  auto fi = file.begin();
  bool below = true;
  // Compares whole components, so "/a/bc/x" is not below "/a/b". The comparison is purely textual:
  // links and ".." are not resolved.
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;  // trailing separator
    if (fi == file.end() || *fi != *bi) {
      below = false;
      break;
    }
    ++fi;
  }
  std::string out;
  auto start = below ? fi : file.begin();
  for (auto it = start; it != file.end(); ++it) {
    if (it->empty()) continue;
    // A root component already ends in a separator, so "/a" does not come out as "//a".
    if (!out.empty() && out != "/") out += "/";
    out += it->string();
  }
  return out;
}

std::vector<std::filesystem::path> list_visible_subdirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') continue;
    std::error_code ec2;
    // Follows links, so a link to a folder is listed too.
    if (std::filesystem::is_directory(it->path(), ec2)) out.push_back(it->path());
  }
  return out;
}

namespace {

struct StoresLock {
  std::recursive_mutex mutex;
  int depth = 0;  // guarded by `mutex`
  int fd = -1;    // the flocked lock file while depth > 0, if the folder exists
};

StoresLock& stores_lock() {
  static StoresLock* lock = new StoresLock;  // never destroyed: used until exit
  return *lock;
}

}  // namespace

DataFolderLock::DataFolderLock(const std::filesystem::path& dir, Purpose purpose) {
  StoresLock& l = stores_lock();
  // Stays locked until the destructor, even when no flock could be had, so the object must be
  // destroyed on the thread that made it.
  l.mutex.lock();
  // An outer lock that found no folder leaves the flock to the first inner
  // one that makes it.
  if (l.depth++ > 0 && (l.fd >= 0 || purpose == Purpose::kReading)) return;
  // A change makes the folder first: two processes that both find it missing
  // then still take turns on their first save.
  l.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Also reached by an inner change lock inside a reading lock that found no folder: depth is then
  // 2 but there is still no descriptor.
  if (l.fd < 0 && errno == ENOENT && purpose == Purpose::kChange && make_private_dir(dir).ok()) {
    l.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (l.fd < 0) return;  // no folder (to be had): the save reports that itself
  while (::flock(l.fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(l.fd);
      l.fd = -1;
      return;
    }
  }
}

DataFolderLock::~DataFolderLock() {
  StoresLock& l = stores_lock();
  // Only the outermost lock closes the descriptor, even if an inner one opened it, so the flock
  // lasts until the whole nest is done.
  if (--l.depth == 0 && l.fd >= 0) {
    ::close(l.fd);  // releases the flock
    l.fd = -1;
  }
  l.mutex.unlock();
}

}  // namespace tr
