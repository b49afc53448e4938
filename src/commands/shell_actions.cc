/*
 * Sends the quick clipboard action to the main window and binds the global shortcut to it.
 */
#include "commands/shell_actions.h"

#include <string>

#include "commands/export_paths.h"
#include "model/json.h"

namespace tr::commands {

void emit_quick_clipboard_action(const platform::Platform& p, std::string_view action) {
  p.window->show_main_window();
  std::string payload;
  model::append_json_string(payload, action);
  p.events->emit(kQuickClipboardActionEvent, payload);
}

void apply_global_shortcut(const platform::Platform& p, bool enabled, std::string_view shortcut) {
  p.shortcuts->unregister_all();
  if (!enabled) return;
  std::string_view trimmed = trim_unicode_white_space(shortcut);
  if (trimmed.empty()) return;
  // The handler runs after this call has returned, so it holds its own copy of the Platform
  // instead of the reference `p`. Key releases are ignored.
  platform::Platform services = p;
  p.shortcuts->register_shortcut(trimmed, [services](bool pressed) {
    if (pressed) emit_quick_clipboard_action(services, "redact");
  });
}

}  // namespace tr::commands
