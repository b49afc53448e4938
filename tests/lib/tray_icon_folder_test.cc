#include "lib/tray_icon_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "testsupport/temp_dir.h"

namespace tr::shell {
namespace {

namespace fs = std::filesystem;

// The icon's folder lives as long as the program holds it and goes with it;
// a later start removes the folders of runs that ended without removing
// theirs, and never the folder of a program still running.
TEST(TrayIconFolder, RemovedAtTheEndAndStaleOnesAtStart) {
  testing::TempDir tmp;
  fs::path held_path;
  {
    Result<TrayIconFolder> held = TrayIconFolder::create(tmp.path(), "PNG bytes");
    ASSERT_TRUE(held.ok()) << held.error();
    held_path = held->path();
    EXPECT_EQ(held_path.filename().string().rfind("tredaction-tray-", 0), 0u);
    EXPECT_EQ(testing::read_test_file(held_path / "tredaction-tray.png"), "PNG bytes");

    // Left by earlier runs: one that held a lock (now free), one of a
    // version without a lock file. Not ours to touch: other names.
    Result<TrayIconFolder> ended = TrayIconFolder::create(tmp.path(), "x");
    ASSERT_TRUE(ended.ok());
    const fs::path ended_copy = tmp.path() / "tredaction-tray-Ab12Cd";
    fs::create_directory(ended_copy);
    fs::copy(ended->path(), ended_copy, fs::copy_options::recursive);
    const fs::path old_version = tmp.path() / "tredaction-tray-XyZ789";
    testing::write_test_file(old_version / "tredaction-tray.png", "x");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(3);
    fs::last_write_time(old_version, old);
    testing::write_test_file(tmp.path() / "tredaction-tray-other" / "keep", "x");
    testing::write_test_file(tmp.path() / "tredaction-tray-123456", "a file");

    EXPECT_EQ(remove_stale_tray_icon_folders(tmp.path()), 2u);
    EXPECT_TRUE(fs::exists(held_path / "tredaction-tray.png"));
    EXPECT_TRUE(fs::exists(ended->path()));  // still held by this process
    EXPECT_FALSE(fs::exists(ended_copy));
    EXPECT_FALSE(fs::exists(old_version));
    EXPECT_TRUE(fs::exists(tmp.path() / "tredaction-tray-other" / "keep"));
    EXPECT_TRUE(fs::exists(tmp.path() / "tredaction-tray-123456"));
  }
  EXPECT_FALSE(fs::exists(held_path));
}

}  // namespace
}  // namespace tr::shell
