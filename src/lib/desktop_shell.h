// The desktop shell on GTK 3 + WebKitGTK: window "main" with the page served
// from memory on the program's own scheme, the page's command channel, events
// to the page, the tray (AppIndicator), the global shortcut (keybinder),
// native dialogs, file drag and drop, and the GTK implementations of the
// platform services.
//
// Threading: build(), run() and every GTK call happen on the main thread. The
// page's program commands ("cmd_…") are handed to the command handler on one
// worker thread, in arrival order; answers and events are carried back to the
// main thread. The platform services may be called from any thread.
//
// Safety: the page can reach nothing beyond the embedded assets: navigation
// to any other address is refused, and script messages are accepted only from
// the top frame of the program's own page (the channel script, which holds a
// per-run token, is injected there alone). Calls of the shell's own commands
// ("plugin:…") pass the page's access list first.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_context/app_context.h"
#include "base/result.h"
#include "lib/shell_logic.h"
#include "platform/platform.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tr::shell {

inline constexpr char kPageScheme[] = "tredaction";
inline constexpr char kPageOrigin[] = "tredaction://app";

// The answer to one program command: ok with compact JSON, or a refusal text.
struct PageReply {
  bool ok;
  std::string body;
};
using CommandHandler =
    std::function<void(std::string_view name, std::string_view args_json, std::function<void(PageReply)> reply)>;

// Posts `fn` to the GTK main loop; runs later even when called on the main thread.
void post_to_main(std::function<void()> fn);

class DesktopShell {
 public:
  // REQUIRES: gtk_init() has run on this (the main) thread.
  explicit DesktopShell(app_context::AppContext context);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // The GTK services (clipboard, window, process, shortcuts, events) with the
  // Linux file manager and known folders. Valid for the life of the shell.
  platform::Platform platform();

  // Installs the handler of the page's program commands. Before build().
  void set_command_handler(CommandHandler handler);

  // Creates window "main" and loads the page, then runs `setup` (the setup
  // hook) with the tray host. The hook's error is returned.
  Status build(const std::function<Status(TrayHost&)>& setup);

  // Runs the event loop until the program exits; returns the exit status.
  int run();

  // True while a page command runs or waits on the worker thread.
  bool commands_running() const;

  // For the start-up self-test only.
  WebKitWebView* web_view_for_testing();
  // Activates the tray menu item `id`; false when there is no such item.
  bool activate_tray_item_for_testing(std::string_view id);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tr::shell
