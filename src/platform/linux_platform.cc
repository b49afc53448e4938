#include "platform/linux_platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/os_error.h"

namespace tr::platform {
namespace linux_internal {

std::optional<std::filesystem::path> documents_dir_from_user_dirs(std::string_view text,
                                                                  const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;

    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    line.remove_prefix(i);
    static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] != '=') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] != '"') continue;
    line.remove_prefix(1);

    // A double-quoted shell word: backslash escapes the next character.
    std::string value;
    bool closed = false;
    for (size_t k = 0; k < line.size(); ++k) {
      char c = line[k];
      if (c == '\\' && k + 1 < line.size()) {
        value.push_back(line[++k]);
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value.push_back(c);
      }
    }
    if (!closed) continue;

    std::filesystem::path dir;
    if (value == "$HOME") {
      dir = home;
    } else if (value.rfind("$HOME/", 0) == 0) {
      dir = home / value.substr(6);
    } else if (!value.empty() && value[0] == '/') {
      dir = value;
    } else {
      continue;  // relative paths are not allowed by the format
    }
    found = dir;  // a later line overrides an earlier one, as the shell would
  }
  return found;
}

std::string file_uri(const std::filesystem::path& absolute_path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path.string()) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace linux_internal

namespace {

// 1: a directory (links followed); 0: something else; -1: nothing there.
int directory_state(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

// The nearest folder at or above `p` that exists; "/" at the latest.
std::filesystem::path nearest_existing_directory(std::filesystem::path p) {
  while (directory_state(p) != 1) {
    std::filesystem::path parent = p.parent_path();
    if (parent.empty() || parent == p) return "/";
    p = std::move(parent);
  }
  return p;
}

std::filesystem::path absolute_or_current(const std::filesystem::path& p) {
  std::error_code ec;
  if (p.empty()) {
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path("/") : cwd;
  }
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

}  // namespace

std::optional<std::filesystem::path> LinuxKnownFolders::profile_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> LinuxKnownFolders::documents_dir() {
  std::optional<std::filesystem::path> home = profile_dir();
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (home) {
    config = *home / ".config";
  }
  if (!config.empty() && home) {
    Result<std::string> text = read_file(config / "user-dirs.dirs");
    if (text.ok()) {
      if (auto dir = linux_internal::documents_dir_from_user_dirs(*text, *home)) return dir;
    }
  }
  return home;
}

bool LinuxFileManager::call_file_manager(std::string_view method, const std::string& uri) {
  const std::string full_method = "org.freedesktop.FileManager1." + std::string(method);
  // The URI holds only unreserved characters, "/", ":" and "%", so it needs
  // no quoting inside the GVariant text and has no comma for dbus-send.
  Result<int> rc = launcher_.run({"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                  "org.freedesktop.FileManager1", "--object-path",
                                  "/org/freedesktop/FileManager1", "--method", full_method,
                                  "['" + uri + "']", "''"},
                                 std::chrono::seconds(8));
  if (rc.ok()) return *rc == 0;
  rc = launcher_.run({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                      "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", full_method,
                      "array:string:" + uri, "string:"},
                     std::chrono::seconds(8));
  return rc.ok() && *rc == 0;
}

Status LinuxFileManager::reveal(const std::filesystem::path& path) {
  std::filesystem::path abs = absolute_or_current(path);
  if (call_file_manager("ShowItems", linux_internal::file_uri(abs))) return Status::Ok();
  // xdg-open opens whatever it is given with its default application, so it
  // only ever gets a folder: the nearest existing one above the path. (The
  // plain parent could be a file, say "/tmp/a.desktop" for "/tmp/a.desktop/x".)
  std::filesystem::path folder = abs.parent_path();
  if (folder.empty()) folder = "/";
  return launcher_.start({"xdg-open", nearest_existing_directory(folder).string()});
}

Status LinuxFileManager::open_folder(const std::filesystem::path& dir) {
  std::filesystem::path abs = absolute_or_current(dir);
  // Never hand a file to the file manager or xdg-open: it would be opened.
  if (directory_state(abs) == 0) return Error(os_error_text(ENOTDIR));
  if (call_file_manager("ShowFolders", linux_internal::file_uri(abs))) return Status::Ok();
  return launcher_.start({"xdg-open", abs.string()});
}

}  // namespace tr::platform
