/*
 * Gives a test its own folder, points $HOME and the data root into it for a scope, and reads and
 * writes small files. ScopedDataRoot changes state of the whole process, and its end clears the
 * data root instead of bringing an earlier one back, so use one at a time.
 */
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/data_root.h"

namespace tr::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tr-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  if (p == nullptr) std::abort();
  path_ = p;
}

TempDir::~TempDir() {
  // With an error_code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedDataRoot::ScopedDataRoot() {
  if (const char* h = std::getenv("HOME")) {
    // Tells an unset HOME from an empty one. The value is copied because setenv may invalidate
    // getenv's pointer.
    had_home_ = true;
    old_home_ = h;
  }
  ::setenv("HOME", dir_.path().c_str(), 1);
  set_data_root_for_testing(root());
}

ScopedDataRoot::~ScopedDataRoot() {
  set_data_root_for_testing({});
  if (had_home_) {
    ::setenv("HOME", old_home_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

void write_test_file(const std::filesystem::path& path, const std::string& contents) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
  // Catches a failed open too, since writing to an unopened stream sets its error state.
  if (!out) std::abort();
}

std::string read_test_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tr::testing
