// The tray icon's private folder in the temporary folder.
//
// AppIndicator takes icons by name from a folder, which the panel reads for
// as long as the icon shows; so the folder lives as long as the program runs
// and is removed when it ends. Each running program holds a lock on a file in
// its folder, so that a later start can tell the folders of runs that ended
// without removing theirs (killed, or crashed) and remove them.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tr::shell {

class TrayIconFolder {
 public:
  // Creates "tredaction-tray-XXXXXX" under `tmp_dir` holding `png` as
  // "tredaction-tray.png", locked until this object is destroyed. Error: the
  // system's text.
  static Result<TrayIconFolder> create(const std::filesystem::path& tmp_dir, std::string_view png);

  TrayIconFolder(TrayIconFolder&& other) noexcept;
  TrayIconFolder& operator=(TrayIconFolder&& other) noexcept;
  TrayIconFolder(const TrayIconFolder&) = delete;
  TrayIconFolder& operator=(const TrayIconFolder&) = delete;
  // Removes the folder and everything in it.
  ~TrayIconFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  TrayIconFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  void remove();

  std::filesystem::path path_;
  int lock_fd_ = -1;
};

inline constexpr std::string_view kTrayIconName = "tredaction-tray";

// Removes the folders "tredaction-tray-XXXXXX" under `tmp_dir` that belong to
// this user and that no running program holds (no lock file, or its lock is
// free). Returns how many were removed.
size_t remove_stale_tray_icon_folders(const std::filesystem::path& tmp_dir);

}  // namespace tr::shell
