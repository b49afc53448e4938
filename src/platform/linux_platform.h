// Linux implementations of the platform services that need no GUI: the
// known folders (XDG user dirs) and the file manager (freedesktop
// FileManager1 over D-Bus, else xdg-open on the folder). The GTK-bound
// services live with the shell in src/lib.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/process_launcher.h"

namespace tr::platform {

// Documents: XDG_DOCUMENTS_DIR from "$XDG_CONFIG_HOME/user-dirs.dirs" (else
// "~/.config/user-dirs.dirs"), else the profile folder. Profile: $HOME, else
// the passwd entry. Nothing is checked for existence or created.
class LinuxKnownFolders : public KnownFolders {
 public:
  std::optional<std::filesystem::path> documents_dir() override;
  std::optional<std::filesystem::path> profile_dir() override;
};

// Reveal: FileManager1.ShowItems with the file's URI (through gdbus, else
// dbus-send); when that call fails, xdg-open on the nearest existing folder
// above the path. Open folder: FileManager1.ShowFolders, else xdg-open on the
// folder; something other than a folder there is refused with
// "Not a directory (os error 20)". Always argument vectors; the file itself
// is never opened or run.
class LinuxFileManager : public FileManager {
 public:
  explicit LinuxFileManager(ProcessLauncher& launcher = system_process_launcher()) : launcher_(launcher) {}
  Status reveal(const std::filesystem::path& path) override;
  Status open_folder(const std::filesystem::path& dir) override;

 private:
  bool call_file_manager(std::string_view method, const std::string& uri);
  ProcessLauncher& launcher_;
};

namespace linux_internal {

// The value of XDG_DOCUMENTS_DIR in the text of a user-dirs.dirs file, with
// "$HOME" expanded to `home`; nullopt when the file names none.
std::optional<std::filesystem::path> documents_dir_from_user_dirs(std::string_view text,
                                                                  const std::filesystem::path& home);

// "file://" followed by the absolute path, every byte other than an
// unreserved character or "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

}  // namespace linux_internal

}  // namespace tr::platform
