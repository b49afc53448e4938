// The quick clipboard action and the global shortcut registration, shared by
// the shell's tray and setup hook and by cmd_save_settings.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace tr::commands {

inline constexpr std::string_view kQuickClipboardActionEvent = "quick-clipboard-action";

// Brings window "main" forward (show, unminimise, focus), then sends
// "quick-clipboard-action" with `action` ("redact" or "restore") as a JSON
// string. Reports nothing.
void emit_quick_clipboard_action(const platform::Platform& p, std::string_view action);

// Replaces the program's global shortcut: unregisters every shortcut, then,
// when `enabled` and the trimmed `shortcut` is not empty, registers it with a
// handler that sends the quick action "redact" on each press. Parse and
// registration failures are ignored; afterwards at most one shortcut is
// registered.
void apply_global_shortcut(const platform::Platform& p, bool enabled, std::string_view shortcut);

}  // namespace tr::commands
