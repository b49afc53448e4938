// The platform services the program calls: events to the page, the clipboard,
// the file manager, known folders, the main window, process control and the
// global shortcut. Every call from the command layer or the shell logic goes
// through these interfaces; the GTK implementations live in src/lib, the
// recording fakes in platform/fake_platform.h.
//
// Threading: implementations marshal to the GUI thread themselves where the
// toolkit needs it; callers may call from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tr::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends event `name` with the compact JSON `payload_json` to the page. Never fails.
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; an empty clipboard gives an error text of the platform.
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(std::string_view text) = 0;
};

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Shows `path` selected in a file manager (or opens its folder). Never opens
  // or runs the file itself, never goes through a shell. Succeeds once the
  // file manager has been asked; what it does afterwards is not seen. The
  // error is the system's text (os_error_text); callers frame it.
  virtual Status reveal(const std::filesystem::path& path) = 0;
  // Opens the folder `dir` in a file manager. Error as for reveal().
  virtual Status open_folder(const std::filesystem::path& dir) = 0;
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The user's Documents folder, when the platform knows one.
  virtual std::optional<std::filesystem::path> documents_dir() = 0;
  // The user's profile (home) folder, when the platform knows one.
  virtual std::optional<std::filesystem::path> profile_dir() = 0;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Shows, unminimises and focuses window "main" when it exists; results are ignored.
  virtual void show_main_window() = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual void unregister_all() = 0;
  // Registers `accelerator` (for example "Alt+Shift+R"); false when it does not
  // parse or cannot be registered. `on_key` gets true on press, false on release.
  virtual bool register_shortcut(std::string_view accelerator, std::function<void(bool pressed)> on_key) = 0;
};

// The set of services handed to the dispatcher and the shell logic. Pointers
// are never null; they outlive every user.
struct Platform {
  EventSink* events;
  Clipboard* clipboard;
  FileManager* files;
  KnownFolders* folders;
  WindowControl* window;
  ProcessControl* process;
  GlobalShortcuts* shortcuts;
};

}  // namespace tr::platform
