/*
 * Exercises loading and saving of the settings file inside a temporary data root, from a folder
 * that does not exist yet to two processes writing at once. A load gives either settings or an
 * error text, which settings_or_default turns into default settings; saves are checked by reading
 * the file and its folder back. Leftovers are part of the checks: entries beside settings.json are
 * counted or listed, so a stray temporary file makes a test fail. The last test forks, because it
 * needs switches and saves running in separate processes.
 */
#include "commands/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/restore_commands.h"
#include "platform/fake_platform.h"
#include "profiles/profile_store.h"

#include "testsupport/temp_dir.h"

namespace tr::commands {
namespace {

using tr::testing::ScopedDataRoot;
using tr::testing::read_test_file;
using tr::testing::write_test_file;

// Counts direct children only, names with a leading dot included, so a forgotten temporary file is
// seen. The folder must exist, as this iterator throws otherwise.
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
  // ScopedDataRoot supplies a path with no folder behind it yet, and loading must not create one.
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
    // An empty prefix marks the case that must load: an object without fields takes every value
    // from the defaults. The others must fail with a text that starts with the prefix; the detail
    // after it is left open.
    if (c.prefix.empty()) {
      ASSERT_TRUE(s.ok());
      EXPECT_EQ(*s, model::default_app_settings());
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << s.error();
      EXPECT_EQ(settings_or_default(s), model::default_app_settings());
    }
  }
  // The file of the last case has to go first, since create_directory does not replace a plain
  // file.
  std::filesystem::remove(settings_path());
  std::filesystem::create_directory(settings_path());
  Result<model::AppSettings> dir = load_settings();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "读取偏好设置失败: 这是一个文件夹，不是文件 (os error 21)");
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
  // The mask keeps the permission bits alone; 0700 gives the owner full access and group and
  // others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Result<model::AppSettings> back = load_settings();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

// A settings file this program cannot read (a value it does not know, a file
// of a newer version, damaged bytes) is kept whole beside the store: the
// first save moves it aside and says where, the next save writes.
TEST(SettingsStore, UnreadableFileIsKeptBesideBeforeASaveReplacesIt) {
  const std::string unreadable[] = {
      "{\"themeMode\":\"Dark\",\"strictOfflineMode\":true}",
      "{\"strictOfflineMode\":true,",
      std::string("{\"globalShortcut\":\"\xff\"}"),
  };
  for (const std::string& content : unreadable) {
    SCOPED_TRACE(content);
    ScopedDataRoot root;
    write_test_file(settings_path(), content);
    model::AppSettings s = model::default_app_settings();
    s.theme_mode = model::ThemeMode::kDark;

    Status first = save_settings(s);
    ASSERT_FALSE(first.ok());
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(root.root())) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    const std::string name = kept[0].filename().string();
    EXPECT_EQ(name.rfind("settings.json.unreadable-", 0), 0u) << name;
    // The time stamp changes from run to run, so the name is checked by its prefix and total
    // length; the sample carries a stamp of the same 16 characters.
    EXPECT_EQ(name.size(), std::string("settings.json.unreadable-20261217T021500Z").size()) << name;
    EXPECT_EQ(read_test_file(kept[0]), content);
    EXPECT_EQ(first.error(), "偏好设置文件无法读取，已原样保留为 " + kept[0].string() + "；本次设置未保存，请再次保存");

    // The first call has moved the file away, so this one finds nothing to preserve and writes.
    // The kept copy must still hold its old bytes afterwards.
    ASSERT_TRUE(save_settings(s).ok());
    EXPECT_EQ(*load_settings(), s);
    EXPECT_EQ(read_test_file(kept[0]), content);
  }
}

// Temporary files of saves cut short by a killed process go at start-up;
// young ones (a save running in another window) and other files stay.
TEST(SettingsStore, StaleTemporaryFilesOfSavesAreRemoved) {
  ScopedDataRoot root;
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Names that must go have a leading dot, a known stem, a UUID and the ending .tmp, and lie in
  // the folder that belongs to the stem.
  const std::filesystem::path stale[] = {root.root() / (".settings." + uuid + ".tmp"),
                                         root.root() / (".dictionary." + uuid + ".tmp"),
                                         root.root() / "profiles" / (".profile." + uuid + ".tmp")};
  // Near misses, made as old as the stale files so that age cannot be what spares them: no UUID, a
  // profile name in the root folder, no leading dot, an ordinary profile file and an extra ending.
  const std::filesystem::path kept[] = {root.root() / ".settings.not-a-uuid.tmp",
                                        root.root() / (".profile." + uuid + ".tmp"),  // not in its folder
                                        root.root() / ("settings." + uuid + ".tmp"),
                                        root.root() / "profiles" / "p_a.json",
                                        root.root() / (".settings." + uuid + ".tmp.keep")};
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& p : stale) {
    write_test_file(p, "{");
    std::filesystem::last_write_time(p, old);
  }
  for (const auto& p : kept) {
    write_test_file(p, "{");
    std::filesystem::last_write_time(p, old);
  }
  // This name matches in full; what spares it is the fresh modification time it gets from being
  // written just now.
  const std::filesystem::path young = root.root() / (".settings.1b4e28ba-2fa1-41d2-883f-0016d3cca427.tmp");
  write_test_file(young, "{");

  EXPECT_EQ(remove_stale_save_files(), 3u);
  for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::exists(young));
}

TEST(SettingsStore, FailedRenameLeavesNoTemporaryFile) {
  ScopedDataRoot root;
  // A non-empty folder in the place of settings.json cannot be renamed over.
  write_test_file(settings_path() / "keep", "x");
  Status st = save_settings(model::default_app_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("原子替换偏好设置文件失败: ", 0), 0u) << st.error();
  // The one entry is the settings.json folder itself. A second would be the temporary file whose
  // rename failed.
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
  // A bare file name has an empty parent_path(), which is the case this refusal covers.
  Status st = write_settings_atomically("settings.json", model::default_app_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "偏好设置路径缺少父目录");
}

// A switch of the word-list pack reads the settings, changes the active pack
// and writes them back. While another process saves the settings over and
// over, no save may be undone by a switch that read them before it.
TEST(SettingsStoreConcurrency, SwitchesOfAnotherProcessUndoNoSave) {
  ScopedDataRoot root;
  platform::FakePlatform fake;
  CommandContext ctx{fake.platform(), {}};
  ASSERT_TRUE(save_settings(model::default_app_settings()).ok());
  auto created = profiles::create_profile_at_data_root("备用", std::nullopt, std::nullopt);
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string other = created->id;
  // 150 saves in the parent run against 600 switches in the child, which alternate between the new
  // pack and the default one.
  constexpr int kRounds = 150;

  pid_t switcher = ::fork();
  ASSERT_GE(switcher, 0);
  // The child reports through its exit status, because gtest failures recorded in it would not
  // reach the parent's results. Leaving by _exit skips destructors, so root is not torn down while
  // the parent still uses it.
  if (switcher == 0) {
    int failed = 0;
    for (int i = 0; i < 4 * kRounds; ++i) {
      failed += cmd_switch_profile(ctx, i % 2 == 0 ? other : std::string(model::kDefaultProfileId)).ok() ? 0 : 1;
    }
    ::_exit(failed == 0 ? 0 : 1);
  }
  int lost = 0;
  // Only this loop changes custom_export_dir. A switch that read value 7 and wrote it back after
  // save 8 would bring 7 back, and if that lands before the load that follows the save, lost goes
  // up. Which pack ends up active is not checked.
  for (int i = 1; i <= kRounds; ++i) {
    model::AppSettings settings = load_settings_or_default();
    settings.custom_export_dir = "/导出/" + std::to_string(i);
    ASSERT_TRUE(save_settings(settings).ok());
    if (load_settings_or_default().custom_export_dir != settings.custom_export_dir) ++lost;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(switcher, &status, 0), switcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lost, 0);
  // Read after the child has ended, so it also catches an overwrite that landed after the loop's
  // last check.
  EXPECT_EQ(load_settings_or_default().custom_export_dir, "/导出/" + std::to_string(kRounds));
}

}  // namespace
}  // namespace tr::commands
