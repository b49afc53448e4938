/*
 * Runs create_dir_all on a small tree holding a file, a folder and a link to that folder, and
 * expects either a usable folder or the exact system error text.
 */
#include "commands/dirs.h"

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace tr::commands {
namespace {

using tr::testing::TempDir;
using tr::testing::write_test_file;

TEST(CreateDirAll, CreatesMissingFoldersAndNamesWhatIsInTheWay) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  write_test_file(d / "file", "x");
  std::filesystem::create_directory(d / "real");
  std::filesystem::create_directory_symlink(d / "real", d / "link");
  struct Case {
    const char* sub;
    const char* error;  // empty: success
  } cases[] = {
      {"a/b/c", ""},
      {"a/b/c", ""},  // already there
      {"link", ""},   // a link to a folder counts as a folder
      {"link/new", ""},
      {"file", "File exists (os error 17)"},
      {"file/sub", "Not a directory (os error 20)"},
  };
  // The cases share one tree and run in order: the second "a/b/c" finds the folders the first one
  // made, and must still succeed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    Status s = create_dir_all(d / c.sub);
    if (*c.error == '\0') {
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_TRUE(std::filesystem::is_directory(d / c.sub));
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tr::commands
