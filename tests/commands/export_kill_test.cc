// Kills an exporting process at arbitrary moments, over and over, and checks
// that every file under an output name is whole, and that the next export in
// the folder removes the temporaries the killed ones left.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "commands/export_paths.h"
#include "formats/docx.h"
#include "formats/zip_archive.h"
#include "testsupport/temp_dir.h"

// POSIX leaves this declaration to the program. The spawn below passes it on, so the child runs
// with the test's own environment.
extern char** environ;

namespace tr::commands {
namespace {

using tr::testing::TempDir;

// 4 << 20 is 4,194,304 bytes. The child gets this number as its TEXT_BYTES argument and the size
// check at the end compares against it, so both must come from this constant.
constexpr size_t kTextBytes = 4u << 20;

// The checks are EXPECT because ASSERT returns without a value and cannot be used in a function
// that returns one.
std::filesystem::path write_small_docx(const std::filesystem::path& path) {
  auto writer = formats::ZipWriter::create_file(path);
  EXPECT_TRUE(writer.ok());
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    // Each paragraph differs: i = 2 gives the number 15838. The largest product, 1999 * 7919 =
    // 15,830,081, still fits an int.
    body += "<w:p><w:r><w:t>第" + std::to_string(i) + "段 合同编号 A-" + std::to_string(i * 7919) + "</w:t></w:r></w:p>";
  }
  const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      body + "</w:body></w:document>";
  EXPECT_TRUE(writer->add_file("[Content_Types].xml", types).ok());
  EXPECT_TRUE(writer->add_file("word/document.xml", document).ok());
  EXPECT_TRUE(writer->close().ok());
  return path;
}

TEST(ExportKillLoop, OutputNamesOnlyEverHoldWholeFiles) {
  TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  std::filesystem::create_directories(out);
  const std::filesystem::path source = write_small_docx(dir.path() / "source.docx");
  const std::string child = std::string(TR_BINARY_DIR) + "/tests/commands/export_kill_child";
  const std::string bytes = std::to_string(kTextBytes);

  // The fixed seed repeats the same counts and delays on each run; where a kill lands still
  // depends on scheduling.
  std::mt19937 random(20261217);
  for (int round = 0; round < 24; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reports on descriptor 1, so the pipe's write end goes there. The parent closes its
    // own copy after the spawn; otherwise a read would wait forever once the child had died.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(out.c_str()),
                    const_cast<char*>(source.c_str()), const_cast<char*>(bytes.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // Let it finish a few exports, then kill it somewhere inside the next.
    const int finished = static_cast<int>(random() % 4);
    // With 3, the child has reported a text, a package and a text, and is killed up to 2999
    // microseconds later; with 0 the kill can come before the first export begins.
    for (int i = 0; i < finished; ++i) {
      char c;
      ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1) << "the exporting process stopped";
    }
    ::usleep(static_cast<useconds_t>(random() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[0]);
    // A child that returned 1 or 2 from main exited normally, so this is false for it and the
    // round cannot pass as a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the exporting process failed on its own";
  }

  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kExportTemporaryPrefix)) continue;
    if (name.starts_with("text")) {
      EXPECT_TRUE(name.ends_with(".txt")) << name;
      EXPECT_EQ(entry.file_size(), kTextBytes) << name;
    } else {
      ASSERT_TRUE(name.starts_with("package") && name.ends_with(".docx")) << name;
      // A ZIP archive keeps its directory at the end, so a package cut short does not open.
      auto text = formats::read_docx_text(entry.path());
      EXPECT_TRUE(text.ok()) << name << ": " << text.error();
    }
  }

  // Every killed export is gone: the next one takes all their temporaries.
  ASSERT_TRUE(create_output_file(out, "last", "txt", "x").ok());
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(kExportTemporaryPrefix)) << entry.path();
  }
}

}  // namespace
}  // namespace tr::commands
