/*
 * Checks the Linux desktop support: the documents entry of a user-dirs text, file URIs, revealing
 * files and opening folders through helper programs, real process runs, and accelerator text. The
 * LinuxFileManager tests start no real program. Each hands the class a launcher that records
 * argument vectors and answers from preset values, so the answers are set first, then `reveal` or
 * `open_folder` is called, then the recorded vectors are read. There `run` carries the D-Bus
 * calls, whose status decides the next step, and `start` carries the xdg-open fallback.
 */
#include "platform/linux_platform.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fake_platform.h"
#include "testsupport/temp_dir.h"

namespace tr::platform {
namespace {

// A value counts only when it is in double quotes and is either absolute or begins with $HOME;
// `home` then replaces that variable, and \" becomes a plain quote. The key must match whole, so
// XDG_DOCUMENTS_DIRX gives nothing. Blanks before the key and a missing final newline are
// accepted.
TEST(UserDirs, DocumentsEntry) {
  const std::filesystem::path home = "/home/u";
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/u/Documents"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"$HOME/\xe6\x96\x87\xe6\xa1\xa3\"",
       "/home/u/\xe6\x96\x87\xe6\xa1\xa3"},
      {"XDG_DOCUMENTS_DIR=\"/data/docs\"", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"", "/home/u/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/Documents", std::nullopt},
      {"XDG_DOCUMENTS_DIRX=\"/x\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = linux_internal::documents_dir_from_user_dirs(c.text, home);
    if (c.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->string(), *c.want);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

// Encoding works on UTF-8 bytes, so one three-byte character becomes %E5%AF%BC, while slashes stay
// as path separators. The comma and apostrophe matter to the D-Bus calls below: a bare apostrophe
// would end the quoted string given to gdbus, and a bare comma would split the array given to
// dbus-send.
TEST(FileUri, EncodesEverythingButUnreserved) {
  EXPECT_EQ(linux_internal::file_uri("/tmp/a b/c,d'e.txt"), "file:///tmp/a%20b/c%2Cd%27e.txt");
  EXPECT_EQ(linux_internal::file_uri("/\xe5\xaf\xbc"), "file:///%E5%AF%BC");
}

// Records argument vectors; answers `run` with the configured status per program.
class RecordingLauncher : public ProcessLauncher {
 public:
  // The attempt is recorded before the lookup, so a program that cannot be started still appears
  // in `runs`. `argv` must not be empty, because its first element is read unchecked.
  Result<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    runs.push_back(argv);
    auto it = run_results.find(argv[0]);
    if (it == run_results.end()) return Error("文件不存在 (os error 2)");
    return it->second;
  }
  Status start(const std::vector<std::string>& argv) override {
    starts.push_back(argv);
    if (start_error) return Error(*start_error);
    return Status::Ok();
  }
  // Program name to exit status. A name with no entry acts as a program that is not installed,
  // which differs from one that ran and returned a nonzero status.
  std::map<std::string, int> run_results;
  // When set, `start` fails with this text, but the vector has already been recorded and can still
  // be checked.
  std::optional<std::string> start_error;
  std::vector<std::vector<std::string>> runs, starts;
};

TEST(LinuxFileManager, RevealUsesFileManagerCallWhenItAnswers) {
  RecordingLauncher l;
  l.run_results["gdbus"] = 0;
  LinuxFileManager fm(l);
  ASSERT_TRUE(fm.reveal("/tmp/x y.docx").ok());
  ASSERT_EQ(l.runs.size(), 1u);
  EXPECT_EQ(l.runs[0][0], "gdbus");
  // These indices count the whole gdbus command line, so an option added before the method name
  // shifts both this one and the next.
  EXPECT_EQ(l.runs[0][10], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(l.runs[0][11], "['file:///tmp/x%20y.docx']");
  // Status 0 from the D-Bus call ends the work; xdg-open as well would show the folder twice.
  EXPECT_TRUE(l.starts.empty());
}

// The search climbs from the file's parent until it meets an existing directory: for
// docs/missing/sub/report.docx, both sub and missing are absent, so docs opens.
TEST(LinuxFileManager, RevealFallsBackToOpeningTheNearestFolder) {
  tr::testing::TempDir dir;
  const std::filesystem::path d = dir.path();
  std::filesystem::create_directories(d / "docs");
  tr::testing::write_test_file(d / "run.desktop", "[Desktop Entry]\nExec=false\n");
  struct Case {
    std::filesystem::path reveal;
    std::filesystem::path opened;
  } cases[] = {
      {d / "docs/report.docx", d / "docs"},
      {d / "docs/missing/sub/report.docx", d / "docs"},
      // The parent is a file: xdg-open would run it, so the folder above it opens.
      {d / "run.desktop/x", d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reveal.string());
    // A new launcher for each case keeps the count of starts at one.
    RecordingLauncher l;
    l.run_results["gdbus"] = 1;      // no file manager service
    l.run_results["dbus-send"] = 1;  // never tried: gdbus ran
    LinuxFileManager fm(l);
    ASSERT_TRUE(fm.reveal(c.reveal).ok());
    ASSERT_EQ(l.starts.size(), 1u);
    EXPECT_EQ(l.starts[0], (std::vector<std::string>{"xdg-open", c.opened.string()}));
  }
}

// gdbus is set to succeed here, so the empty `runs` shows that the type of the path is checked
// before any helper is called.
TEST(LinuxFileManager, OpenFolderNeverHandsOnAFile) {
  tr::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "run.sh";
  tr::testing::write_test_file(file, "#!/bin/sh\n");
  RecordingLauncher l;
  l.run_results["gdbus"] = 0;
  LinuxFileManager fm(l);
  Status s = fm.open_folder(file);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(l.runs.empty());
  EXPECT_TRUE(l.starts.empty());
}

// gdbus has no entry and fails to start, which leads on to dbus-send. Both attempts are recorded,
// so the second vector is the one to inspect.
TEST(LinuxFileManager, TriesDbusSendWhenGdbusIsMissing) {
  RecordingLauncher l;
  l.run_results["dbus-send"] = 0;
  LinuxFileManager fm(l);
  ASSERT_TRUE(fm.open_folder("/tmp/out").ok());
  ASSERT_EQ(l.runs.size(), 2u);
  EXPECT_EQ(l.runs[1][0], "dbus-send");
  EXPECT_EQ(l.runs[1][6], "org.freedesktop.FileManager1.ShowFolders");
  EXPECT_EQ(l.runs[1][7], "array:string:file:///tmp/out");
  EXPECT_TRUE(l.starts.empty());
}

// With both D-Bus programs absent and xdg-open failing too, the caller gets the system's text with
// no prefix.
TEST(LinuxFileManager, ReportsTheSystemErrorWhenNothingStarts) {
  RecordingLauncher l;
  l.start_error = "文件不存在 (os error 2)";
  LinuxFileManager fm(l);
  Status s = fm.open_folder("/tmp/out");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "文件不存在 (os error 2)");
  EXPECT_EQ(l.starts[0], (std::vector<std::string>{"xdg-open", "/tmp/out"}));
}

// Uses the real launcher. A nonzero exit is a successful result holding that status, here 3; an
// error means the program could not be run.
TEST(SystemLauncher, RunsWithoutAShellAndReportsMissingPrograms) {
  ProcessLauncher& l = system_process_launcher();
  Result<int> r = l.run({"sh", "-c", "exit 3"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 3);
  // A metacharacter in the argument is passed on literally, not interpreted.
  r = l.run({"test", "a;b", "=", "a;b"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  Result<int> missing = l.run({"tr-no-such-program-xyz"}, std::chrono::seconds(5));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "文件不存在 (os error 2)");
}

// Modifiers are optional and letter case is ignored, but a key must follow the last plus sign.
// Unknown modifiers are refused, and a leading space is not trimmed away.
TEST(FakeAccelerator, Parses) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"Alt+Shift+R", true}, {"alt+shift+r", true}, {"Ctrl+F5", true}, {"R", true},
               {"Alt+Shift+", false}, {"Foo+R", false},      {"", false},        {" Alt+R", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fake_accelerator_parses(c.text), c.ok);
  }
}

}  // namespace
}  // namespace tr::platform
