/*
 * Checks how dictionary and profile files are loaded from and saved to disk. Loading never reports
 * an error in these tests: whatever cannot be used gives the same value as an absent file. Writing
 * creates the folder, fills a temporary file and renames it over the target, and each failing step
 * has its own message. Tests of `load_dictionary_profile` and `save_dictionary_profile` work in a
 * scoped data root, since those calls take no path, while the `write_` functions are given one
 * directly.
 */
#include "profiles/profile_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace tr::profiles {
namespace {

namespace fs = std::filesystem;

// Lists leftover temporary files by name. The error code keeps a folder that cannot be opened from
// throwing; it gives an empty list, so an empty result alone does not prove that the folder
// exists.
std::vector<std::string> tmp_files(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(DictionaryFileTest, UnusableFilesLoadAsMissing) {
  testing::ScopedDataRoot root;
  const fs::path file = root.root() / "dictionary.json";
  // A default-constructed value stands for "no file". Comparing whole structs also shows that
  // nothing from a half-read file leaks into the result.
  const model::LoadedDictionaryProfile missing;
  EXPECT_EQ(load_dictionary_profile(), missing);  // no file at all

  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"invalid JSON", "{"},
      {"bare number", "42"},
      {"not UTF-8", "{\"dictRaw\":\"\xff\"}"},
      {"wrong type", "{\"dictRaw\":null}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_test_file(file, c.contents);
    EXPECT_EQ(load_dictionary_profile(), missing);
    // The unusable file keeps its exact bytes, so its contents can still be rescued by hand.
    EXPECT_EQ(testing::read_test_file(file), c.contents);  // never touched
  }
  // The file has to go first, because a directory cannot be created where a regular file exists.
  fs::remove(file);
  fs::create_directories(file);  // a folder in its place
  EXPECT_EQ(load_dictionary_profile(), missing);
}

// An empty object is a valid file: `exists` becomes true and the other fields keep their defaults.
// Unlike the department import, loading neither trims nor drops blanks, so " a " and "" come back
// as stored; unknown keys are ignored.
TEST(DictionaryFileTest, StoredValuesComeBackUnchecked) {
  testing::ScopedDataRoot root;
  testing::write_test_file(root.root() / "dictionary.json", "{}");
  model::LoadedDictionaryProfile empty;
  empty.exists = true;
  EXPECT_EQ(load_dictionary_profile(), empty);

  testing::write_test_file(root.root() / "dictionary.json",
                           "{\"version\":7,\"dictRaw\":\" a \",\"whitelist\":[\" x\",\"\"],\"extra\":1}");
  auto loaded = load_dictionary_profile();
  EXPECT_TRUE(loaded.exists);
  EXPECT_EQ(loaded.version, 7u);
  EXPECT_EQ(loaded.dict_raw, " a ");
  EXPECT_EQ(loaded.whitelist, (std::vector<std::string>{" x", ""}));
}

TEST(DictionaryFileTest, SaveCreatesTheFolderAndWritesPrettyJson) {
  testing::ScopedDataRoot root;
  // The save below must start without a folder, or the check of the mode would not show what the
  // save itself creates.
  ASSERT_FALSE(fs::exists(root.root()));
  model::DictionaryProfile p;
  p.version = 1;
  p.dict_raw = "a";
  p.whitelist = {"x"};
  ASSERT_TRUE(save_dictionary_profile(p).ok());
  // The comparison is exact: two-space indents, this key order and no newline at the end.
  EXPECT_EQ(testing::read_test_file(root.root() / "dictionary.json"),
            "{\n  \"version\": 1,\n  \"dictRaw\": \"a\",\n  \"whitelist\": [\n    \"x\"\n  ]\n}");
  struct stat st;
  ASSERT_EQ(::stat(root.root().c_str(), &st), 0);
  // The mask removes the file type bits from the mode. 0700 gives access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second save replaces an existing file, the case where the rename has something to
  // overwrite.
  p.dict_raw = "b";
  ASSERT_TRUE(save_dictionary_profile(p).ok());
  EXPECT_TRUE(tmp_files(root.root()).empty());
  EXPECT_EQ(load_dictionary_profile().dict_raw, "b");
}

// The rename is the last step, so a temporary file already exists when it fails and has to be
// removed on that path as well.
TEST(DictionaryFileTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "dictionary.json";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  auto st = write_dictionary_file(target, model::DictionaryProfile{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("原子替换词库配置文件失败: ", 0), 0u) << st.error();
  // The error number is left open; only the presence of the system's text is required.
  EXPECT_NE(st.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));

  const fs::path pack = dir.path() / "profiles" / "p1.json";
  fs::create_directories(pack / "inside");
  model::RedactionProfile rp;
  rp.id = "p1";
  rp.name = "n";
  auto ps = write_profile_file(pack, rp);
  ASSERT_FALSE(ps.ok());
  EXPECT_EQ(ps.error().rfind("原子替换词库包文件失败: ", 0), 0u) << ps.error();
  // The pack's temporary file would lie beside its target, as a rename cannot cross file systems,
  // so the parent folder is searched.
  EXPECT_TRUE(tmp_files(pack.parent_path()).empty());
}

TEST(DictionaryFileTest, WriteErrorsNameTheirStep) {
  testing::TempDir dir;
  // A bare file name has an empty parent path, so the write stops before it touches the disk.
  auto no_parent = write_dictionary_file("dictionary.json", model::DictionaryProfile{});
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error(), "词库配置路径缺少父目录");
  auto no_parent_pack = write_profile_file("x.json", model::RedactionProfile{});
  ASSERT_FALSE(no_parent_pack.ok());
  EXPECT_EQ(no_parent_pack.error(), "词库包路径缺少父目录");

  // A file where a folder must go: mkdir's own error names which place it holds.
  testing::write_test_file(dir.path() / "file", "x");
  const fs::path file = dir.path() / "file";
  const struct {
    const char* name;
    // The writes run while the table is being built, before the loop starts; the loop only
    // compares stored results. An existing file at the folder's own place gives error 17, and one
    // higher up the path gives error 20.
    Status status;
    const char* want;
  } cases[] = {
      {"legacy folder is a file", write_dictionary_file(file / "dictionary.json", {}),
       "创建配置目录失败: File exists (os error 17)"},
      {"legacy parent is a file", write_dictionary_file(file / "sub" / "dictionary.json", {}),
       "创建配置目录失败: Not a directory (os error 20)"},
      {"pack folder is a file", write_profile_file(file / "a.json", {}),
       "创建词库包目录失败: File exists (os error 17)"},
      {"pack parent is a file", write_profile_file(file / "profiles" / "a.json", {}),
       "创建词库包目录失败: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error(), c.want);
  }
  // After all four failed writes the blocking file still holds its content, so none of them
  // removed it to make room for a folder.
  EXPECT_EQ(testing::read_test_file(file), "x");
}

}  // namespace
}  // namespace tr::profiles
