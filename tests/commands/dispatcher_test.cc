/*
 * Sends named commands with JSON argument text to a Dispatcher and compares the reply bodies,
 * mostly character by character. Side effects are read from the fake platform's recorded events
 * and calls, from the files under a temporary data root, and from the update and security state,
 * which belongs to the process and is reset for each test. The base fixture turns the callback
 * interface into a plain call; a derived one adds a local update server with a signed installer.
 * Steps within a test build on each other, since settings, events, the update status and the held
 * session table carry over from call to call.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "commands/redaction_commands.h"
#include "commands/settings_store.h"
#include "platform/fake_platform.h"
#include "platform/security_state.h"
#include "testsupport/http_test_server.h"
#include "testsupport/minisign_fixture.h"
#include "testsupport/temp_dir.h"
#include "updater/update_state.h"

namespace tr::commands {
namespace {

using tr::testing::ScopedDataRoot;
using updater::UpdateStatus;
using updater::UpdateStatusKind;
using tr::testing::write_test_file;

// Member order matters: the data root is redirected first, and the fake platform must exist before
// the dispatcher built from it. Destruction runs the other way round, so the dispatcher goes while
// both are still there.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher_(fake_.platform()) {
    // Both states outlive a fixture. Without the resets, an earlier test's status or request count
    // would show up in the bodies compared here.
    updater::reset_update_state_for_testing();
    platform::reset_security_state_for_testing();
  }

  CommandReply call(std::string_view name, std::string_view args = "{}") { return call_on(dispatcher_, name, args); }
  // Invokes a command and blocks until its reply is in. Waiting covers the dispatcher's other
  // running tasks too, so a call made during a background update check returns only after that
  // check has ended. A command that never replies fails the test and yields the body "<no
  // answer>".
  CommandReply call_on(Dispatcher& dispatcher, std::string_view name, std::string_view args = "{}") {
    std::optional<CommandReply> got;
    std::mutex mu;
    // The reply of a task command may come from another thread, hence the lock around the shared
    // optional.
    dispatcher.invoke(name, args, [&](CommandReply r) {
      std::lock_guard<std::mutex> lock(mu);
      got = std::move(r);
    });
    // The callback refers to locals of this function, so the tasks must be finished before it
    // returns.
    dispatcher.wait_for_tasks();
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(got.has_value()) << name;
    return got.value_or(CommandReply{false, "<no answer>"});
  }

  ScopedDataRoot root_;
  platform::FakePlatform fake_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, KnowsExactlyTheCommandTable) {
  const char* names[] = {
      "cmd_get_settings", "cmd_save_settings", "cmd_get_security_status", "cmd_redact_batch",
      "cmd_restore_batch", "cmd_get_hardware_info", "cmd_get_export_dir_info", "cmd_open_export_dir",
      "cmd_reveal_path", "cmd_load_files", "cmd_inspect_documents_metadata", "cmd_export_redacted",
      "cmd_export_restored", "cmd_list_profiles", "cmd_get_profile", "cmd_save_profile", "cmd_create_profile",
      "cmd_rename_profile", "cmd_delete_profile", "cmd_switch_profile", "cmd_export_profile_json",
      "cmd_import_profile_json", "cmd_import_department_toml", "cmd_export_department_toml",
      "cmd_save_dictionary_profile", "cmd_export_qmap", "cmd_import_qmap", "cmd_exit_app", "cmd_get_app_version",
      "cmd_list_models", "cmd_rescan_models", "cmd_open_models_dir", "cmd_uninstall_model",
      "cmd_import_offline_model", "cmd_cancel_model_download", "cmd_read_clipboard_text",
      "cmd_write_clipboard_text", "cmd_load_dictionary_profile", "cmd_download_model", "cmd_check_for_update",
      "cmd_get_update_status", "cmd_install_ready_update"};
  for (const char* n : names) EXPECT_TRUE(Dispatcher::is_command(n)) << n;
  // Being a command and being a task command are separate questions: the three below are in the
  // list above as well, while reading the update status is a command but no task.
  EXPECT_TRUE(Dispatcher::is_task_command("cmd_download_model"));
  EXPECT_TRUE(Dispatcher::is_task_command("cmd_check_for_update"));
  EXPECT_TRUE(Dispatcher::is_task_command("cmd_install_ready_update"));
  EXPECT_FALSE(Dispatcher::is_task_command("cmd_get_update_status"));

  // Names are matched whole and with their letter case. A trailing blank, capitals, a last letter
  // missing or one too many all miss, and the reply quotes the name as it was sent; for the empty
  // name two blanks stand side by side.
  for (std::string_view bad : {"cmd_get_settings ", "CMD_GET_SETTINGS", "", "cmd_get_setting", "cmd_exit_ap",
                               "cmd_reveal_pathx"}) {
    SCOPED_TRACE(bad);
    CommandReply r = call(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "Command " + std::string(bad) + " not found");
  }
}

// A refusal names the argument, then the command, then the reason. Only one argument is reported
// even when several are wrong: with both "mappings" and "passphrase" given as numbers, the text
// speaks of "mappings" alone.
TEST_F(DispatcherTest, ArgumentRefusals) {
  struct Case {
    const char* name;
    const char* args;
    const char* refusal;
  } cases[] = {
      {"cmd_load_files", "{}",
       "invalid args `paths` for command `cmd_load_files`: command cmd_load_files missing required key paths"},
      {"cmd_load_files", "{\"paths\":\"a.txt\"}",
       "invalid args `paths` for command `cmd_load_files`: invalid type: string \"a.txt\", expected a sequence"},
      {"cmd_load_files", "{\"paths\":[1]}",
       "invalid args `paths` for command `cmd_load_files`: invalid type: integer `1`, expected a string"},
      // Arguments decode in table order: the first failure is reported.
      {"cmd_create_profile", "{\"dictRaw\":5}",
       "invalid args `name` for command `cmd_create_profile`: command cmd_create_profile missing required key name"},
      {"cmd_create_profile", "{\"name\":\"n\",\"dictRaw\":5}",
       "invalid args `dictRaw` for command `cmd_create_profile`: invalid type: integer `5`, expected a string"},
      {"cmd_export_qmap", "{\"mappings\":5,\"passphrase\":1}",
       "invalid args `mappings` for command `cmd_export_qmap`: invalid type: integer `5`, expected a sequence"},
      // A payload that is not an object has no members.
      {"cmd_import_qmap", "null",
       "invalid args `path` for command `cmd_import_qmap`: command cmd_import_qmap missing required key path"},
      {"cmd_import_qmap", "[\"a\",\"b\"]",
       "invalid args `path` for command `cmd_import_qmap`: command cmd_import_qmap missing required key path"},
      {"cmd_import_qmap", "\"path\"",
       "invalid args `path` for command `cmd_import_qmap`: command cmd_import_qmap missing required key path"},
      // Text that is not JSON is a raw-bytes payload.
      {"cmd_import_qmap", "\x01raw",
       "invalid args `path` for command `cmd_import_qmap`: command cmd_import_qmap expected a value for key path "
       "but the IPC call used a bytes payload"},
      {"cmd_get_hardware_info", "{\"computePreference\":\"gpu\"}",
       "invalid args `computePreference` for command `cmd_get_hardware_info`: unknown variant `gpu`, expected "
       "`auto` or `cpu_only`"},
      {"cmd_save_settings", "{\"settings\":\"x\"}",
       "invalid args `settings` for command `cmd_save_settings`: invalid type: string \"x\", expected struct "
       "AppSettings"},
      {"cmd_write_clipboard_text", "{\"text\":null}",
       "invalid args `text` for command `cmd_write_clipboard_text`: invalid type: null, expected a string"},
      {"cmd_export_profile_json", "{\"profileId\":\"a\",\"autoOpenFolder\":\"true\"}",
       "invalid args `autoOpenFolder` for command `cmd_export_profile_json`: invalid type: string \"true\", "
       "expected a boolean"},
      {"cmd_check_for_update", "{}",
       "invalid args `autoDownload` for command `cmd_check_for_update`: command cmd_check_for_update missing "
       "required key autoDownload"},
      {"cmd_download_model", "{\"modelId\":7}",
       "invalid args `modelId` for command `cmd_download_model`: invalid type: integer `7`, expected a string"},
  };
  // These commands are refused while their arguments are decoded, so the cases leave nothing
  // behind and can share one dispatcher.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    CommandReply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.refusal);
  }
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsNeverReadThePayload) {
  // The same raw bytes make cmd_import_qmap fail, because that command has an argument to decode.
  // Here there is none, so the payload is not looked at.
  CommandReply r = call("cmd_get_app_version", "\x01raw");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "\"0.3.0\"");
  // Unknown members are ignored, and a command without a result answers the JSON text null.
  r = call("cmd_exit_app", "{\"app\":5,\"extra\":[1]}");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(fake_.exit_code(), 0);
}

TEST_F(DispatcherTest, OptionalComputePreference) {
  // The stored value differs from the one passed explicitly in the last case, so each reply shows
  // which source won.
  write_test_file(root_.root() / "settings.json", "{\"computePreference\":\"cpu_only\"}");
  struct Case {
    const char* args;
    // A missing key, a null and a payload that is no object all count as "not given" and fall back
    // to the stored setting; a given value wins over it.
    const char* pref;
  } cases[] = {{"{}", "cpu_only"},
               {"{\"computePreference\":null}", "cpu_only"},
               {"5", "cpu_only"},
               {"{\"computePreference\":\"auto\"}", "auto"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandReply r = call("cmd_get_hardware_info", c.args);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_NE(r.body.find(std::string("\"computePreference\":\"") + c.pref + "\""), std::string::npos) << r.body;
  }
  // Unreadable settings give the "auto" plan.
  write_test_file(root_.root() / "settings.json", "oops");
  // Settings that cannot be parsed do not fail this command, unlike cmd_get_settings, which
  // reports the error.
  CommandReply r = call("cmd_get_hardware_info");
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.body.find("\"computePreference\":\"auto\""), std::string::npos);
}

TEST_F(DispatcherTest, SaveSettingsAppliesStrictOfflineShortcutAndStoresTheRecord) {
  CommandReply r = call("cmd_save_settings", "{\"settings\":{\"strictOfflineMode\":true,\"globalShortcut\":\"Alt+Q\"}}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  // Switching strict offline mode on changes the update status, and that change is announced to
  // the page as an event.
  ASSERT_EQ(fake_.events().size(), 1u);
  EXPECT_EQ(fake_.events()[0].name, "app-update-status");
  EXPECT_EQ(fake_.events()[0].payload, "{\"kind\":\"blocked_by_offline_mode\"}");
  EXPECT_EQ(fake_.registered_shortcut(), "Alt+Q");
  Result<model::AppSettings> stored = load_settings();
  ASSERT_TRUE(stored.ok());
  // Read back through the settings store, to show that the record reached the file and not just
  // the running process.
  EXPECT_TRUE(stored->strict_offline_mode);

  // Same switch and text: the registration is left alone.
  size_t calls_before = fake_.calls().size();
  r = call("cmd_save_settings", "{\"settings\":{\"globalShortcut\":\"Alt+Q\"}}");
  ASSERT_TRUE(r.ok);
  // No new platform call at all means the shortcut was neither removed nor registered again.
  EXPECT_EQ(fake_.calls().size(), calls_before);
  // A letter-case change counts; a switched-off shortcut leaves none.
  r = call("cmd_save_settings", "{\"settings\":{\"globalShortcut\":\"alt+q\"}}");
  EXPECT_EQ(fake_.registered_shortcut(), "alt+q");
  r = call("cmd_save_settings", "{\"settings\":{\"globalShortcut\":\"alt+q\",\"globalShortcutEnabled\":false}}");
  EXPECT_EQ(fake_.registered_shortcut(), std::nullopt);

  // The shortcut sends a quick redaction on press only.
  call("cmd_save_settings", "{\"settings\":{\"globalShortcut\":\"  Alt+Shift+R \"}}");
  // Blanks around the shortcut text are trimmed before it is registered.
  EXPECT_EQ(fake_.registered_shortcut(), "Alt+Shift+R");
  size_t events_before = fake_.events().size();
  // One press and one release are simulated; the count of one further event shows that the release
  // sends nothing.
  fake_.press_shortcut(true);
  fake_.press_shortcut(false);
  ASSERT_EQ(fake_.events().size(), events_before + 1);
  EXPECT_EQ(fake_.events().back().name, "quick-clipboard-action");
  // Event payloads are JSON text, so the plain word arrives with its quotes.
  EXPECT_EQ(fake_.events().back().payload, "\"redact\"");
  // The press also brings up the main window.
  EXPECT_EQ(fake_.calls().back(), "show_main_window");
}

TEST_F(DispatcherTest, FailedSaveKeepsTheFileButStrictOfflineActionsStay) {
  // Writing a file below "settings.json" turns that name into a folder that is not empty. Renaming
  // the new settings file onto it then fails, which is how the save is made to break at its last
  // step.
  write_test_file(root_.root() / "settings.json" / "blocker", "x");
  CommandReply r = call("cmd_save_settings", "{\"settings\":{\"strictOfflineMode\":true,\"globalShortcut\":\"Alt+Q\"}}");
  ASSERT_FALSE(r.ok);
  // rfind with start 0 tests for a prefix; the system's own error text follows it and is left
  // open.
  EXPECT_EQ(r.body.rfind("原子替换偏好设置文件失败: ", 0), 0u) << r.body;
  EXPECT_EQ(fake_.events().size(), 1u);  // updates were blocked all the same
  // The two side effects differ here: updates are blocked even though the write failed, but the
  // new shortcut is registered only after a successful write.
  EXPECT_EQ(fake_.registered_shortcut(), std::nullopt);
  r = call("cmd_get_update_status");
  EXPECT_EQ(r.body, "{\"kind\":\"blocked_by_offline_mode\"}");
}

TEST_F(DispatcherTest, SettingsRoundTripAndLoadErrors) {
  CommandReply r = call("cmd_get_settings");
  ASSERT_TRUE(r.ok);
  // With no settings file the defaults are returned, and merely reading them must not create the
  // file.
  EXPECT_EQ(r.body, model::serialize_app_settings_json(model::default_app_settings()));
  EXPECT_FALSE(std::filesystem::exists(root_.root() / "settings.json"));

  write_test_file(root_.root() / "settings.json", "{\"themeMode\":\"Dark\"}");
  r = call("cmd_get_settings");
  ASSERT_FALSE(r.ok);
  // Column 19 is the closing quote of "Dark": the brace takes column 1, the quoted key 2 to 12,
  // the colon 13 and the value 14 to 19.
  EXPECT_EQ(r.body, "解析偏好设置失败: unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 19");
  // The first save keeps the unreadable file beside and says so; the next
  // one writes.
  r = call("cmd_save_settings", "{\"settings\":[]}");
  ASSERT_FALSE(r.ok);
  // The name of the kept copy goes on after "unreadable-", so only the start of the message is
  // compared.
  EXPECT_EQ(r.body.rfind("偏好设置文件无法读取，已原样保留为 " + (root_.root() / "settings.json.unreadable-").string(), 0),
            0u)
      << r.body;
  // An empty array is accepted as a settings record, whereas a string in its place is refused.
  r = call("cmd_save_settings", "{\"settings\":[]}");
  ASSERT_TRUE(r.ok) << r.body;
  // Succeeds only if the second save really replaced the unreadable text.
  r = call("cmd_get_settings");
  EXPECT_TRUE(r.ok);
}

TEST_F(DispatcherTest, ClipboardCommands) {
  CommandReply r = call("cmd_read_clipboard_text");
  ASSERT_FALSE(r.ok);
  // The fake clipboard starts without text, which is an error and not an empty string.
  EXPECT_EQ(r.body, "读取系统剪贴板失败: the clipboard holds no text");
  r = call("cmd_write_clipboard_text", "{\"text\":\"甲\\t乙\"}");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  r = call("cmd_read_clipboard_text");
  ASSERT_TRUE(r.ok);
  // The tab is decoded from its JSON escape on writing and escaped again on reading, so the body
  // equals the text sent.
  EXPECT_EQ(r.body, "\"甲\\t乙\"");
  fake_.fail_clipboard("busy");
  r = call("cmd_write_clipboard_text", "{\"text\":\"x\"}");
  // The reply is the command's own prefix followed by the message the platform gave.
  EXPECT_EQ(r.body, "写入系统剪贴板失败: busy");
}

TEST_F(DispatcherTest, ExportFolderCommands) {
  // The default export folder is derived from the platform's documents folder, which the fake
  // needs to be told.
  fake_.set_documents_dir(root_.home() / "Documents");
  const std::string def = (root_.home() / "Documents/岑昕文档脱敏专家/导出").string();
  CommandReply r = call("cmd_get_export_dir_info");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "{\"defaultDir\":\"" + def + "\",\"effectiveDir\":\"" + def + "\",\"isCustom\":false}");

  r = call("cmd_open_export_dir");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "\"" + def + "\"");
  // Opening the folder creates it along with its missing parents before the file manager is
  // called.
  EXPECT_TRUE(std::filesystem::is_directory(def));
  EXPECT_EQ(fake_.calls().back(), "open_folder " + def);

  const std::string custom = (root_.home() / "出口").string();
  // The stored path has an ideographic space (U+3000, the three bytes below) and a blank in front
  // and two blanks behind. Trimming has to know Unicode blanks, not just ASCII ones, for the
  // effective folder to come out clean.
  write_test_file(root_.root() / "settings.json",
                  "{\"customExportDir\":\"\xe3\x80\x80 " + custom + "  \"}");
  r = call("cmd_get_export_dir_info");
  EXPECT_EQ(r.body, "{\"defaultDir\":\"" + def + "\",\"effectiveDir\":\"" + custom + "\",\"isCustom\":true}");
  write_test_file(root_.root() / "settings.json", "{\"customExportDir\":\"   \"}");
  r = call("cmd_get_export_dir_info");
  // A path of nothing but blanks counts as not set, so the default applies.
  EXPECT_NE(r.body.find("\"isCustom\":false"), std::string::npos);

  // From here on the fake refuses each request to the file manager, until the failure is lifted
  // with nullopt below.
  fake_.fail_file_manager("文件不存在 (os error 2)");
  r = call("cmd_open_export_dir");
  EXPECT_EQ(r.body, "打开文件资源管理器目录失败: 文件不存在 (os error 2)");
  r = call("cmd_reveal_path", "{\"path\":\"/no/such/file\"}");
  EXPECT_EQ(r.body, "打开文件资源管理器失败: 文件不存在 (os error 2)");
  fake_.fail_file_manager(std::nullopt);
  r = call("cmd_reveal_path", "{\"path\":\"/no/such/file\"}");
  ASSERT_TRUE(r.ok);
  // The command does not check that the path exists; it hands it on and leaves the judgement to
  // the file manager.
  EXPECT_EQ(fake_.calls().back(), "reveal /no/such/file");
}

// The fixture's dispatcher is built without an update configuration, so the state tested here is
// the plain default.
TEST_F(DispatcherTest, UpdateCommandsWithoutAnUpdateService) {
  const std::string none = "{\"kind\":\"error\",\"message\":\"未配置更新服务\"}";
  // The page learns it before any check.
  CommandReply r = call("cmd_get_update_status");
  EXPECT_EQ(r.body, none);
  r = call("cmd_install_ready_update");
  EXPECT_EQ(r.body, "当前没有已就绪的更新包可安装");
  // A check answers so at once: no checking, no request, no log entry.
  r = call("cmd_check_for_update", "{\"autoDownload\":true}");
  // The command itself succeeds; the trouble is told by the "error" kind inside the status it
  // returns.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, none);
  // Reading the status and the refused installation sent no events, so the check's own is the
  // first.
  ASSERT_EQ(fake_.events().size(), 1u);
  EXPECT_EQ(fake_.events()[0].payload, none);
  EXPECT_EQ(call("cmd_get_update_status").body, none);
  EXPECT_EQ(platform::snapshot_security_state().outbound_request_count, 0u);

  write_test_file(root_.root() / "settings.json", "{\"strictOfflineMode\":true}");
  r = call("cmd_check_for_update", "{\"autoDownload\":true}");
  ASSERT_TRUE(r.ok);
  // Strict offline mode is looked at before the missing service: the answer is no longer the
  // configuration error.
  EXPECT_EQ(r.body, "{\"kind\":\"blocked_by_offline_mode\"}");
  ASSERT_FALSE(fake_.events().empty());
  EXPECT_EQ(fake_.events().back().payload, "{\"kind\":\"blocked_by_offline_mode\"}");
}

TEST_F(DispatcherTest, ASecondCheckWhileOneRunsAnswersTheStoredStatus) {
  // A service at an address where nothing listens.
  updater::UpdateConfig config;
  // A service must be configured, or the check would stop at the missing configuration and not
  // reach the test for a running one.
  config.service.endpoints = {"https://127.0.0.1:1/latest.json"};
  config.app_version = "0.3.0";
  Dispatcher with_service(fake_.platform(), config);
  // The test itself takes the mark of a running check, so the command below meets a check in
  // progress without any timing. An empty result means the mark was free.
  ASSERT_FALSE(updater::begin_update_check().has_value());
  CommandReply r = call_on(with_service, "cmd_check_for_update", "{\"autoDownload\":false}");
  EXPECT_EQ(r.body, "{\"kind\":\"checking\"}");
  EXPECT_TRUE(fake_.events().empty());  // nothing from the second call
  // Ends the check by hand in the order of a real one: first the outcome is stored, then the mark
  // is cleared, so that whoever finds the mark free also finds the new status.
  updater::store_update_check_outcome(UpdateStatus::of(UpdateStatusKind::kUpToDate), true, std::nullopt);
  updater::clear_update_check_flag();
  EXPECT_EQ(call_on(with_service, "cmd_get_update_status").body, "{\"kind\":\"up_to_date\"}");
  // The mark is cleared: the next call checks again.
  r = call_on(with_service, "cmd_check_for_update", "{\"autoDownload\":false}");
  // A check that runs sends "checking" and then its outcome, so "checking" is the last event but
  // one.
  EXPECT_EQ(fake_.events()[fake_.events().size() - 2].payload, "{\"kind\":\"checking\"}");
}

// An update service on a local server whose installer stalls part-way, so
// that a check stays in its download until something stops it.
class DispatcherUpdateTest : public DispatcherTest {
 protected:
  // Sets up an offer that can be accepted: the manifest's 0.4.0 is above the running 0.3.0, the
  // signature is made with the key the configuration holds, and plain HTTP is allowed because the
  // local server speaks nothing else. The manifest lists linux-x86_64 only.
  DispatcherUpdateTest() {
    config_.service.endpoints = {server_.url("/latest.json")};
    config_.service.pubkey = key_.pubkey_base64();
    config_.service.dangerous_insecure_transport_protocol = true;
    config_.service.allow_plain_http = true;
    config_.app_version = "0.3.0";
    const std::string installer = "#!/bin/sh\nexit 0\n";
    // The comment signed along with the installer names the same version as the manifest.
    std::string sig = key_.sign_base64(installer, "timestamp:1\tversion:0.4.0");
    server_.respond("/latest.json", tr::testing::TestHttpResponse::text(
                                        200, R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":")" +
                                                 server_.url("/installer") + R"(","signature":")" + sig + R"("}}})"));
    tr::testing::TestHttpResponse stalled = tr::testing::TestHttpResponse::text(200, installer);
    // The installer is 17 bytes long, so stopping after 5 leaves the transfer open.
    stalled.stall_after = 5;
    server_.respond("/installer", stalled);
  }

  // Starts a check with download; its answer arrives in `answer`.
  void start_check(Dispatcher& d) {
    // Returns while the check is still running. The callback writes into the fixture under its
    // lock, so a test must call wait_for_tasks before it relies on answer(); until then an earlier
    // check's reply would still be there.
    d.invoke("cmd_check_for_update", "{\"autoDownload\":true}", [this](CommandReply r) {
      std::lock_guard<std::mutex> lock(mu_);
      answer_ = std::move(r);
    });
  }
  // Counts over the server's whole life, not per check: a second check's installer request brings
  // the count to 2.
  size_t requests_for(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }
  void wait_for_installer_request(size_t n) const {
    // Both conditions are needed. The request count alone may be reached before the status says
    // downloading, and that status alone does not tell which check it belongs to.
    while (requests_for("/installer") < n || updater::current_update_status().kind != UpdateStatusKind::kDownloading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string answer() {
    std::lock_guard<std::mutex> lock(mu_);
    return answer_ ? answer_->body : "<none>";
  }

  tr::testing::HttpTestServer server_;
  tr::testing::MinisignKey key_;
  updater::UpdateConfig config_;
  std::mutex mu_;
  std::optional<CommandReply> answer_;
};

TEST_F(DispatcherUpdateTest, StrictOfflineSavedMidCheckStopsTheTransferAndEveryLaterRequest) {
  Dispatcher d(fake_.platform(), config_);
  start_check(d);
  // Makes sure the save below arrives in the middle of the transfer and not before it.
  wait_for_installer_request(1);
  // This call also waits for the running check. The installer sends no more bytes, so it can
  // return promptly only because the save cuts the transfer off.
  CommandReply saved = call_on(d, "cmd_save_settings", "{\"settings\":{\"strictOfflineMode\":true}}");
  ASSERT_TRUE(saved.ok) << saved.body;
  d.wait_for_tasks();
  EXPECT_EQ(answer(), "{\"kind\":\"blocked_by_offline_mode\"}");
  EXPECT_EQ(call_on(d, "cmd_get_update_status").body, "{\"kind\":\"blocked_by_offline_mode\"}");
  // The manifest and the one cut-off installer request, and nothing after.
  EXPECT_EQ(server_.requests().size(), 2u);
  // The security count agrees with what the server saw: a request that was cut off still counts as
  // sent.
  EXPECT_EQ(platform::snapshot_security_state().outbound_request_count, 2u);
  EXPECT_EQ(call_on(d, "cmd_check_for_update", "{\"autoDownload\":true}").body, "{\"kind\":\"blocked_by_offline_mode\"}");
  // The partial download has not become an installable update.
  EXPECT_EQ(call_on(d, "cmd_install_ready_update").body, "当前没有已就绪的更新包可安装");
  EXPECT_EQ(server_.requests().size(), 2u);

  // Switched on by another window (only the file changes): the check stops too.
  ASSERT_TRUE(call_on(d, "cmd_save_settings", "{\"settings\":{\"strictOfflineMode\":false}}").ok);
  // The first check has ended, so its mark is clear and a new one may start.
  start_check(d);
  wait_for_installer_request(2);
  // Writing the file directly goes around the save command, so nothing tells the running check; it
  // has to notice the stored setting by itself.
  write_test_file(root_.root() / "settings.json", "{\"strictOfflineMode\":true}");
  d.wait_for_tasks();
  EXPECT_EQ(answer(), "{\"kind\":\"blocked_by_offline_mode\"}");
  // Two requests from each check: the manifest and the installer.
  EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(DispatcherUpdateTest, UnreadableSettingsCountAsStrictOfflineUntilSavedAgain) {
  // The file below says strict offline is off, but one unknown value makes the whole file
  // unreadable, so that "false" is not relied on and updates stay blocked.
  Dispatcher d(fake_.platform(), config_);
  // Written by a newer version: a value this one cannot read.
  write_test_file(root_.root() / "settings.json", "{\"strictOfflineMode\":false,\"themeMode\":\"high_contrast\"}");
  EXPECT_EQ(call_on(d, "cmd_check_for_update", "{\"autoDownload\":true}").body, "{\"kind\":\"blocked_by_offline_mode\"}");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(platform::snapshot_security_state().outbound_request_count, 0u);

  // The first save keeps the unreadable file aside and fails; the second
  // writes, and an explicit check may then send its request.
  EXPECT_FALSE(call_on(d, "cmd_save_settings", "{\"settings\":{}}").ok);
  // The failed save does not lift the block: moving the unreadable file aside is not yet a choice
  // by the user to go online.
  EXPECT_EQ(call_on(d, "cmd_check_for_update", "{\"autoDownload\":false}").body, "{\"kind\":\"blocked_by_offline_mode\"}");
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_TRUE(call_on(d, "cmd_save_settings", "{\"settings\":{}}").ok);
  // Without automatic download the check stops after the manifest, hence a single request. The
  // notes are null because the manifest has none.
  EXPECT_EQ(call_on(d, "cmd_check_for_update", "{\"autoDownload\":false}").body,
            "{\"kind\":\"ready_to_install\",\"version\":\"0.4.0\",\"notes\":null}");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DispatcherTest, StrictOfflineSaveLeavesAReadyUpdateAlone) {
  UpdateStatus ready;
  ready.kind = UpdateStatusKind::kReadyToInstall;
  ready.version = "0.4.0";
  // Puts the status in place directly, with its event, instead of running a download.
  updater::set_update_status(*fake_.platform().events, ready);
  CommandReply r = call("cmd_save_settings", "{\"settings\":{\"strictOfflineMode\":true}}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(fake_.events().size(), 1u);  // only the ready status set above
  // An update that is already ready needs no further request, so going offline does not take it
  // away.
  EXPECT_EQ(call("cmd_get_update_status").body, "{\"kind\":\"ready_to_install\",\"version\":\"0.4.0\",\"notes\":null}");
}

TEST_F(DispatcherTest, ExportAndModelsFolderCreationErrors) {
  // A plain file where the folder should be makes creation fail, both for the export folder and
  // for the models folder below.
  write_test_file(root_.home() / "taken", "x");
  write_test_file(root_.root() / "settings.json",
                  "{\"customExportDir\":\"" + (root_.home() / "taken").string() + "\"}");
  CommandReply r = call("cmd_open_export_dir");
  EXPECT_EQ(r.body, "创建导出目录失败: File exists (os error 17)");
  write_test_file(root_.root() / "models", "x");
  r = call("cmd_open_models_dir");
  EXPECT_EQ(r.body, "创建模型目录失败: File exists (os error 17)");
  // When the folder cannot be made, the file manager is not asked to show it.
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(DispatcherTest, SecurityStatusOfAFreshProcess) {
  write_test_file(root_.root() / "settings.json", "{\"offlineModelEnabled\":false}");
  CommandReply r = call("cmd_get_security_status");
  ASSERT_TRUE(r.ok);
  // The duration is null, not 0, as long as no run has been recorded, and with the offline model
  // switched off both names say that no model is enabled.
  EXPECT_EQ(r.body,
            "{\"outboundRequestCount\":0,\"recentOutboundRequests\":[],\"activeModelName\":\"未启用模型\","
            "\"activeBackend\":\"未启用模型\",\"lastRedactDurationMs\":null,\"lastLayerCounts\":{\"dictCount\":0,"
            "\"regexCount\":0,\"modelCount\":0,\"lowConfidenceCount\":0}}");
  platform::record_outbound_request("更新检查", "https://Updates.Example.com:8443/m.json");
  // The four counts are, in order, dictionary, regex, model and low confidence, as the reply below
  // shows.
  platform::record_redact_run(12, {1, 2, 3, 0}, "M", "CPU");
  r = call("cmd_get_security_status");
  EXPECT_NE(r.body.find("\"recentOutboundRequests\":[{\"purpose\":\"更新检查\",\"targetDomain\":\"updates.example.com:8443\",\"timestamp\":\""),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("\"activeModelName\":\"M\",\"activeBackend\":\"CPU\",\"lastRedactDurationMs\":12,"
                        "\"lastLayerCounts\":{\"dictCount\":1,\"regexCount\":2,\"modelCount\":3,"
                        "\"lowConfidenceCount\":0}}"),
            std::string::npos)
      << r.body;
}

// An installed model package runs: its spans come back as tokens with the
// model as source and its confidence, the backend list and the security
// panel name the model and the CPU.
TEST_F(DispatcherTest, RedactBatchRunsAnInstalledModel) {
  // The package is installed by copying its three files into models/uie; the folder's name is the
  // id the request enables.
  const std::filesystem::path fixtures = std::filesystem::path(TR_SOURCE_DIR) / "tests/redactor/testdata/ner";
  for (const char* name : {"model.onnx", "tokenizer.json", "config.json"}) {
    write_test_file(root_.root() / "models" / "uie" / name, tr::testing::read_test_file(fixtures / name));
  }
  // Asking for the CPU outright makes "cpu" the expected provider and not a fallback, so the
  // backend entry must carry fellBackToCpu false and no reason.
  const std::string args =
      "{\"req\":{\"docs\":[{\"id\":\"1\",\"name\":\"a.txt\",\"content\":\"联系人：王建国，华为公司\"}],"
      "\"whitelist\":[],\"dictRaw\":\"\",\"autoDictTerms\":[],\"rules\":{\"orgPerson\":true,\"contact\":true,"
      "\"amount\":true,\"tech\":true,\"sharedMapping\":false,\"placeholderStyle\":\"hex\",\"keepAmountUnit\":false},"
      "\"offlineModelEnabled\":true,\"enabledModelIds\":[\"uie\"],\"computePreference\":\"cpu_only\"}}";
  CommandReply r = call("cmd_redact_batch", args);
  ASSERT_TRUE(r.ok) << r.body;
  // The label, the colon and the comma stay as they are; just the two recognised spans are
  // replaced, each numbered within its own category.
  EXPECT_NE(r.body.find("\"redactedText\":\"联系人：〔人01〕，〔企01〕\""), std::string::npos) << r.body;
  // The match ends after 0.99, leaving the further digits of the model's confidence open.
  EXPECT_NE(r.body.find("{\"kind\":\"token\",\"token\":\"〔人01〕\",\"orig\":\"王建国\",\"category\":\"person\","
                        "\"source\":\"model\",\"confidence\":0.99"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("\"activeInferenceBackends\":[{\"modelId\":\"uie\",\"activeProvider\":\"cpu\","
                        "\"fellBackToCpu\":false,\"fallbackReason\":null}],\"modelWarnings\":[]"),
            std::string::npos)
      << r.body;
  r = call("cmd_get_security_status");
  EXPECT_NE(r.body.find("\"activeModelName\":\"中文 RoBERTa-CLUENER NER (INT8)\",\"activeBackend\":\"CPU\""),
            std::string::npos)
      << r.body;
}

// The security panel names the models that ran: one that failed to load is
// reported in the run's warnings and is not named beside the baseline.
TEST_F(DispatcherTest, SecuritySummaryNamesOnlyModelsThatRan) {
  // The file is found as a model but cannot be loaded. The other enabled id, "corvane", has no
  // package in this data root.
  write_test_file(root_.root() / "models" / "uie" / "model.int8.onnx", "not a model");
  CommandReply r = call("cmd_redact_batch",
                        "{\"req\":{\"docs\":[{\"id\":\"1\",\"name\":\"a.txt\",\"content\":\"经办人：李明\"}],"
                        "\"whitelist\":[],\"dictRaw\":\"\",\"autoDictTerms\":[],\"rules\":{\"orgPerson\":true,"
                        "\"contact\":true,\"amount\":true,\"tech\":true,\"sharedMapping\":true,"
                        "\"placeholderStyle\":\"hex\",\"keepAmountUnit\":false},\"offlineModelEnabled\":true,"
                        "\"enabledModelIds\":[\"uie\",\"corvane\"]}}");
  ASSERT_TRUE(r.ok) << r.body;
  // A model that fails to load does not fail the batch; the reply carries the warning.
  ASSERT_NE(r.body.find("加载失败"), std::string::npos) << r.body;
  r = call("cmd_get_security_status");
  ASSERT_TRUE(r.ok);
  // With no model loaded, the panel names the built-in heuristic baseline.
  EXPECT_NE(r.body.find("\"activeModelName\":\"内置启发式基线\",\"activeBackend\":\"CPU\""), std::string::npos)
      << r.body;
}

// A batch seeded with the session's table keeps the tokens of the batches
// before it: a text copied after the first redaction restores exactly after
// a second term was added to the word list.
TEST_F(DispatcherTest, RedactBatchKeepsTheSessionsTokens) {
  const std::string rules =
      "\"rules\":{\"orgPerson\":true,\"contact\":true,\"amount\":true,\"tech\":true,\"sharedMapping\":true,"
      "\"placeholderStyle\":\"hex\",\"keepAmountUnit\":false},\"offlineModelEnabled\":false";
  // Both arguments are pasted into the JSON as they are, so a seed has to begin with its own comma
  // or be empty.
  auto request = [&](const std::string& terms, const std::string& seed) {
    return "{\"req\":{\"docs\":[{\"id\":\"1\",\"name\":\"a.txt\",\"content\":\"乙方北辰科技向甲方华北某公司交付设备。\"}],"
           "\"whitelist\":[],\"dictRaw\":\"\",\"autoDictTerms\":[]," + rules + ",\"sessionTerms\":[" + terms + "]" +
           seed + "}}";
  };
  const std::string first_term = "{\"primary\":\"华北某公司\",\"category\":\"org\"}";
  CommandReply first = call("cmd_redact_batch", request(first_term, ""));
  ASSERT_TRUE(first.ok) << first.body;
  // Only the listed term is replaced. The other company stays readable, which is what the second
  // batch then changes.
  ASSERT_NE(first.body.find("\"redactedText\":\"乙方北辰科技向甲方〔企01〕交付设备。\""), std::string::npos) << first.body;
  const std::string table = "[{\"token\":\"〔企01〕\",\"orig\":\"华北某公司\",\"category\":\"org\",\"source\":\"dict\"}]";
  CommandReply second = call("cmd_redact_batch", request(first_term + ",{\"primary\":\"北辰科技\",\"category\":\"org\"}", ",\"sessionMappings\":" + table));
  ASSERT_TRUE(second.ok) << second.body;
  // The new term comes first in the text yet gets 02, because 01 is taken by the table passed in.
  // Numbering afresh in text order would swap the two tokens.
  EXPECT_NE(second.body.find("\"redactedText\":\"乙方〔企02〕向甲方〔企01〕交付设备。\""), std::string::npos)
      << second.body;
  // The text is the first batch's result, while the table already has both entries. One token
  // occurs in it, so one exact replacement is counted, and the company left in plain text is
  // untouched.
  CommandReply back = call("cmd_restore_batch",
                           "{\"docs\":[{\"docId\":\"1\",\"aiText\":\"乙方北辰科技向甲方〔企01〕交付设备。\",\"mappings\":"
                           "[{\"token\":\"〔企01〕\",\"orig\":\"华北某公司\",\"category\":\"org\",\"source\":\"dict\"},"
                           "{\"token\":\"〔企02〕\",\"orig\":\"北辰科技\",\"category\":\"org\",\"source\":\"dict\"}],"
                           "\"fuzzyConfirmed\":false}]}");
  ASSERT_TRUE(back.ok) << back.body;
  EXPECT_NE(back.body.find("\"restoredText\":\"乙方北辰科技向甲方华北某公司交付设备。\""), std::string::npos) << back.body;
  EXPECT_NE(back.body.find("\"exactCount\":1,\"fuzzyCount\":0"), std::string::npos) << back.body;
}

// A request may name its session table; the next one then sends only the
// entries added to the table it names. One that builds on a table the
// backend does not hold (it was replaced since) is refused.
TEST_F(DispatcherTest, RedactBatchBuildsOnTheSessionTableItHolds) {
  // The text and the three terms stay the same in each request, so differing tokens can come only
  // from the table members appended here.
  auto request = [](const std::string& table) {
    return "{\"req\":{\"docs\":[{\"id\":\"1\",\"name\":\"a.txt\",\"content\":\"北辰科技、华北某公司与南风集团\"}],"
           "\"whitelist\":[],\"dictRaw\":\"\",\"autoDictTerms\":[],\"rules\":{\"orgPerson\":true,\"contact\":true,"
           "\"amount\":true,\"tech\":true,\"sharedMapping\":true,\"placeholderStyle\":\"hex\",\"keepAmountUnit\":false},"
           "\"offlineModelEnabled\":false,\"sessionTerms\":[{\"primary\":\"北辰科技\",\"category\":\"org\"},"
           "{\"primary\":\"华北某公司\",\"category\":\"org\"},{\"primary\":\"南风集团\",\"category\":\"org\"}]" +
           table + "}}";
  };
  auto entry = [](const std::string& token, const std::string& orig) {
    return "{\"token\":\"" + token + "\",\"orig\":\"" + orig + "\",\"category\":\"org\",\"source\":\"dict\"}";
  };
  const std::string first = ",\"sessionTableKey\":\"a\",\"sessionMappings\":[" + entry("〔企07〕", "华北某公司") + "]";
  CommandReply r = call("cmd_redact_batch", request(first));
  ASSERT_TRUE(r.ok) << r.body;
  // The seeded entry keeps 07 and new tokens continue above the highest number known: the first
  // company gets 08 and the third 09, in text order.
  EXPECT_NE(r.body.find("\"redactedText\":\"〔企08〕、〔企07〕与〔企09〕\""), std::string::npos) << r.body;
  // Only the added entry: the held one keeps its token.
  const std::string grown =
      ",\"sessionTableKey\":\"b\",\"sessionTableBase\":\"a\",\"sessionMappings\":[" + entry("〔企12〕", "北辰科技") + "]";
  r = call("cmd_redact_batch", request(grown));
  ASSERT_TRUE(r.ok) << r.body;
  // The held table "a" consists of what was sent, not of what the run handed out: the earlier 08
  // and 09 are forgotten. The first company takes the added 12, the second keeps 07 from "a", and
  // the third gets 13, one above the highest.
  EXPECT_NE(r.body.find("\"redactedText\":\"〔企12〕、〔企07〕与〔企13〕\""), std::string::npos) << r.body;
  // Built on "a", which "b" replaced; on a table never sent.
  for (const char* base : {"a", "c", ""}) {
    r = call("cmd_redact_batch", request(",\"sessionTableKey\":\"d\",\"sessionTableBase\":\"" + std::string(base) +
                                         "\",\"sessionMappings\":[]"));
    EXPECT_FALSE(r.ok) << base;
    // An empty base is a name like the others and not the same as leaving it out. The refusal is a
    // fixed text, so a caller can recognise it and send the table whole.
    EXPECT_EQ(r.body, kSessionTableNotHeld) << base;
  }
  // "b" is still held; a table sent whole replaces it.
  r = call("cmd_redact_batch", request(",\"sessionTableKey\":\"e\",\"sessionTableBase\":\"b\",\"sessionMappings\":[]"));
  ASSERT_TRUE(r.ok) << r.body;
  // The same tokens as before prove that the three refused requests, which carried the key "d",
  // did not displace "b".
  EXPECT_NE(r.body.find("\"redactedText\":\"〔企12〕、〔企07〕与〔企13〕\""), std::string::npos) << r.body;
  r = call("cmd_redact_batch", request(",\"sessionTableKey\":\"f\",\"sessionMappings\":[]"));
  ASSERT_TRUE(r.ok) << r.body;
  // Without a base the empty table stands for itself, so numbering starts again at 01.
  EXPECT_NE(r.body.find("\"redactedText\":\"〔企01〕、〔企02〕与〔企03〕\""), std::string::npos) << r.body;
  r = call("cmd_redact_batch", request(",\"sessionTableKey\":\"g\",\"sessionTableBase\":\"e\",\"sessionMappings\":[]"));
  // "f" has taken the place of "e": one table is held at a time, and the former one can no longer
  // be built on.
  EXPECT_FALSE(r.ok);
}

// The reply is the folder's path as a JSON string. The folder is shown with the reveal call, where
// the export folder uses open_folder.
TEST_F(DispatcherTest, OpenModelsDirCreatesAndRevealsIt) {
  CommandReply r = call("cmd_open_models_dir");
  ASSERT_TRUE(r.ok) << r.body;
  std::string models = (root_.root() / "models").string();
  EXPECT_EQ(r.body, "\"" + models + "\"");
  EXPECT_TRUE(std::filesystem::is_directory(models));
  EXPECT_EQ(fake_.calls().back(), "reveal " + models);
}

}  // namespace
}  // namespace tr::commands
