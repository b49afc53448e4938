/*
 * Builds a catalogue of named permissions, flattens the default sets of the granted manifests into
 * a table of allowed commands, and checks command keys against that table. Permission ids keep
 * their hyphens, while the commands inside them use underscores. The flattened table is keyed by
 * "plugin:", the short manifest name, "|" and the command, and the check looks up exactly that
 * text, so both sides must keep the same form. The catalogue has to be complete before it is
 * resolved, because a reference that finds nothing is skipped without an error.
 */
#include "app_context/permissions.h"

#include <initializer_list>

namespace tr::app_context {
namespace {

using Names = std::initializer_list<const char*>;

std::string hyphens_to_underscores(std::string s) {
  for (char& c : s) {
    if (c == '-') c = '_';
  }
  return s;
}

// One allow and one deny permission per command (named with hyphens).
PermissionManifest manifest_of(Names commands, Names default_set) {
  PermissionManifest m;
  for (const char* c : commands) {
    // Only the command is converted, not the id: "is-enabled" gives the permission
    // "allow-is-enabled", which allows "is_enabled".
    std::string command = hyphens_to_underscores(c);
    m.permissions["allow-" + std::string(c)] = Permission{"allow-" + std::string(c), {command}, {}};
    m.permissions["deny-" + std::string(c)] = Permission{"deny-" + std::string(c), {}, {command}};
  }
  // Entries are stored as given and not checked here. Each must be a full permission id such as
  // "allow-exit" or a reference such as "core:menu:default"; a bare command name would match
  // nothing when the set is resolved.
  for (const char* d : default_set) m.default_set.emplace_back(d);
  return m;
}

// Default sets that allow every command of the manifest, in the listed order.
std::vector<std::string> allow_all(Names commands) {
  std::vector<std::string> out;
  for (const char* c : commands) out.push_back("allow-" + std::string(c));
  return out;
}

// At namespace scope the array behind such a list lasts as long as the program, so the list can be
// passed by value without copying the names.
constexpr Names kMenuCommands = {
    "new", "append", "prepend", "insert", "remove", "remove-at", "items", "get", "popup",
    "create-default", "set-as-app-menu", "set-as-window-menu", "text", "set-text", "is-enabled",
    "set-enabled", "set-accelerator", "set-as-windows-menu-for-nsapp", "set-as-help-menu-for-nsapp",
    "is-checked", "set-checked", "set-icon"};
constexpr Names kPathCommands = {"resolve-directory", "resolve-external-bin", "resolve", "normalize", "join",
                                 "dirname", "extname", "basename", "is-absolute"};
constexpr Names kTrayCommands = {
    "new", "get-by-id", "remove-by-id", "set-icon", "set-menu", "set-tooltip", "set-title", "set-visible",
    "set-temp-dir-path", "set-icon-templated", "set-native-icon", "set-show-menu-on-left-click",
    "set-show-menu-on-right-click", "show-menu", "set-icon-as-template", "set-icon-with-as-template"};
// These names make up the whole default set of "core:window", so adding one here grants that
// command to the page.
constexpr Names kWindowDefault = {
    "get-all-windows", "scale-factor", "inner-position", "outer-position", "inner-size", "outer-size",
    "is-fullscreen", "is-minimized", "is-maximized", "is-focused", "is-decorated", "is-resizable",
    "is-maximizable", "is-minimizable", "is-closable", "is-visible", "is-enabled", "title",
    "current-monitor", "primary-monitor", "monitor-from-point", "available-monitors", "cursor-position",
    "theme", "is-always-on-top", "activity-name", "scene-identifier", "internal-toggle-maximize"};
// Window commands that get permissions in the catalogue but stay out of the default set. "close"
// is one, so "plugin:window|close" does not reach the resolved table.
constexpr Names kWindowOthers = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request-user-attention",
    "set-always-on-bottom", "set-always-on-top", "set-background-color", "set-badge-count",
    "set-badge-label", "set-closable", "set-content-protected", "set-cursor-grab", "set-cursor-icon",
    "set-cursor-position", "set-cursor-visible", "set-decorations", "set-effects", "set-enabled",
    "set-focus", "set-focusable", "set-fullscreen", "set-fullscreen-on-monitor", "set-icon",
    "set-ignore-cursor-events", "set-max-size", "set-maximizable", "set-min-size", "set-minimizable",
    "set-overlay-icon", "set-position", "set-progress-bar", "set-resizable", "set-shadow",
    "set-simple-fullscreen", "set-size", "set-size-constraints", "set-skip-taskbar", "set-theme",
    "set-title", "set-title-bar-style", "set-visible-on-all-workspaces", "show", "start-dragging",
    "start-resize-dragging", "toggle-maximize", "unmaximize", "unminimize"};

// The service short name used in command keys: the manifest key without "core:".
std::string short_name(const std::string& manifest_key) {
  // The colon is part of the prefix: "core:window" becomes "window", while "core" and "dialog" are
  // returned unchanged.
  constexpr std::string_view kCore = "core:";
  if (manifest_key.compare(0, kCore.size(), kCore) == 0) return manifest_key.substr(kCore.size());
  return manifest_key;
}

// Adds the commands allowed by set `set_ref` ("manifest:default" or a manifest
// key meaning its default set) to `out`.
void collect_default_set(const PermissionCatalogue& catalogue, const std::string& manifest_key,
                         AccessList& out, int depth) {
  auto it = catalogue.find(manifest_key);
  // Depth starts at 0 and grows by one for each nested set, so five levels are followed and sets
  // that refer to each other in a circle still come to an end. The catalogue built below needs
  // two: "core" at 0 and "core:window" at 1.
  if (it == catalogue.end() || depth > 4) return;
  for (const std::string& id : it->second.default_set) {
    auto perm = it->second.permissions.find(id);
    if (perm != it->second.permissions.end()) {
      for (const std::string& command : perm->second.allow) {
        // Assigns a list with one default grant instead of appending, so a command reached twice
        // still has a single grant. In "core:window", "allow-is-visible" produces the key
        // "plugin:window|is_visible".
        out.allowed["plugin:" + short_name(manifest_key) + "|" + command] = {CommandGrant{}};
      }
      continue;
    }
    // A set of another manifest: "core:window:default".
    constexpr std::string_view kDefaultSuffix = ":default";
    // The strict size comparison rules out a bare ":default", which would name no manifest.
    // "core:window:default" has 19 characters; dropping the 8 of the suffix leaves the key
    // "core:window". An id that is neither a permission nor such a reference adds nothing.
    if (id.size() > kDefaultSuffix.size() && id.compare(id.size() - kDefaultSuffix.size(), kDefaultSuffix.size(),
                                                        kDefaultSuffix) == 0) {
      collect_default_set(catalogue, id.substr(0, id.size() - kDefaultSuffix.size()), out, depth + 1);
    }
  }
}

}  // namespace

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue c;
  c["clipboard-manager"] = manifest_of(
      {"clear", "read-image", "read-text", "write-html", "write-image", "write-secret", "write-text"}, {});
  // Has no commands of its own. Its default set only points at the manifests below, and each name
  // before ":default" must equal a catalogue key or that whole group is lost.
  c["core"] = manifest_of({}, {"core:path:default", "core:event:default", "core:window:default",
                               "core:webview:default", "core:app:default", "core:image:default",
                               "core:resources:default", "core:menu:default", "core:tray:default"});
  c["core:app"] = manifest_of(
      {"app-hide", "app-show", "bundle-type", "default-window-icon", "exit", "fetch-data-store-identifiers",
       "fetch-profile-identifiers", "identifier", "name", "register-listener", "remove-data-store",
       "remove-listener", "remove-profile", "set-app-theme", "set-dock-visibility", "supports-multiple-windows",
       "shell-version", "version"},
      {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
       "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"});
  c["core:event"] = manifest_of({"emit", "emit-to", "listen", "unlisten"},
                                {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
  c["core:image"] = manifest_of({"from-bytes", "from-path", "new", "rgba", "size"},
                                {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
  c["core:menu"] = manifest_of(kMenuCommands, {});
  // Set in a second step because allow_all returns a vector of finished ids, which manifest_of
  // cannot take as its list.
  c["core:menu"].default_set = allow_all(kMenuCommands);
  c["core:path"] = manifest_of(kPathCommands, {});
  c["core:path"].default_set = allow_all(kPathCommands);
  c["core:resources"] = manifest_of({"close"}, {"allow-close"});
  c["core:tray"] = manifest_of(kTrayCommands, {});
  c["core:tray"].default_set = allow_all(kTrayCommands);
  c["core:webview"] = manifest_of(
      {"clear-all-browsing-data", "create-webview", "create-webview-window", "get-all-webviews",
       "internal-toggle-devtools", "print", "reparent", "set-webview-auto-resize", "set-webview-background-color",
       "set-webview-focus", "set-webview-position", "set-webview-size", "set-webview-zoom", "webview-close",
       "webview-hide", "webview-position", "webview-show", "webview-size"},
      {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"});
  PermissionManifest window = manifest_of(kWindowDefault, {});
  PermissionManifest window_rest = manifest_of(kWindowOthers, {});
  // Moves over the permissions whose ids are not already present; the default set is not part of
  // the merge. It must happen before window is moved into the catalogue.
  window.permissions.merge(window_rest.permissions);
  window.default_set = allow_all(kWindowDefault);
  c["core:window"] = std::move(window);

  // The dialog service's ask and confirm boxes are both its "message" command.
  PermissionManifest dialog = manifest_of({"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
  // Added by hand because manifest_of would derive the commands "ask" and "confirm" from these
  // names. The ids differ, but the command they allow or deny is "message".
  for (const char* alias : {"ask", "confirm"}) {
    dialog.permissions["allow-" + std::string(alias)] = Permission{"allow-" + std::string(alias), {"message"}, {}};
    dialog.permissions["deny-" + std::string(alias)] = Permission{"deny-" + std::string(alias), {}, {"message"}};
  }
  c["dialog"] = std::move(dialog);

  c["global-shortcut"] = manifest_of({"is-registered", "register", "register-all", "unregister", "unregister-all"}, {});
  c["process"] = manifest_of({"exit", "restart"}, {"allow-exit", "allow-restart"});
  c["updater"] = manifest_of({"check", "download", "download-and-install", "install"},
                             {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
  return c;
}

AccessList resolve_access_list(const PermissionCatalogue& catalogue) {
  AccessList out;
  // Naming a manifest here grants its default set, not all of its commands. "clipboard-manager"
  // and "global-shortcut" are not named and have empty default sets, so adding them here alone
  // would still grant nothing.
  for (const char* granted : {"core", "dialog", "process", "updater"}) {
    collect_default_set(catalogue, granted, out, 0);
  }
  return out;
}

Status check_page_command(const AccessList& access, std::string_view command_key, std::string_view window_label,
                          bool local_content) {
  constexpr std::string_view kPlugin = "plugin:";
  // The table governs only keys with this prefix; another key is accepted whatever the window or
  // content. A key shorter than the prefix is simply unequal, since substr stops at its end.
  if (command_key.substr(0, kPlugin.size()) != kPlugin) return Status::Ok();
  auto it = access.allowed.find(std::string(command_key));
  if (it != access.allowed.end()) {
    for (const CommandGrant& grant : it->second) {
      // One grant must satisfy both conditions: local content if it asks for that, and an exact
      // match of the window label. A grant that lists no windows therefore admits none. An unknown
      // command, a wrong window and non-local content all end in the same error.
      if (grant.local && !local_content) continue;
      for (const std::string& w : grant.windows) {
        if (w == window_label) return Status::Ok();
      }
    }
  }
  return Error("Command " + std::string(command_key) + " not allowed by ACL");
}

}  // namespace tr::app_context
