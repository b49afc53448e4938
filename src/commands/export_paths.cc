#include "commands/export_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.h"
#include "commands/dirs.h"
#include "commands/settings_store.h"

namespace tr::commands {
namespace {

constexpr int kMaxCounter = 10000;

// Decodes one UTF-8 character at `i`; returns its length or 0 when invalid.
size_t utf8_char(std::string_view s, size_t i, char32_t* cp) {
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
  if ((n == 2 && *cp < 0x80) || (n == 3 && *cp < 0x800) || (n == 4 && *cp < 0x10000) || *cp > 0x10ffff ||
      (*cp >= 0xd800 && *cp <= 0xdfff)) {
    return 0;
  }
  return n;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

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

// Opens the first free name exclusively; returns the descriptor and path.
Result<std::pair<int, std::filesystem::path>> open_new_file(const std::filesystem::path& folder,
                                                             std::string_view stem, std::string_view ext) {
  // A NUL would cut the name short behind our back (the file would be
  // written under a shorter name than the one answered); no file system
  // takes it.
  if (stem.find('\0') != std::string_view::npos || ext.find('\0') != std::string_view::npos) {
    return Error(os_error_text(EINVAL));
  }
  ext = strip_leading_dots(ext);
  for (int n = 1; n <= kMaxCounter; ++n) {
    std::filesystem::path candidate = folder / candidate_name(stem, ext, n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_pair(fd, candidate);
    if (errno != EEXIST) return Error(os_error_text(errno));
  }
  // Every name up to the last counter is taken: refuse rather than replace.
  return Error(os_error_text(EEXIST));
}

}  // namespace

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
  return folder / candidate_name(stem, ext, kMaxCounter);
}

std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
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
  if (!have_last || last == "..") return std::nullopt;
  size_t dot = last.rfind('.');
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
  auto opened = open_new_file(folder, stem, ext);
  if (!opened.ok()) return Error(opened.error());
  auto [fd, path] = std::move(opened.value());
  const char* p = contents.data();
  size_t left = contents.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return Error(os_error_text(err));
  }
  return path;
}

Result<std::filesystem::path> reserve_output_file(const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view ext) {
  auto opened = open_new_file(folder, stem, ext);
  if (!opened.ok()) return Error(opened.error());
  ::close(opened->first);
  return opened->second;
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
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace tr::commands
