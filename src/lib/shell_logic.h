// The shell's own logic, written against the platform interfaces so that it
// runs unchanged on the GTK services and on the recording fake: the tray menu
// and its handler, the global shortcut's handler, the setup hook and the
// translation of the settings' shortcut text into keybinder's syntax.
//
// Nothing here keeps state: the tray, the menu and the registered shortcut live
// in the shell for the life of the program.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace tr::shell {

inline constexpr char kTrayTooltip[] = "岑昕文档脱敏专家";

struct TrayMenuItem {
  std::string_view id;     // empty for the separator
  std::string_view label;
};

// The tray menu in display order.
inline constexpr std::array<TrayMenuItem, 5> kTrayMenu = {{
    {"tray_show", "打开主窗口"},
    {"tray_quick_redact", "剪贴板速脱"},
    {"tray_quick_restore", "剪贴板速还"},
    {"", ""},
    {"tray_quit", "退出"},
}};

// The notification-area host: GTK + AppIndicator in the program, a recording
// stand-in in tests. Items are added in order, then the menu is built from
// them, then the icon.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Each step may fail with the toolkit's text.
  virtual Status add_item(std::string_view id, std::string_view label) = 0;
  virtual Status add_separator() = 0;
  // Builds the menu from the items added so far. Until then a failure
  // releases them.
  virtual Status build_menu() = 0;
  // Shows the icon with `tooltip`; `on_menu_event` gets the clicked item's id.
  virtual Status build_icon(std::string_view tooltip, std::function<void(std::string_view id)> on_menu_event) = 0;
};

// The setup hook: tray menu and icon (an icon that cannot be built is
// ignored), then the settings (defaults on any error) and the configured
// global shortcut. Fails only when a menu item or the menu cannot be made.
Status setup_tray(TrayHost& tray, const platform::Platform& p);

// "tray_show" brings window "main" forward; the quick items send the quick
// action; "tray_quit" exits with status 0; any other id is ignored.
void on_tray_menu_event(const platform::Platform& p, std::string_view id);

// A press sends the quick action "redact"; a release does nothing.
void on_global_shortcut(const platform::Platform& p, bool pressed);

// True for the keys that reload the page or move in its history: F5 with any
// modifiers, Ctrl+R and Ctrl+Shift+R, Alt+Left and Alt+Right, and the
// keyboard's own Reload, Refresh, Back and Forward keys. The session's
// mapping lives only in the page, so the window ignores them. `keyval` is a
// GDK key value; `ctrl` and `alt` say whether those modifiers are held.
bool is_page_navigation_key(unsigned keyval, bool ctrl, bool alt);

// "Alt+Shift+R" -> "<Alt><Shift>R". Modifiers (any letter case): Ctrl,
// Control, Alt, Option, Shift, Super, Meta, Cmd, Command, CmdOrCtrl,
// CommandOrControl; then exactly one key: a letter, a digit, F1..F24 or a
// named key (Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End,
// PageUp, PageDown, Up, Down, Left, Right, Plus, Minus). nullopt when it does
// not parse.
std::optional<std::string> to_keybinder_accelerator(std::string_view accelerator);

}  // namespace tr::shell
