// A recording stand-in for every platform service, for tests and the
// command-line invoke tool. Everything is kept in memory: events sent, the
// clipboard's text, file-manager requests, window and process calls and the
// registered shortcut.
//
// Thread-safety: every member may be called from any thread (task commands
// emit events from runtime threads).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tr::platform {

class FakePlatform {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The service set to hand to the dispatcher. Pointers stay valid for the
  // life of this object.
  Platform platform();

  // Replaces single services, for example the Linux known folders in the
  // invoke tool. The replacement must outlive this object.
  void use_known_folders(KnownFolders* folders);
  void use_file_manager(FileManager* files);

  // Events in the order they were emitted.
  std::vector<Event> events() const;
  // Called for each event as it is emitted (after it is recorded), on the
  // emitting thread.
  void set_event_listener(std::function<void(const Event&)> listener);

  // Every other call, in order, as one line each:
  //   "reveal {path}", "open_folder {path}", "show_main_window", "exit {code}",
  //   "unregister_all_shortcuts", "register_shortcut {accelerator}",
  //   "clipboard_read", "clipboard_write".
  std::vector<std::string> calls() const;

  // The clipboard's text; nullopt is an empty clipboard (reading fails).
  void set_clipboard_text(std::optional<std::string> text);
  std::optional<std::string> clipboard_text() const;
  // Makes the next clipboard reads and writes fail with `error`.
  void fail_clipboard(std::optional<std::string> error);

  // Makes reveal() and open_folder() fail with `error` (a system text).
  void fail_file_manager(std::optional<std::string> error);

  void set_documents_dir(std::optional<std::filesystem::path> dir);
  void set_profile_dir(std::optional<std::filesystem::path> dir);

  // The code passed to ProcessControl::exit, when it was called.
  std::optional<int> exit_code() const;
  // The accelerator registered last and not unregistered since.
  std::optional<std::string> registered_shortcut() const;
  // Presses (true) or releases (false) the registered shortcut.
  void press_shortcut(bool pressed);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The accelerator check of the fake shortcut service: modifiers (Ctrl,
// Control, Alt, Shift, Super, Meta, CmdOrCtrl, CommandOrControl) and one key
// (a letter, a digit, F1..F24 or a named key), joined by "+", any letter
// case. Exposed for tests.
bool fake_accelerator_parses(std::string_view accelerator);

}  // namespace tr::platform
