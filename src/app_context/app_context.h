// The fixed configuration the desktop shell is built from: identity, the one
// window "main", the content security policy, where the page comes from, the
// update service's settings, the embedded page assets, the default window
// icon, the package information and the page's permissions.
//
// Built once at start on a thread of its own (see lib/run_app.cc), immutable
// afterwards; nothing in it is read from a configuration file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_context/embedded_assets.h"
#include "app_context/permissions.h"
#include "base/result.h"
#include "updater/update_check.h"

namespace tr::app_context {

inline constexpr char kProductName[] = "岑昕文档脱敏专家";
inline constexpr char kAppVersion[] = "0.3.0";
inline constexpr char kIdentifier[] = "com.tarnel.redaction";
inline constexpr char kMainWindowLabel[] = "main";
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct SemanticVersion {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without the leading "-"
  std::string build;        // without the leading "+"
  std::string to_string() const;
};

// "major.minor.patch[-pre][+build]", numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowConfig {
  std::string label = kMainWindowLabel;
  std::string page = "index.html";
  bool create_at_start = true;
  std::string title = kProductName;
  double width = 1320, height = 840;
  double min_width = 1060, min_height = 680;
  std::optional<std::pair<double, double>> max_size;  // none
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focused = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool decorations = true, shadow = true, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool file_drop = true;            // files dropped reach the page as the shell's events
  bool https_scheme = false;
  bool zoom_hotkeys = false;
  bool browser_accelerator_keys = true;
  bool incognito = false;
};

struct SecurityConfig {
  std::string csp = kContentSecurityPolicy;
  bool add_script_hashes = true;    // the shell's amendment of the policy for HTML documents
  bool freeze_prototype = false;
  bool asset_protocol = false;
};

struct BuildConfig {
  std::string frontend_dist = "../dist";
  std::string dev_url = "http://localhost:1420/";
};

struct PackageInfo {
  std::string name = kProductName;
  SemanticVersion version;
  std::string authors = "Tarnel";
  std::string description = "岑昕文档脱敏专家 - 跨平台本地离线文档脱敏与无损还原桌面软件";
  std::string package_name = "tarnel-redaction";
};

// An encoded image (PNG) the shell decodes for the window and tray icon.
struct WindowIcon {
  std::string png;
};

struct AppContext {
  std::string product_name = kProductName;
  std::string version_text = kAppVersion;
  std::string identifier = kIdentifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> icon_files;
  // Service key -> its settings as compact JSON text ("updater" only).
  std::vector<std::pair<std::string, std::string>> service_settings;
  const EmbeddedAssets* assets = nullptr;
  std::optional<WindowIcon> default_window_icon;
  PackageInfo package;
  PermissionCatalogue permissions;
  AccessList access;

  const WindowConfig* window(std::string_view label) const;
};

// The settings of the update service ("updater"), as compact JSON text.
std::string_view updater_settings_json();

// What the program's update service is built from: those settings and the
// package version. Requests are https only.
updater::UpdateConfig program_update_config();

// Builds the context around `assets` (which must outlive it). Fails only when
// one of the fixed texts that are parsed does not parse.
Result<AppContext> build_app_context(const EmbeddedAssets& assets);

// The context of the program: build_app_context(embedded_page_assets()).
Result<AppContext> get_app_context();

}  // namespace tr::app_context
