// Runs build/tredaction-invoke as a separate process with a fresh $HOME and
// checks its exact output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/invoke_testutil.h"

namespace {

using tr::testing::TempDir;
using tr::testing::read_test_file;
using tr::testing::write_test_file;

using Outcome = tr::testing::InvokeOutcome;

// Each test gets a new fixture with its own temporary folder. Inside one test every call is a new
// process, so only the files under home() carry state from one call to the next.
class InvokeTest : public tr::testing::InvokeFixture {
 protected:
  Outcome invoke(const std::vector<std::string>& args, std::vector<std::string> extra_env = {}) {
    return run_invoke(args, extra_env);
  }
};

// The answer is compared byte for byte, so key order and spelling count.
// SaveSettingsThenReadThemBack also edits a copy of this text: if "strictOfflineMode":false or
// "themeMode":"system" were no longer found in it, std::string::replace would throw.
const char kDefaultSettings[] =
    "{\"version\":1,\"strictOfflineMode\":false,\"customModelSourceUrl\":null,\"offlineModelEnabled\":true,"
    "\"modelSelectMode\":\"single\",\"enabledModelIds\":[\"corvane\"],\"computePreference\":\"auto\","
    "\"autoCheckUpdates\":true,\"acceptedDisclaimerVersion\":0,\"onboardingCompleted\":false,\"rules\":{"
    "\"orgPerson\":true,\"contact\":true,\"amount\":true,\"tech\":true,\"sharedMapping\":true,"
    "\"placeholderStyle\":\"hex\",\"keepAmountUnit\":true},\"appendGuardPrompt\":true,\"highlightRestored\":true,"
    "\"autoOpenFolder\":true,\"autoAddModelTerms\":false,\"themeMode\":\"system\",\"customExportDir\":null,"
    "\"scrubOfficeMetadata\":true,\"globalShortcutEnabled\":true,\"globalShortcut\":\"Alt+Shift+R\","
    "\"activeProfileId\":\"default\"}";

// The rows run in order on one home folder, so a file written by one row would be seen by the
// later rows and by the settings check at the end. In every row "ok" goes with status 0 and "err"
// with status 1.
TEST_F(InvokeTest, SimpleAnswersOnAFreshHome) {
  struct Case {
    std::vector<std::string> args;
    // The complete standard output with its final newline, so an unexpected event line also fails
    // the row.
    std::string out;
    int status;
  } cases[] = {
      {{"cmd_get_settings"}, std::string("ok ") + kDefaultSettings + "\n", 0},
      {{"cmd_get_app_version"}, "ok \"0.3.0\"\n", 0},
      // A build without an update service (the default) says so from the start.
      {{"cmd_get_update_status"},
       TR_TEST_BUILD_HAS_UPDATE_SERVICE ? "ok {\"kind\":\"idle\"}\n"
                                        : "ok {\"kind\":\"error\",\"message\":\"未配置更新服务\"}\n",
       0},
      {{"cmd_get_hardware_info", "{}"},
       "ok {\"os\":\"linux\",\"arch\":\"x86_64\",\"gpuAvailable\":false,\"gpuName\":null,\"computePreference\":"
       "\"auto\",\"onnxProviderChain\":[\"cpu\"],\"ggufProviderChain\":[\"cpu\"],\"activeSummary\":\"未检测到可用 GPU "
       "加速后端，已自动回退 CPU\"}\n",
       0},
      {{"cmd_get_hardware_info", "{\"computePreference\":\"cpu_only\"}"},
       "ok {\"os\":\"linux\",\"arch\":\"x86_64\",\"gpuAvailable\":false,\"gpuName\":null,\"computePreference\":"
       "\"cpu_only\",\"onnxProviderChain\":[\"cpu\"],\"ggufProviderChain\":[\"cpu\"],\"activeSummary\":\"仅 CPU "
       "模式（已禁用 GPU 加速）\"}\n",
       0},
      {{"cmd_reveal_path", "{\"path\":\"/no/such/file.docx\"}"}, "ok null\n", 0},
      {{"cmd_exit_app"}, "ok null\n", 0},
      {{"cmd_write_clipboard_text", "{\"text\":\"甲\"}"}, "ok null\n", 0},
      {{"cmd_read_clipboard_text"}, "err \"读取系统剪贴板失败: the clipboard holds no text\"\n", 1},
      {{"cmd_install_ready_update"}, "err \"当前没有已就绪的更新包可安装\"\n", 1},
      {{"cmd_nope"}, "err \"Command cmd_nope not found\"\n", 1},
      {{"cmd_load_files", "{}"},
       "err \"invalid args `paths` for command `cmd_load_files`: command cmd_load_files missing required key "
       "paths\"\n",
       1},
      {{"cmd_check_for_update", "[]"},
       "err \"invalid args `autoDownload` for command `cmd_check_for_update`: command cmd_check_for_update "
       "missing required key autoDownload\"\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome r = invoke(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
  // None of these commands writes settings; only the data folder for nothing.
  EXPECT_FALSE(std::filesystem::exists(data() / "settings.json"));
}

TEST_F(InvokeTest, ClipboardAndExitGoToTheRecordingFake) {
  // The variable gives the fake clipboard its text; the table above reads without it and gets an
  // error. The real line break in the value comes back as a JSON escape, which keeps the answer on
  // one line.
  Outcome r = invoke({"cmd_read_clipboard_text"}, {"TR_INVOKE_CLIPBOARD=一段\n文本"});
  EXPECT_EQ(r.out, "ok \"一段\\n文本\"\n");
  r = invoke({"cmd_exit_app", "{\"app\":1}"});
  EXPECT_NE(r.err.find("call exit 0"), std::string::npos) << r.err;
}

TEST_F(InvokeTest, SaveSettingsThenReadThemBack) {
  Outcome r = invoke({"cmd_save_settings", "{\"settings\":{\"strictOfflineMode\":true,\"themeMode\":\"dark\"}}"});
  EXPECT_EQ(r.out, "event app-update-status {\"kind\":\"blocked_by_offline_mode\"}\nok null\n");
  EXPECT_EQ(r.status, 0);
  std::string file = read_test_file(data() / "settings.json");
  // rfind with position 0 can match only at the start, so this is a prefix test. The file is
  // indented by two spaces, unlike the compact answer.
  EXPECT_EQ(file.rfind("{\n  \"version\": 1,\n  \"strictOfflineMode\": true,\n", 0), 0u) << file;

  r = invoke({"cmd_get_settings"});
  std::string want = kDefaultSettings;
  // 25 is the length of the text replaced: 19 for the quoted key, 1 for the colon and 5 for false.
  // On the next line it is 11 + 1 + 8 = 20.
  want.replace(want.find("\"strictOfflineMode\":false"), 25, "\"strictOfflineMode\":true");
  want.replace(want.find("\"themeMode\":\"system\""), 20, "\"themeMode\":\"dark\"");
  EXPECT_EQ(r.out, "ok " + want + "\n");

  // Strict offline mode blocks the update check before any request.
  r = invoke({"cmd_check_for_update", "{\"autoDownload\":true}"});
  // The blocked status arrives twice, first as an event and then as the command's own answer. The
  // setting can only come from the file, as the process that saved it has ended.
  EXPECT_EQ(r.out,
            "event app-update-status {\"kind\":\"blocked_by_offline_mode\"}\n"
            "ok {\"kind\":\"blocked_by_offline_mode\"}\n");

  write_test_file(data() / "settings.json", "{\"strictOfflineMode\":tru}");
  r = invoke({"cmd_get_settings"});
  // A damaged file gives an error and not the defaults. The comparison stops before the column
  // number, so only the line is fixed.
  EXPECT_EQ(r.out.rfind("err \"解析偏好设置失败: expected ident at line 1 column ", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST_F(InvokeTest, SecurityStatusBeforeAnyRun) {
  // A file with this one key is enough. It is written first because the default for the key is
  // true.
  write_test_file(data() / "settings.json", "{\"offlineModelEnabled\":false}");
  Outcome r = invoke({"cmd_get_security_status"});
  EXPECT_EQ(r.out,
            "ok {\"outboundRequestCount\":0,\"recentOutboundRequests\":[],\"activeModelName\":\"未启用模型\","
            "\"activeBackend\":\"未启用模型\",\"lastRedactDurationMs\":null,\"lastLayerCounts\":{\"dictCount\":0,"
            "\"regexCount\":0,\"modelCount\":0,\"lowConfidenceCount\":0}}\n");
}

TEST_F(InvokeTest, ExportFolderUnderDocuments) {
  const std::string def = (home() / "岑昕文档脱敏专家/导出").string();
  Outcome r = invoke({"cmd_get_export_dir_info"});
  EXPECT_EQ(r.out, "ok {\"defaultDir\":\"" + def + "\",\"effectiveDir\":\"" + def + "\",\"isCustom\":false}\n");
  // Asking for the folder must not create it; cmd_open_export_dir below does.
  EXPECT_FALSE(std::filesystem::exists(def));

  r = invoke({"cmd_open_export_dir"});
  EXPECT_EQ(r.out, "ok \"" + def + "\"\n");
  EXPECT_TRUE(std::filesystem::is_directory(def));
  EXPECT_NE(r.err.find("call open_folder " + def), std::string::npos) << r.err;

  // The XDG documents folder, when the user has one.
  write_test_file(home() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  // The literal $HOME in the file stands for the test's home folder. The new default wins although
  // the earlier folder now exists, and isCustom stays false.
  const std::string docs = (home() / "文档/岑昕文档脱敏专家/导出").string();
  r = invoke({"cmd_get_export_dir_info"});
  EXPECT_EQ(r.out, "ok {\"defaultDir\":\"" + docs + "\",\"effectiveDir\":\"" + docs + "\",\"isCustom\":false}\n");
}

TEST_F(InvokeTest, OpenModelsDirCreatesItBelowTheDataFolder) {
  Outcome r = invoke({"cmd_open_models_dir"});
  // Nothing has made the data folder yet, so the command has to create both levels.
  const std::string models = (data() / "models").string();
  EXPECT_EQ(r.out, "ok \"" + models + "\"\n");
  EXPECT_TRUE(std::filesystem::is_directory(models));
  EXPECT_NE(r.err.find("call reveal " + models), std::string::npos) << r.err;
}

}  // namespace
