// Temporary folders for tests, and a data folder that never touches the real home.
#pragma once

#include <filesystem>
#include <string>

namespace tr::testing {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points data_root_dir() at "<temp>/.tredaction" for its lifetime, and $HOME at
// "<temp>" so that code asking for the profile folder lands there too.
class ScopedDataRoot {
 public:
  ScopedDataRoot();
  ~ScopedDataRoot();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path root() const { return dir_.path() / ".tredaction"; }

 private:
  TempDir dir_;
  std::string old_home_;
  bool had_home_ = false;
};

// Writes `contents` to `path` (creating parent folders); aborts the test on failure.
void write_test_file(const std::filesystem::path& path, const std::string& contents);
std::string read_test_file(const std::filesystem::path& path);

}  // namespace tr::testing
