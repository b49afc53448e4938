/*
 * Checks how an export picks its folder and file name and puts the file there without touching
 * what already exists. The file tests set up taken names in a temporary folder, run an export and
 * then look at both the new file and the old ones. The cleanup test plays a second, running export
 * by holding its lock file. The remaining tests cover the text steps around this: cleaning names,
 * deriving the output stem and extension, trimming typed paths, choosing the default folder and
 * showing paths as valid UTF-8.
 */
#include "commands/export_paths.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "testsupport/temp_dir.h"

namespace tr::commands {
namespace {

using tr::testing::TempDir;
using tr::testing::read_test_file;
using tr::testing::write_test_file;

TEST(UniqueOutputPath, SkipsTakenNames) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  EXPECT_EQ(unique_output_path(d, "合同_已脱敏", "docx"), d / "合同_已脱敏.docx");
  write_test_file(d / "合同_已脱敏.docx", "x");
  write_test_file(d / "合同_已脱敏 (2).docx", "x");
  // The plain name and (2) are taken, so the search goes on to (3). The call itself creates
  // nothing, which is why the next one gets (3) again.
  EXPECT_EQ(unique_output_path(d, "合同_已脱敏", "docx"), d / "合同_已脱敏 (3).docx");
  // Leading dots of the extension are dropped; none left means no dot.
  EXPECT_EQ(unique_output_path(d, "合同_已脱敏", ".docx"), d / "合同_已脱敏 (3).docx");
  EXPECT_EQ(unique_output_path(d, "a", ""), d / "a");
  EXPECT_EQ(unique_output_path(d, "a", ".."), d / "a");
  std::filesystem::create_directory(d / "a");  // a folder counts as taken
  EXPECT_EQ(unique_output_path(d, "a", ""), d / "a (2)");
}

// Three names are taken in three ways: a file, a folder as (2) and a dangling link as (3). The
// export must pass them all and land on (4).
TEST(CreateOutputFile, NeverReplacesFilesFoldersOrLinks) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  write_test_file(d / "r.md", "original");
  std::filesystem::create_directory(d / "r (2).md");
  // A dangling link: following it would create a file elsewhere.
  ASSERT_EQ(::symlink((d / "elsewhere.md").c_str(), (d / "r (3).md").c_str()), 0);

  Result<std::filesystem::path> p = create_output_file(d, "r", "md", "new text");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, d / "r (4).md");
  EXPECT_EQ(read_test_file(*p), "new text");
  EXPECT_EQ(read_test_file(d / "r.md"), "original");
  // exists() follows links, so this looks at the link's target, which would be there now if the
  // export had written through the link.
  EXPECT_FALSE(std::filesystem::exists(d / "elsewhere.md"));

  // A file written elsewhere in the folder gets the next free name the same way.
  write_test_file(d / "written.tmp", "package");
  // Publishing moves the file: its old name is gone afterwards. The extension comes with its dot
  // here and still gives "r (5).md", not two dots.
  Result<std::filesystem::path> published = publish_output_file(d / "written.tmp", d, "r", ".md");
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(*published, d / "r (5).md");
  EXPECT_EQ(read_test_file(*published), "package");
  EXPECT_FALSE(std::filesystem::exists(d / "written.tmp"));
  EXPECT_EQ(read_test_file(d / "r (4).md"), "new text");
}

// Exports leave nothing of their own behind, and the next export in a folder
// removes what a killed one left there: only temporaries of our naming whose
// export no longer runs.
TEST(CreateOutputFile, RemovesTemporariesOfExportsThatNoLongerRun) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  const std::string killed = std::string(kExportTemporaryPrefix) + "0b6f3c1e-6d2a-4f6b-9c1d-2a3b4c5d6e7f";
  const std::string unlocked = std::string(kExportTemporaryPrefix) + "1c7a4d2f-7e3b-4a7c-8d2e-3b4c5d6e7f80";
  const std::string running = std::string(kExportTemporaryPrefix) + "2d8b5e3a-8f4c-4b8d-9e3f-4c5d6e7f8091";
  // Names derived from a temporary, with a second UUID or a further suffix after it, belong to the
  // same export and go with it.
  const std::vector<std::string> gone = {
      killed + ".tmp", killed + ".tmp.5e9c6f4b-9a5d-4c9e-8f4a-5d6e7f8091a2.tmp",
      killed + ".tmp.5e9c6f4b-9a5d-4c9e-8f4a-5d6e7f8091a2.tmp.Xa1b2C", killed + ".lock",
      unlocked + ".tmp"};  // its lock file is already gone
  // The running export's pair stays because of its lock, the others because their names do not
  // fit: no UUID after the prefix, or an ending such as ".keep" after the ".tmp".
  const std::vector<std::string> kept = {
      running + ".tmp", running + ".lock", "notes.tmp", "r.md", std::string(kExportTemporaryPrefix) + "not-a-uuid.tmp",
      "合同.docx.0b6f3c1e-6d2a-4f6b-9c1d-2a3b4c5d6e7f.tmp.keep"};
  for (const auto& name : gone) write_test_file(d / name, "left");
  for (const auto& name : kept) write_test_file(d / name, "kept");
  // An export running meanwhile (here or in another process) holds its lock.
  int held = ::open((d / (running + ".lock")).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the open file, not to the process, so the export below is refused
  // this lock even though it runs in the same process. Closing the descriptor releases it.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  Result<std::filesystem::path> p = create_output_file(d, "r", "md", "text");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, d / "r (2).md");
  for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(d / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_test_file(d / name), "kept") << name;
  ::close(held);

  // Nothing of the export itself is left, and once the other export is gone
  // the next one takes its temporaries too.
  ASSERT_TRUE(create_output_file(d, "r", "md", "text").ok());
  // The lock is released by now, so the running export's files must be gone as well. The one name
  // with the prefix that may remain is the one without a UUID.
  for (const auto& entry : std::filesystem::directory_iterator(d)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(!name.starts_with(kExportTemporaryPrefix) || name.ends_with("not-a-uuid.tmp")) << name;
  }
}

// The export does not create its folder; the system's error 2 (no such file or directory) comes
// back as the message.
TEST(CreateOutputFile, ReportsAMissingFolder) {
  TempDir dir;
  Result<std::filesystem::path> p = create_output_file(dir.path() / "missing", "r", "md", "x");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "文件不存在 (os error 2)");
}

// The first two inputs hold the nine between them, three and six. Each becomes one underscore, so
// the length stays the same. An empty name stays empty; no default is put in.
TEST(SanitizeFileName, ReplacesTheNineCharacters) {
  EXPECT_EQ(sanitize_file_name("a/b:c?"), "a_b_c_");
  EXPECT_EQ(sanitize_file_name("\"*<>\\|"), "______");
  EXPECT_EQ(sanitize_file_name("项目 1.0"), "项目 1.0");
  EXPECT_EQ(sanitize_file_name(""), "");
}

// Only the last extension leaves the stem, and a leading dot does not start one, so ".note" stays
// whole. Both slashes separate folders. Names with nothing usable left, such as "dir/..", "C:" or
// "/", become 文档. A redacted pdf turns into md, while a restored one keeps its extension as given,
// capitals included.
TEST(ExportedDocumentName, Cases) {
  struct Case {
    const char* name;
    const char* ext;
    bool redacted;
    const char* stem;
    const char* out_ext;
  } cases[] = {
      {"合同.终稿.docx", "docx", true, "合同.终稿_已脱敏", "docx"},
      {"季度报告.pdf", "pdf", true, "季度报告_已脱敏", "md"},
      {"季度报告.PDF", "PDF", false, "季度报告_已还原", "PDF"},
      {"报告", "txt", true, "报告_已脱敏", "txt"},
      {".note", "txt", true, ".note_已脱敏", "txt"},
      {"", "txt", true, "文档_已脱敏", "txt"},
      {"C:\\docs\\a.b.xlsx", "xlsx", true, "a.b_已脱敏", "xlsx"},
      {"dir/sub/", "md", true, "sub_已脱敏", "md"},
      {"dir/..", "md", true, "文档_已脱敏", "md"},
      {"C:", "md", true, "文档_已脱敏", "md"},
      {"/", "md", false, "文档_已还原", "md"},
      {".", "md", false, "文档_已还原", "md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputName n = exported_document_name(c.name, c.ext, c.redacted);
    EXPECT_EQ(n.stem, c.stem);
    EXPECT_EQ(n.ext, c.out_ext);
  }
}

// The bytes e3 80 80 are U+3000, the ideographic space, which a trim that knows only ASCII would
// leave in place. Spaces inside the text stay.
TEST(TrimUnicodeWhiteSpace, TrimsIdeographicSpaceToo) {
  EXPECT_EQ(trim_unicode_white_space("\xe3\x80\x80 D:\\出口 \t\xe3\x80\x80"), "D:\\出口");
  EXPECT_EQ(trim_unicode_white_space("  \n "), "");
  EXPECT_EQ(trim_unicode_white_space("a b"), "a b");
}

// The folders are set one after the other on the same fake, so at the last check both are known
// and the documents folder wins.
TEST(DefaultExportDir, FallsBackFromDocumentsToProfileToCurrentFolder) {
  platform::FakePlatform fake;
  platform::KnownFolders& folders = *fake.platform().folders;
  EXPECT_EQ(default_export_dir(folders), std::filesystem::path(".") / "岑昕文档脱敏专家" / "导出");
  fake.set_profile_dir("/home/u");
  EXPECT_EQ(default_export_dir(folders), std::filesystem::path("/home/u/岑昕文档脱敏专家/导出"));
  fake.set_documents_dir("/home/u/文档");
  EXPECT_EQ(default_export_dir(folders), std::filesystem::path("/home/u/文档/岑昕文档脱敏专家/导出"));
}

TEST(PathText, ReplacesInvalidBytes) {
  EXPECT_EQ(path_text("/tmp/\xe5\xaf\xbc"), "/tmp/\xe5\xaf\xbc");
  // A lone ff is never valid UTF-8 and becomes U+FFFD, the bytes ef bf bd. The literal is split
  // because "\xffa" would be read as one escape.
  EXPECT_EQ(path_text("/tmp/\xff" "a"), "/tmp/\xef\xbf\xbd" "a");
}

}  // namespace
}  // namespace tr::commands
