/*
 * Checks the desktop shell's logic without a real desktop: tray set-up, menu and shortcut actions,
 * accelerator translation and the background worker. A recording tray and a fake platform stand in
 * for the system and keep what was asked of them, so the tests compare lists of steps, calls and
 * events. Settings come from a scoped data folder, which must be filled before setup_tray runs.
 * Menu clicks and shortcut presses end in the same kind of event, whose payload is a JSON string
 * with its quotes.
 */
#include "lib/shell_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/command_worker.h"
#include "platform/fake_platform.h"
#include "testsupport/temp_dir.h"

namespace tr::shell {
namespace {

using platform::FakePlatform;

// Records what the setup hook asks of the tray; can fail one chosen step.
class RecordingTray : public TrayHost {
 public:
  // Only steps that succeeded are listed, so the length tells how far set-up got.
  std::vector<std::string> steps;
  std::optional<std::string> fail_step;  // e.g. "item tray_quick_redact", "menu", "icon"
  std::function<void(std::string_view)> on_menu_event;

  Status add_item(std::string_view id, std::string_view label) override {
    return record("item " + std::string(id), " " + std::string(label));
  }
  Status add_separator() override { return record("separator", ""); }
  Status build_menu() override { return record("menu", ""); }
  Status build_icon(std::string_view tooltip, std::function<void(std::string_view)> handler) override {
    // Stored before the step can fail, and called by the tests as if the user had chosen a menu
    // entry.
    on_menu_event = std::move(handler);
    return record("icon", " " + std::string(tooltip));
  }

 private:
  Status record(const std::string& step, const std::string& detail) {
    // Compared without the detail, so a test names "icon" and need not know the tooltip. A failed
    // step is not recorded.
    if (fail_step == step) return Error("cannot make " + step);
    steps.push_back(step + detail);
    return Status::Ok();
  }
};

void write_settings(const testing::ScopedDataRoot& root, const std::string& json) {
  testing::write_test_file(root.root() / "settings.json", json);
}

TEST(SetupTray, BuildsTheMenuThenRegistersTheConfiguredShortcut) {
  testing::ScopedDataRoot root;  // no settings file: the defaults apply
  FakePlatform fake;
  RecordingTray tray;
  ASSERT_TRUE(setup_tray(tray, fake.platform()).ok());
  EXPECT_EQ(tray.steps, (std::vector<std::string>{"item tray_show 打开主窗口", "item tray_quick_redact 剪贴板速脱",
                                                  "item tray_quick_restore 剪贴板速还", "separator",
                                                  "item tray_quit 退出", "menu", "icon 岑昕文档脱敏专家"}));
  EXPECT_EQ(fake.registered_shortcut(), "Alt+Shift+R");

  // The tray's handler is wired to the menu logic.
  ASSERT_TRUE(tray.on_menu_event);
  tray.on_menu_event("tray_quick_restore");
  ASSERT_EQ(fake.events().size(), 1u);
  // The inner quotes belong to the payload, which is JSON and not bare text.
  EXPECT_EQ(fake.events()[0].payload, "\"restore\"");
}

// Start-up clears what saves of a killed run left in the data folder.
TEST(SetupTray, RemovesStaleTemporaryFilesOfSaves) {
  testing::ScopedDataRoot root;
  const auto left = root.root() / ".settings.0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  testing::write_test_file(left, "{\"strictOfflineMode\":");
  // Set back two hours, since a file written just now would not look stale.
  std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  FakePlatform fake;
  RecordingTray tray;
  ASSERT_TRUE(setup_tray(tray, fake.platform()).ok());
  EXPECT_FALSE(std::filesystem::exists(left));
}

// A missing or unreadable file falls back to the default shortcut. Switching it off, leaving it
// blank or giving one without a key registers nothing, and set-up still succeeds. Blanks around a
// valid shortcut are trimmed.
TEST(SetupTray, ShortcutSettings) {
  struct Case {
    const char* settings;  // null: no file
    std::optional<std::string> registered;
  } cases[] = {
      {nullptr, "Alt+Shift+R"},
      {"{ not json", "Alt+Shift+R"},
      {R"({"globalShortcutEnabled": false})", std::nullopt},
      {R"({"globalShortcut": "   "})", std::nullopt},
      {R"({"globalShortcut": "  Alt+Shift+R \t"})", "Alt+Shift+R"},
      {R"({"globalShortcut": "Ctrl+Alt+K"})", "Ctrl+Alt+K"},
      {R"({"globalShortcut": "Alt+Shift+"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "(no file)");
    testing::ScopedDataRoot root;
    if (c.settings) write_settings(root, c.settings);
    FakePlatform fake;
    RecordingTray tray;
    ASSERT_TRUE(setup_tray(tray, fake.platform()).ok());
    EXPECT_EQ(fake.registered_shortcut(), c.registered);
    // The old registration is always dropped first.
    ASSERT_FALSE(fake.calls().empty());
    EXPECT_EQ(fake.calls().front(), "unregister_all_shortcuts");
  }
}

// The step counts follow from the build order: show, redact, restore, separator, quit, menu, icon.
// A failing separator leaves the three entries before it, a failing menu five steps and a failing
// icon six. The shortcut is registered only if set-up succeeds, and that includes running without
// an icon, so the shortcut still works then.
TEST(SetupTray, MenuFailureStopsStartUpButAMissingIconDoesNot) {
  struct Case {
    const char* fail;
    bool ok;
    size_t steps;
  } cases[] = {
      {"item tray_quick_redact", false, 1},
      {"separator", false, 3},
      {"menu", false, 5},
      {"icon", true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    testing::ScopedDataRoot root;
    FakePlatform fake;
    RecordingTray tray;
    tray.fail_step = c.fail;
    Status s = setup_tray(tray, fake.platform());
    EXPECT_EQ(s.ok(), c.ok);
    if (!s.ok()) {
      EXPECT_EQ(s.error(), std::string("cannot make ") + c.fail);
    }
    EXPECT_EQ(tray.steps.size(), c.steps);
    EXPECT_EQ(fake.registered_shortcut().has_value(), c.ok);
  }
}

// Ids must match exactly: a trailing blank or capitals do nothing. The two quick actions show the
// window and send one event each, and quitting is the only entry that sets an exit code.
TEST(TrayMenuEvent, EachItem) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
    const char* payload;  // null: no event
  } cases[] = {
      {"tray_show", {"show_main_window"}, nullptr},
      {"tray_quick_redact", {"show_main_window"}, "\"redact\""},
      {"tray_quick_restore", {"show_main_window"}, "\"restore\""},
      {"tray_quit", {"exit 0"}, nullptr},
      {"tray_show ", {}, nullptr},
      {"TRAY_QUIT", {}, nullptr},
      {"", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("id '") + c.id + "'");
    FakePlatform fake;
    on_tray_menu_event(fake.platform(), c.id);
    EXPECT_EQ(fake.calls(), c.calls);
    if (c.payload) {
      ASSERT_EQ(fake.events().size(), 1u);
      EXPECT_EQ(fake.events()[0].name, "quick-clipboard-action");
      EXPECT_EQ(fake.events()[0].payload, c.payload);
    } else {
      EXPECT_TRUE(fake.events().empty());
    }
    EXPECT_EQ(fake.exit_code().has_value(), std::string(c.id) == "tray_quit");
  }
}

TEST(GlobalShortcut, PressSendsOneRedactReleaseNothing) {
  testing::ScopedDataRoot root;
  FakePlatform fake;
  RecordingTray tray;
  ASSERT_TRUE(setup_tray(tray, fake.platform()).ok());
  // False stands for the release of the keys, which must not trigger a second action after the
  // press.
  fake.press_shortcut(false);
  EXPECT_TRUE(fake.events().empty());
  fake.press_shortcut(true);
  ASSERT_EQ(fake.events().size(), 1u);
  EXPECT_EQ(fake.events()[0].payload, "\"redact\"");
  EXPECT_EQ(fake.calls().back(), "show_main_window");

  // The same rule again on the function itself, with a fresh platform so that no set-up calls are
  // in the list.
  FakePlatform direct;
  on_global_shortcut(direct.platform(), false);
  EXPECT_TRUE(direct.events().empty());
  on_global_shortcut(direct.platform(), true);
  EXPECT_EQ(direct.calls(), std::vector<std::string>{"show_main_window"});
  EXPECT_EQ(direct.events().size(), 1u);
}

// Modifiers are recognised in any case and a letter key is written as a capital. Some keys change
// their name, as Space to "space" and PageDown to "Page_Down". A missing key, a repeated or
// unknown modifier, inner blanks and function keys such as F0 or F25 give no result.
TEST(KeybinderAccelerator, Translation) {
  struct Case {
    const char* in;
    const char* out;  // null: does not parse
  } cases[] = {
      {"Alt+Shift+R", "<Alt><Shift>R"},
      {"alt+shift+r", "<Alt><Shift>R"},
      {"Ctrl+Alt+K", "<Control><Alt>K"},
      {"CommandOrControl+Shift+9", "<Control><Shift>9"},
      {"Super+F12", "<Super>F12"},
      {"Shift+Space", "<Shift>space"},
      {"F5", "F5"},
      {"Alt+PageDown", "<Alt>Page_Down"},
      {"Alt+Shift+", nullptr},
      {"Alt+Alt+R", nullptr},
      {"Hyper+R", nullptr},
      {"Alt+F25", nullptr},
      {"Alt+F0", nullptr},
      {"Alt+RR", nullptr},
      {"", nullptr},
      {"Alt + R", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<std::string> got = to_keybinder_accelerator(c.in);
    if (c.out) {
      EXPECT_EQ(got, c.out);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST(CommandWorker, RunsJobsInArrivalOrderOffTheCallersThread) {
  // A plain vector is enough: the jobs run one after another, and it is read only after the
  // worker's block has ended. It is declared outside that block because the jobs refer to it.
  std::vector<int> seen;
  std::atomic<bool> on_caller{false};
  const std::thread::id caller = std::this_thread::get_id();
  {
    CommandWorker worker;
    for (int i = 0; i < 200; ++i) {
      // The index is captured by value because the loop moves on before the job runs; a reference
      // would make the numbers wrong.
      ASSERT_TRUE(worker.post([&, i] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        seen.push_back(i);
      }));
    }
    while (worker.busy()) std::this_thread::yield();
  }
  // Reaching 200 depends on waiting until the worker is no longer busy, because stopping it drops
  // jobs still in the queue.
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(on_caller);
}

TEST(CommandWorker, StopDropsQueuedJobsAndRefusesNewOnes) {
  // Both flags are declared before the worker, so they outlive it and the jobs that refer to them.
  std::atomic<int> ran{0};
  std::atomic<bool> release{false};
  CommandWorker worker;
  // Holds the worker until released, so the second job is still waiting in the queue when stop is
  // called.
  ASSERT_TRUE(worker.post([&] {
    while (!release) std::this_thread::yield();
    ++ran;
  }));
  ASSERT_TRUE(worker.post([&] { ++ran; }));
  // Must return while the first job is still spinning, since that job is released only afterwards;
  // a stop that waited for it would hang the test.
  worker.stop();
  EXPECT_FALSE(worker.post([&] { ++ran; }));
  release = true;
  while (worker.busy()) std::this_thread::yield();
  // One if the first job had already begun when stop came, zero if it was still queued. The second
  // job must not run in either case.
  EXPECT_LE(ran.load(), 1);
}

}  // namespace
}  // namespace tr::shell
