/*
 * Turns tray clicks, global shortcut presses and configured shortcut text into calls on the
 * platform services. setup_tray runs once the host exists: it fills and builds the menu, hooks the
 * icon's clicks to on_tray_menu_event, clears leftovers, then loads the settings and applies the
 * shortcut. Tray clicks and the shortcut meet in emit_quick_clipboard_action, which takes the mode
 * as text. The accelerator parser and the navigation-key test depend on their arguments alone.
 */
#include "lib/shell_logic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include <gdk/gdkkeysyms.h>

#include "commands/settings_store.h"
#include "commands/shell_actions.h"
#include "updater/update_install.h"

namespace tr::shell {
namespace {

// Takes each character as unsigned char because std::tolower is undefined for negative values,
// which UTF-8 bytes can be where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Aliases collapse to one token, which lets the caller spot a modifier given twice under different
// names.
std::optional<std::string> modifier_of(std::string_view word) {
  const std::string w = lower(word);
  if (w == "ctrl" || w == "control" || w == "cmdorctrl" || w == "commandorcontrol") return "<Control>";
  if (w == "alt" || w == "option") return "<Alt>";
  if (w == "shift") return "<Shift>";
  if (w == "super" || w == "meta" || w == "cmd" || w == "command") return "<Super>";
  return std::nullopt;
}

std::optional<std::string> key_of(std::string_view word) {
  if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))));
  }
  const std::string w = lower(word);
  // The three-character limit keeps std::stoi within range. A lone "f" has already returned as the
  // letter F.
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f' &&
      std::all_of(w.begin() + 1, w.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(w.substr(1));
    // "f12" gives "F12"; "f0", "f05" and "f25" are refused.
    if (n >= 1 && n <= 24 && w[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  // The plus key has to be spelled out, since '+' itself separates the parts.
  static const std::pair<const char*, const char*> kNamed[] = {
      {"space", "space"},     {"enter", "Return"},  {"return", "Return"},  {"tab", "Tab"},
      {"escape", "Escape"},   {"esc", "Escape"},    {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},   {"home", "Home"},     {"end", "End"},        {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},      {"down", "Down"},      {"left", "Left"},
      {"right", "Right"},     {"plus", "plus"},     {"minus", "minus"},
  };
  for (const auto& [name, keysym] : kNamed) {
    if (w == name) return std::string(keysym);
  }
  return std::nullopt;
}

}  // namespace

// Splits at every '+', then reads all parts but the last as modifiers, kept in the order given.
// Spaces are not trimmed, and an empty part fails: "Ctrl++" splits into "Ctrl", "" and "", and the
// middle one is no modifier. A key alone is accepted, so "F5" gives "F5".
std::optional<std::string> to_keybinder_accelerator(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = accelerator.find('+', start);
    parts.push_back(accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::optional<std::string> m = modifier_of(parts[i]);
    // "Ctrl+Control+A" stops here, because the second word maps to a "<Control>" already in the
    // output.
    if (!m || out.find(*m) != std::string::npos) return std::nullopt;
    out += *m;
  }
  std::optional<std::string> key = key_of(parts.back());
  if (!key) return std::nullopt;
  return out + *key;
}

// A failed item or menu returns at once, so the clean-up and the shortcut registration below are
// skipped too.
Status setup_tray(TrayHost& tray, const platform::Platform& p) {
  for (const TrayMenuItem& item : kTrayMenu) {
    Status s = item.id.empty() ? tray.add_separator() : tray.add_item(item.id, item.label);
    if (!s.ok()) return s;
  }
  TR_RETURN_IF_ERROR(tray.build_menu());
  // Clicks arrive after this function has returned, so the callback holds its own copy instead of
  // a reference to p.
  platform::Platform services = p;
  // Without an icon the program still runs: the tray is a convenience.
  (void)tray.build_icon(kTrayTooltip, [services](std::string_view id) { on_tray_menu_event(services, id); });

  (void)commands::remove_stale_save_files();
  // The error_code overload does not throw; with no temporary folder the clean-up is skipped and
  // start-up goes on.
  std::error_code temp_ec;
  std::filesystem::path temp_root = std::filesystem::temp_directory_path(temp_ec);
  if (!temp_ec) (void)updater::remove_leftover_installer_folders(temp_root);
  model::AppSettings settings = commands::load_settings_or_default();
  commands::apply_global_shortcut(p, settings.global_shortcut_enabled, settings.global_shortcut);
  return Status::Ok();
}

// The ids must match those in kTrayMenu; one changed only there would make its item do nothing.
void on_tray_menu_event(const platform::Platform& p, std::string_view id) {
  if (id == "tray_quick_redact") {
    commands::emit_quick_clipboard_action(p, "redact");
  } else if (id == "tray_quick_restore") {
    commands::emit_quick_clipboard_action(p, "restore");
  } else if (id == "tray_show") {
    p.window->show_main_window();
  } else if (id == "tray_quit") {
    p.process->exit(0);
  }
}

bool is_page_navigation_key(unsigned keyval, bool ctrl, bool alt) {
  switch (keyval) {
    case GDK_KEY_F5:
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
      return true;
    case GDK_KEY_r:
    // Shift or Caps Lock changes the key value from r to R, so both are listed. Without Ctrl they
    // stay ordinary typing.
    case GDK_KEY_R:
      return ctrl;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
      return alt;
    default:
      return false;
  }
}

void on_global_shortcut(const platform::Platform& p, bool pressed) {
  // Acting on the press alone sends one action per press and release pair.
  if (pressed) commands::emit_quick_clipboard_action(p, "redact");
}

}  // namespace tr::shell
