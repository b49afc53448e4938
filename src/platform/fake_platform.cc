/*
 * Implements the platform interfaces in memory: requests are answered from stored fields, and
 * actions such as clipboard access or opening a folder are logged as text instead of reaching the
 * operating system. A caller sets up results through the setters, hands out the interface pointers
 * from platform(), then reads back events, calls and the exit code. One mutex guards all of this
 * state. Callbacks are copied under that lock and run after its release, so they may call back
 * into the object. The pointers lead into the Impl owned here, so they must not outlive it.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tr::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, and a plain char may be negative
  // for non-ASCII bytes, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_modifier(std::string_view part) {
  static const char* kMods[] = {"ctrl", "control", "alt", "shift", "super", "meta", "cmdorctrl",
                                "commandorcontrol", "command", "cmd", "option"};
  std::string l = lower(part);
  return std::any_of(std::begin(kMods), std::end(kMods), [&](const char* m) { return l == m; });
}

// A single character must be a letter or digit, so "f" alone is the letter key; only longer names
// reach the function-key and named-key tests.
bool is_key(std::string_view part) {
  if (part.size() == 1) return std::isalnum(static_cast<unsigned char>(part[0])) != 0;
  std::string l = lower(part);
  // The length limit keeps n to two digits. "F12" gives 1, then 1 * 10 + 2 = 12 and passes; "f0"
  // and "f25" fail the range. Returning early is harmless because no entry in kNamed has this
  // shape.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < l.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return false;
      n = n * 10 + (l[i] - '0');
    }
    return n >= 1 && n <= 24;
  }
  static const char* kNamed[] = {"space", "enter", "return", "tab", "escape", "esc", "backspace",
                                 "delete", "insert", "home", "end", "pageup", "pagedown", "up",
                                 "down", "left", "right"};
  return std::any_of(std::begin(kNamed), std::end(kNamed), [&](const char* k) { return l == k; });
}

}  // namespace

// The last part must be a key and those before it modifiers: "Ctrl+Shift+F5" passes, "F5" passes
// without modifiers, "Ctrl+" fails on its empty last part. Spaces are not trimmed, and repeated
// modifiers are accepted.
bool fake_accelerator_parses(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = accelerator.find('+', start);
    // Without a further '+', npos serves as the length and substr takes the rest, so even empty
    // input yields one (empty) part.
    parts.push_back(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty() || !is_key(parts.back())) return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!is_modifier(parts[i])) return false;
  }
  return true;
}

class FakePlatform::Impl : public EventSink,
                           public Clipboard,
                           public FileManager,
                           public KnownFolders,
                           public WindowControl,
                           public ProcessControl,
                           public GlobalShortcuts {
 public:
  // The event is stored before the listener runs, so a listener that calls events() already finds
  // it there. The mutex is not recursive; calling the listener under the lock would deadlock in
  // that case.
  void emit(std::string_view name, std::string_view payload_json) override {
    Event e{std::string(name), std::string(payload_json)};
    std::function<void(const Event&)> listener;
    {
      std::lock_guard<std::mutex> lock(mu);
      events.push_back(e);
      listener = event_listener;
    }
    if (listener) listener(e);
  }

  // The attempt is logged even when it fails. A set error wins over stored text, and an empty
  // string counts as text, unlike an unset clipboard.
  Result<std::string> read_text() override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("clipboard_read");
    if (clipboard_error) return Error(*clipboard_error);
    if (!clipboard) return Error("the clipboard holds no text");
    return *clipboard;
  }

  Status write_text(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("clipboard_write");
    // Returning before the assignment leaves the earlier text in place after a failed write.
    if (clipboard_error) return Error(*clipboard_error);
    clipboard = std::string(text);
    return Status::Ok();
  }

  Status reveal(const std::filesystem::path& path) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("reveal " + path.string());
    if (files_error) return Error(*files_error);
    return Status::Ok();
  }

  Status open_folder(const std::filesystem::path& dir) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("open_folder " + dir.string());
    if (files_error) return Error(*files_error);
    return Status::Ok();
  }

  std::optional<std::filesystem::path> documents_dir() override {
    std::lock_guard<std::mutex> lock(mu);
    return documents;
  }

  std::optional<std::filesystem::path> profile_dir() override {
    std::lock_guard<std::mutex> lock(mu);
    return profile;
  }

  void show_main_window() override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("show_main_window");
  }

  // Control returns to the caller, since the process is not ended; a later call overwrites the
  // stored code.
  void exit(int code) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("exit " + std::to_string(code));
    exit_code = code;
  }

  void unregister_all() override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("unregister_all_shortcuts");
    shortcut.reset();
    on_key = nullptr;
  }

  // There is one slot: a successful registration replaces the previous shortcut and handler, while
  // a refused accelerator is logged but leaves them as they were.
  bool register_shortcut(std::string_view accelerator, std::function<void(bool)> handler) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("register_shortcut " + std::string(accelerator));
    if (!fake_accelerator_parses(accelerator)) return false;
    shortcut = std::string(accelerator);
    on_key = std::move(handler);
    return true;
  }

  mutable std::mutex mu;
  std::vector<Event> events;
  std::function<void(const Event&)> event_listener;
  std::vector<std::string> calls;
  std::optional<std::string> clipboard;
  std::optional<std::string> clipboard_error;
  std::optional<std::string> files_error;
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> profile;
  std::optional<int> exit_code;
  std::optional<std::string> shortcut;
  std::function<void(bool)> on_key;
  // Neither override is owned, so it must stay alive while in use; null selects the Impl's own
  // implementation.
  KnownFolders* folders_override = nullptr;
  FileManager* files_override = nullptr;
};

FakePlatform::FakePlatform() : impl_(std::make_unique<Impl>()) {}
FakePlatform::~FakePlatform() = default;

// Overrides are consulted at the time of this call, so they need to be set beforehand to appear in
// the returned Platform.
Platform FakePlatform::platform() {
  Impl* i = impl_.get();
  std::lock_guard<std::mutex> lock(i->mu);
  return Platform{i,
                  i,
                  i->files_override != nullptr ? i->files_override : i,
                  i->folders_override != nullptr ? i->folders_override : i,
                  i,
                  i,
                  i};
}

void FakePlatform::use_known_folders(KnownFolders* folders) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->folders_override = folders;
}

void FakePlatform::use_file_manager(FileManager* files) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files_override = files;
}

std::vector<FakePlatform::Event> FakePlatform::events() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->events;
}

void FakePlatform::set_event_listener(std::function<void(const Event&)> listener) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->event_listener = std::move(listener);
}

std::vector<std::string> FakePlatform::calls() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->calls;
}

void FakePlatform::set_clipboard_text(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->clipboard = std::move(text);
}

// Reads the stored text directly, so it works while a clipboard error is set and adds nothing to
// the call log.
std::optional<std::string> FakePlatform::clipboard_text() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->clipboard;
}

// The error persists across reads and writes until nullopt is passed; the stored text is untouched
// meanwhile.
void FakePlatform::fail_clipboard(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->clipboard_error = std::move(error);
}

void FakePlatform::fail_file_manager(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files_error = std::move(error);
}

void FakePlatform::set_documents_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->documents = std::move(dir);
}

void FakePlatform::set_profile_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->profile = std::move(dir);
}

std::optional<int> FakePlatform::exit_code() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->exit_code;
}

std::optional<std::string> FakePlatform::registered_shortcut() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->shortcut;
}

// Runs the handler on the calling thread, or does nothing if none is registered. The copy lets a
// handler unregister or replace itself without destroying the function being executed.
void FakePlatform::press_shortcut(bool pressed) {
  std::function<void(bool)> handler;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    handler = impl_->on_key;
  }
  if (handler) handler(pressed);
}

}  // namespace tr::platform
