#include "commands/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/temp_dir.h"

namespace tr::commands {
namespace {

using tr::testing::ScopedDataRoot;
using tr::testing::read_test_file;
using tr::testing::write_test_file;

size_t count_entries(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(SettingsStore, MissingFileGivesDefaultsAndCreatesNothing) {
  ScopedDataRoot root;
  Result<model::AppSettings> s = load_settings();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, model::default_app_settings());
  EXPECT_FALSE(std::filesystem::exists(root.root()));
}

TEST(SettingsStore, ReadErrors) {
  ScopedDataRoot root;
  struct Case {
    const char* label;
    std::string content;
    std::string prefix;
  } cases[] = {
      {"empty object", "{}", ""},
      {"not json", "not json", "解析偏好设置失败: "},
      {"not utf-8", std::string("{\"globalShortcut\":\"\xff\"}"), "读取偏好设置失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_test_file(settings_path(), c.content);
    Result<model::AppSettings> s = load_settings();
    if (c.prefix.empty()) {
      ASSERT_TRUE(s.ok());
      EXPECT_EQ(*s, model::default_app_settings());
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << s.error();
      EXPECT_EQ(settings_or_default(s), model::default_app_settings());
    }
  }
  std::filesystem::remove(settings_path());
  std::filesystem::create_directory(settings_path());
  Result<model::AppSettings> dir = load_settings();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "读取偏好设置失败: Is a directory (os error 21)");
}

TEST(SettingsStore, SaveWritesPrettyJsonAtomicallyIntoAPrivateFolder) {
  ScopedDataRoot root;
  model::AppSettings s = model::default_app_settings();
  s.global_shortcut = "Ctrl+Alt+K";
  s.custom_export_dir = "/tmp/出口";
  ASSERT_TRUE(save_settings(s).ok());

  std::string text = read_test_file(settings_path());
  EXPECT_EQ(text, model::serialize_app_settings_pretty(s));
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(count_entries(root.root()), 1u);  // no temporary file left
  struct stat st;
  ASSERT_EQ(::stat(root.root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Result<model::AppSettings> back = load_settings();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(SettingsStore, FailedRenameLeavesNoTemporaryFile) {
  ScopedDataRoot root;
  // A non-empty folder in the place of settings.json cannot be renamed over.
  write_test_file(settings_path() / "keep", "x");
  Status st = save_settings(model::default_app_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("原子替换偏好设置文件失败: ", 0), 0u) << st.error();
  EXPECT_EQ(count_entries(root.root()), 1u);
}

TEST(SettingsStore, AFileInTheDataFolderPlaceFailsAtFolderCreation) {
  ScopedDataRoot root;
  write_test_file(root.root(), "not a folder");
  Status st = save_settings(model::default_app_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "创建配置目录失败: File exists (os error 17)");
}

TEST(SettingsStore, PathWithoutParentIsRefused) {
  Status st = write_settings_atomically("settings.json", model::default_app_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "偏好设置路径缺少父目录");
}

}  // namespace
}  // namespace tr::commands
