// What the page may call of the shell's own commands and of its services.
//
// The catalogue lists, per service, one allow and one deny permission for each
// command and the service's default permission set; the access list is what
// the one capability (window "main", local content, the default sets of
// "core", "dialog", "process" and "updater") resolves to. Both are constant
// data built once with the application context.
//
// The program's own commands ("cmd_…") are not governed by the list; only keys
// of the form "plugin:<service>|<command>" are checked.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr::app_context {

struct Permission {
  std::string identifier;           // "allow-set-title"
  std::vector<std::string> allow;   // command names, e.g. "set_title"
  std::vector<std::string> deny;
};

struct PermissionManifest {
  // Identifiers of the default set: a permission of this manifest, or
  // "<manifest>:<set>" naming another manifest's set (only "core" does).
  std::vector<std::string> default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

using PermissionCatalogue = std::map<std::string, PermissionManifest>;  // by service key

struct CommandGrant {
  bool local = true;                          // only the program's own content
  std::vector<std::string> windows{"main"};   // exact window labels
};

struct AccessList {
  bool app_command_check = false;             // the program's commands are not checked
  std::map<std::string, std::vector<CommandGrant>> allowed;  // "plugin:window|title" -> grants
  std::map<std::string, std::vector<CommandGrant>> denied;   // always empty here
};

// The 15 manifests with their 390 permissions.
PermissionCatalogue build_permission_catalogue();

// Resolves the program's one capability against `catalogue`.
AccessList resolve_access_list(const PermissionCatalogue& catalogue);

// Decides one page call. Keys not beginning "plugin:" always pass. A plugin
// key passes when a grant matches `window_label` and the content is local;
// otherwise the error is "Command {key} not allowed by ACL".
Status check_page_command(const AccessList& access, std::string_view command_key,
                          std::string_view window_label, bool local_content);

}  // namespace tr::app_context
