/*
 * Reads and writes the settings file and answers whether strict offline mode is on. Loading goes
 * from the raw bytes through a UTF-8 check to the JSON parser, and a save uses the same reader to
 * decide whether the old file may be replaced. The new text goes to a temporary file first and
 * takes the target's name only once it is complete. The offline checks build on the loader, and
 * stop_when_strict_offline_saved adds a timer so that frequent polling does not read the file each
 * time.
 */
#include "commands/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "base/atomic_file.h"
#include "base/data_root.h"
#include "base/os_error.h"
#include "commands/dirs.h"
#include "updater/update_check.h"

namespace tr::commands {
namespace {

// Linux's text for a file that is not valid UTF-8, in the system's form.
constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// Decodes each sequence to its code point, because the bit patterns alone do not rule out every
// invalid form. For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is accepted.
bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // inside the string.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Rejects code points written with more bytes than they need, surrogates, and values above the
    // Unicode range. C0 AF decodes to 0x2F, which fits in one byte, so it fails the first test.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

std::filesystem::path settings_path() { return data_root_dir() / "settings.json"; }

Result<model::AppSettings> load_settings() { return read_settings_file(settings_path()); }

Result<model::AppSettings> read_settings_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return model::default_app_settings();
  Result<std::string> text = read_file(path);
  if (!text.ok()) return Error("读取偏好设置失败: " + text.error());
  if (!is_valid_utf8(*text)) return Error(std::string("读取偏好设置失败: ") + kInvalidUtf8);
  Result<model::AppSettings> settings = model::parse_app_settings_json(*text);
  if (!settings.ok()) return Error("解析偏好设置失败: " + settings.error());
  return settings;
}

namespace {

// Moves a settings file that exists but cannot be read out of the way of a
// save; see save_settings.
Status keep_unreadable_settings(const std::filesystem::path& target) {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link is not a regular file and is not moved
  // aside; the later rename replaces the link, not the file it points to.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::Ok();
  // Only a file that loads in full may be overwritten. Bad UTF-8 and JSON that does not parse both
  // count as unreadable.
  if (read_settings_file(target).ok()) return Status::Ok();
  Result<std::filesystem::path> kept = keep_aside(target, "unreadable");
  if (!kept.ok()) return Error("保留无法读取的偏好设置文件失败: " + kept.error());
  return Error("偏好设置文件无法读取，已原样保留为 " + kept->string() + "；本次设置未保存，请再次保存");
}

}  // namespace

Status save_settings(const model::AppSettings& settings) {
  // Held from the check to the rename, so no other holder of the lock can put a new file in place
  // after the old one was judged.
  DataFolderLock lock;
  const std::filesystem::path target = settings_path();
  TR_RETURN_IF_ERROR(keep_unreadable_settings(target));
  return write_settings_atomically(target, settings);
}

Status write_settings_atomically(const std::filesystem::path& target, const model::AppSettings& settings) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) return Error("偏好设置路径缺少父目录");

  if (parent == data_root_dir()) {
    // The data folder holds sensitive word lists: it is created private.
    Result<std::filesystem::path> root = ensure_data_root_dir();
    if (!root.ok()) return Error("创建配置目录失败: " + root.error());
  }
  // Also catches a file standing in the data folder's place, which
  // ensure_data_root_dir lets through.
  if (Status made = create_dir_all(parent); !made.ok()) return Error("创建配置目录失败: " + made.error());

  // The writer cannot fail on any value of the record.
  std::string text = model::serialize_app_settings_pretty(settings);

  // The temporary file must be in the target's own folder, since rename cannot cross file systems.
  // The random part keeps two saves from sharing a file.
  std::filesystem::path tmp = parent / (".settings." + random_uuid_v4() + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error("创建临时配置文件失败: " + os_error_text(errno));
  // `err` is passed by value, so errno is read before close and unlink can change it.
  auto fail = [&](const char* prefix, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Status(Error(prefix + os_error_text(err)));
  };

  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the data: with 5000 bytes left and 4096 written, the next round
  // writes the last 904. An interrupted call is repeated.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("写入临时配置文件失败: ", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the target's name is not given to data still waiting to
  // reach the disk.
  if (::fsync(fd) != 0) return fail("落盘临时配置文件失败: ", errno);
  int close_rc = ::close(fd);
  // Marks the descriptor as closed even when close failed, so `fail` does not close it again; the
  // number may already belong to another thread's file.
  fd = -1;
  if (close_rc != 0) return fail("写入临时配置文件失败: ", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("原子替换偏好设置文件失败: ", errno);
  return Status::Ok();
}

size_t remove_stale_save_files() {
  constexpr std::chrono::minutes kStale(10);
  const std::filesystem::path root = data_root_dir();
  return remove_stale_temporary_files(root, {".settings.", ".dictionary."}, kStale) +
         remove_stale_temporary_files(root / "profiles", {".profile."}, kStale);
}

model::AppSettings settings_or_default(const Result<model::AppSettings>& loaded) {
  return loaded.ok() ? loaded.value() : model::default_app_settings();
}

model::AppSettings load_settings_or_default() { return settings_or_default(load_settings()); }

bool strict_offline_saved() {
  Result<model::AppSettings> loaded = load_settings();
  if (!loaded.ok() || loaded->strict_offline_mode) return true;
  // Between the save that kept an unreadable file aside and the next save
  // there is no settings file, and the kept one may hold the switch.
  std::error_code ec;
  // A file that is there was just loaded with the switch off, so its answer stands and kept files
  // no longer count.
  if (std::filesystem::exists(settings_path(), ec) || ec) return false;
  const std::string kept_prefix = settings_path().filename().string() + ".unreadable-";
  for (std::filesystem::directory_iterator it(data_root_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    // The name alone decides; the kept file is not opened, as it was put aside for being
    // unreadable.
    if (it->path().filename().string().rfind(kept_prefix, 0) == 0) return true;
  }
  return false;
}

std::function<bool()> stop_when_strict_offline_saved() {
  struct FileWatch {
    std::chrono::steady_clock::time_point read_at = std::chrono::steady_clock::now();
    bool offline = false;
  };
  updater::StopRequested saved_here = updater::stop_when_offline_mode_saved();
  // Shared by all copies of the returned function, so they use one timer and one result.
  auto watch = std::make_shared<FileWatch>();
  return [saved_here, watch] {
    if (saved_here()) return true;
    auto now = std::chrono::steady_clock::now();
    // The timer starts when the function is made. Asked at 100 ms it does not read the file, at
    // 260 ms it does, and the next read comes at 510 ms or later. Once `offline` is true it stays
    // true and the file is not read again.
    if (!watch->offline && now - watch->read_at >= std::chrono::milliseconds(250)) {
      watch->read_at = now;
      watch->offline = strict_offline_saved();
    }
    return watch->offline;
  };
}

}  // namespace tr::commands
