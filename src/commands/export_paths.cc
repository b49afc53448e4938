/*
 * Writes exports in two stages: the data goes to a hidden temporary file, then a rename gives it
 * the first free output name. create_output_file runs the whole path: name check,
 * ExportTemporaries::begin, write, publish_output_file, cleanup by the destructor. A writer that
 * fills the temporary itself must keep the ExportTemporaries object alive until publishing is
 * done. The state shared between processes is a flock on a lock file named by uuid, which lets a
 * later begin() tell a running export from a killed one. The remaining functions choose the export
 * root, derive output stems and turn paths into text.
 */
#include "commands/export_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/user_file.h"
#include "commands/dirs.h"
#include "commands/settings_store.h"

namespace tr::commands {
namespace {

constexpr int kMaxCounter = 10000;

// Decodes one UTF-8 character at `i`; returns its length or 0 when invalid.
size_t utf8_char(std::string_view s, size_t i, char32_t* cp) {
  // Needs `i` below the size. `*cp` may already hold a partial value when 0 is returned, so
  // callers must test the length before they look at it.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xe0) == 0xc0) {
    n = 2;
    *cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3;
    *cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4;
    *cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    *cp = (*cp << 6) | (cc & 0x3f);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF. For example, C0 AF passes the
  // byte checks above and decodes to 0x2F, but a two-byte form must be at least 0x80.
  if ((n == 2 && *cp < 0x80) || (n == 3 && *cp < 0x800) || (n == 4 && *cp < 0x10000) || *cp > 0x10ffff ||
      (*cp >= 0xd800 && *cp <= 0xdfff)) {
    return 0;
  }
  return n;
}

// U+200B and U+FEFF are not in the set, so either of them stops a trim and stays in the text.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// The first try carries no counter: stem "a" with "md" gives "a.md" for 1 and "a (2).md" for 2.
std::string candidate_name(std::string_view stem, std::string_view ext, int n) {
  std::string name(stem);
  if (n > 1) name += " (" + std::to_string(n) + ")";
  if (!ext.empty()) {
    name.push_back('.');
    name += ext;
  }
  return name;
}

std::string_view strip_leading_dots(std::string_view ext) {
  while (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  return ext;
}

// The uuid of an export temporary's name "{prefix}{uuid}.…", if it is one.
std::optional<std::string> export_temporary_uuid(std::string_view name) {
  if (!name.starts_with(kExportTemporaryPrefix)) return std::nullopt;
  name.remove_prefix(kExportTemporaryPrefix.size());
  // 37 is the 36 characters of the uuid plus the dot after them. Whatever follows the dot is
  // accepted, so ".tmp", ".lock" and a writer's own files named after the ".tmp" file all count.
  if (name.size() < 37 || name[36] != '.' || !is_uuid_text(name.substr(0, 36))) return std::nullopt;
  return std::string(name.substr(0, 36));
}

std::string lock_name(std::string_view uuid) {
  return std::string(kExportTemporaryPrefix) + std::string(uuid) + ".lock";
}

// True when the export that named its temporaries `uuid` is no longer
// running: its lock file is gone, or nobody holds it.
bool export_abandoned(const std::filesystem::path& folder, const std::string& uuid) {
  const std::filesystem::path lock = folder / lock_name(uuid);
  // O_NONBLOCK keeps the open from hanging if a FIFO stands under this name, and O_NOFOLLOW
  // refuses a symbolic link.
  int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Only a missing lock file proves the export is over. Any other failure, such as denied access,
  // counts as still running, so its files are kept.
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  // LOCK_NB makes a held lock fail at once instead of waiting. flock belongs to the open file
  // description, so an export running in this same process is seen as a holder too. A lock won
  // here is dropped again by the close below.
  bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Creates the lock file `lock` in `folder` already locked, so that no other
// export ever finds it there unheld while this one runs: made as an unnamed
// file, locked, then linked under its name. Where the file system has no
// unnamed files it is created under its name and locked at once.
Result<int> create_held_lock(const std::filesystem::path& folder, const std::filesystem::path& lock) {
  // With O_TMPFILE the path names the directory and the file has no name yet, so a kill before the
  // linkat leaves nothing behind.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes linkat link the open file that the /proc entry points to, rather
    // than the entry itself. An existing name makes it fail, never replaces.
    if (::flock(fd, LOCK_EX) == 0 && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return fd;
    }
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return Error(os_error_text(err));
  }
  // These three errors can mean that the kernel or file system does not support O_TMPFILE, so the
  // named way is tried. Others, such as a missing folder, are reported as they are.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Error(os_error_text(errno));
  fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(os_error_text(errno));
  if (::flock(fd, LOCK_EX) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(lock.c_str());
    return Error(os_error_text(err));
  }
  return fd;
}

}  // namespace

ExportTemporaries::ExportTemporaries(std::filesystem::path folder, std::string uuid, int lock_fd)
    : folder_(std::move(folder)), uuid_(std::move(uuid)), lock_fd_(lock_fd) {
  // Built from the members, since the parameters have been moved from by now.
  file_ = folder_ / (std::string(kExportTemporaryPrefix) + uuid_ + ".tmp");
}

ExportTemporaries::ExportTemporaries(ExportTemporaries&& other) noexcept
    : folder_(std::move(other.folder_)),
      uuid_(std::move(other.uuid_)),
      file_(std::move(other.file_)),
      lock_fd_(other.lock_fd_) {
  // Marks the source as owning nothing. Otherwise its destructor would delete the temporary and
  // release the lock while the new object still uses both.
  other.lock_fd_ = -1;
}

Result<ExportTemporaries> ExportTemporaries::begin(const std::filesystem::path& folder) {
  // The count is ignored: leftovers that cannot be removed do not stop a new export.
  remove_abandoned_export_temporaries(folder);
  std::string uuid = random_uuid_v4();
  const std::filesystem::path lock = folder / lock_name(uuid);
  // The lock must exist before the first temporary does, because a temporary without a lock file
  // is taken for abandoned and deleted by the next sweep.
  Result<int> fd = create_held_lock(folder, lock);
  if (!fd.ok()) return Error(fd.error());
  return ExportTemporaries(folder, std::move(uuid), *fd);
}

ExportTemporaries::~ExportTemporaries() {
  if (lock_fd_ < 0) return;
  // The writer's own temporaries are gone when it returns; ours is gone
  // once published.
  ::unlink(file_.c_str());
  // The lock file goes last: while it is held nobody takes the others.
  ::unlink((folder_ / lock_name(uuid_)).c_str());
  ::close(lock_fd_);
}

Status check_output_name(std::string_view stem, std::string_view ext) {
  // A NUL would cut the name short behind our back (the file would be
  // written under a shorter name than the one answered); no file system
  // takes it.
  TR_RETURN_IF_ERROR(check_path_text(stem));
  return check_path_text(ext);
}

size_t remove_abandoned_export_temporaries(const std::filesystem::path& folder) {
  // Names are collected before anything is deleted, so that the folder does not change under the
  // iterator and the lock files can be sorted to the end. A listing error ends the loop quietly,
  // and what was found by then is still handled.
  std::vector<std::pair<std::filesystem::path, std::string>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::optional<std::string> uuid = export_temporary_uuid(it->path().filename().native());
    std::error_code st;
    // is_regular_file follows links, hence the separate symlink test. `st` is apart from `ec` so
    // that one unreadable entry does not end the listing.
    if (uuid && it->is_regular_file(st) && !it->is_symlink(st)) found.emplace_back(it->path(), std::move(*uuid));
  }
  // Lock files last, so that a lock is never removed before what it guards.
  std::stable_partition(found.begin(), found.end(),
                        [](const auto& f) { return !f.first.native().ends_with(".lock"); });
  // One verdict per uuid, shared by all its files. If a killed export left a ".tmp" and a ".lock",
  // the lock is tested once, then the ".tmp" goes, then the ".lock", and 2 is counted.
  std::map<std::string, bool> abandoned;
  size_t removed = 0;
  for (const auto& [path, uuid] : found) {
    auto known = abandoned.find(uuid);
    if (known == abandoned.end()) known = abandoned.emplace(uuid, export_abandoned(folder, uuid)).first;
    if (known->second && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

Result<std::filesystem::path> publish_output_file(const std::filesystem::path& temp,
                                                  const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view ext) {
  TR_RETURN_IF_ERROR(check_output_name(stem, ext));
  ext = strip_leading_dots(ext);
  for (int n = 1; n <= kMaxCounter; ++n) {
    std::filesystem::path candidate = folder / candidate_name(stem, ext, n);
    int err = rename_no_replace(temp, candidate);
    if (err == 0) return candidate;
    // Only a taken name moves on to the next counter. With "a.md" and "a (2).md" present, the
    // third rename gives "a (3).md".
    if (err != EEXIST) return Error(os_error_text(err));
  }
  // Every name up to the last counter is taken: refuse rather than replace.
  return Error(os_error_text(EEXIST));
}

// The result is a view into `text`, which must outlive it. Invalid UTF-8 at either end stops the
// trim there and is kept.
std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    size_t n = utf8_char(text, begin, &cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Find the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    char32_t cp;
    size_t n = utf8_char(text, start, &cp);
    // The decoded character must fill exactly the bytes stepped back over. For a trailing U+3000
    // (E3 80 80) `start` moves back to E3, the length is 3, and all three bytes go.
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::filesystem::path default_export_dir(platform::KnownFolders& folders) {
  std::filesystem::path base;
  if (auto docs = folders.documents_dir()) {
    base = *docs;
  } else if (auto profile = folders.profile_dir()) {
    base = *profile;
  } else {
    base = ".";
  }
  return base / "岑昕文档脱敏专家" / "导出";
}

std::filesystem::path effective_export_dir(platform::KnownFolders& folders) {
  model::AppSettings settings = load_settings_or_default();
  if (settings.custom_export_dir) {
    std::string_view trimmed = trim_unicode_white_space(*settings.custom_export_dir);
    // Copied into a string because `trimmed` points into `settings`, which ends with this
    // function.
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  return default_export_dir(folders);
}

std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view ext) {
  ext = strip_leading_dots(ext);
  for (int n = 1; n < kMaxCounter; ++n) {
    std::filesystem::path candidate = folder / candidate_name(stem, ext, n);
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0) return candidate;
  }
  // The loop stops at 9999, so this last name is returned without a look and may already exist.
  return folder / candidate_name(stem, ext, kMaxCounter);
}

std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  // Working byte by byte cannot damage UTF-8 text: the replaced characters are ASCII, and the
  // bytes of longer characters are all 0x80 or above.
  for (char& c : out) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::optional<std::string> document_file_stem(std::string_view name) {
  // A drive prefix ("C:") is not a component of its own.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  std::string_view last;
  bool have_last = false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t sep = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!part.empty() && part != ".") {
      last = part;
      have_last = true;
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  // "a/." gives "a", since "." is skipped, while "a/.." names no document.
  if (!have_last || last == "..") return std::nullopt;
  size_t dot = last.rfind('.');
  // A leading dot starts no extension, so ".notes" stays whole. "C:\docs\report.final.pdf" loses
  // only its last extension and gives "report.final".
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

OutputName exported_document_name(std::string_view name, std::string_view ext, bool redacted) {
  std::string stem = document_file_stem(name).value_or("文档");
  stem += redacted ? "_已脱敏" : "_已还原";
  return OutputName{std::move(stem), ext == "pdf" ? std::string("md") : std::string(ext)};
}

Status ensure_export_dir(const std::filesystem::path& dir) {
  Status made = create_dir_all(dir);
  if (!made.ok()) return Error("创建导出目录失败: " + made.error());
  return Status::Ok();
}

Result<std::filesystem::path> create_output_file(const std::filesystem::path& folder, std::string_view stem,
                                                 std::string_view ext, std::string_view contents) {
  TR_RETURN_IF_ERROR(check_output_name(stem, ext));
  // Lives until the function returns, so the lock covers both the write and the rename. If either
  // fails, the destructor removes the temporary.
  Result<ExportTemporaries> temporaries = ExportTemporaries::begin(folder);
  if (!temporaries.ok()) return Error(temporaries.error());
  TR_RETURN_IF_ERROR(write_new_file_synced(temporaries->file(), contents));
  return publish_output_file(temporaries->file(), folder, stem, ext);
}

Status reveal_in_explorer(platform::FileManager& files, const std::filesystem::path& path) {
  Status s = files.reveal(path);
  if (!s.ok()) return Error("打开文件资源管理器失败: " + s.error());
  return Status::Ok();
}

Status open_in_explorer(platform::FileManager& files, const std::filesystem::path& dir) {
  Status s = files.open_folder(dir);
  if (!s.ok()) return Error("打开文件资源管理器目录失败: " + s.error());
  return Status::Ok();
}

std::string path_text(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    char32_t cp;
    size_t n = utf8_char(raw, i, &cp);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      // Advances by a single byte, so decoding resumes at the very next one. A cut-off E3 80
      // therefore becomes two U+FFFD, and the text no longer names the same file.
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace tr::commands
