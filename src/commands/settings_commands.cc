/*
 * Answers the page's requests to read and to save the settings; a save also carries the changed
 * settings over to downloads, updates, inference sessions and the global shortcut.
 */
#include "commands/settings_commands.h"

#include "base/data_root.h"
#include "commands/redaction_commands.h"
#include "commands/settings_store.h"
#include "commands/shell_actions.h"
#include "updater/update_state.h"

namespace tr::commands {

Result<Json> cmd_get_settings(CommandContext& ctx) {
  Result<model::AppSettings> settings = load_settings();
  if (!settings.ok()) return Error(settings.error());
  return Json{model::serialize_app_settings_json(*settings)};
}

Result<Json> cmd_save_settings(CommandContext& ctx, model::AppSettings settings) {
  if (settings.strict_offline_mode) {
    cancel_all_downloads();
    updater::block_updates_for_offline_mode(*ctx.platform.events);
  }

  // The saved record is compared with the one it replaces: nothing may be
  // saved in between.
  model::AppSettings previous;
  Status saved = Status::Ok();
  {
    // save_settings takes a DataFolderLock too, so this thread holds it twice. The outer one joins
    // the read of `previous` and the write into one step.
    DataFolderLock lock;
    previous = load_settings_or_default();
    saved = save_settings(settings);
  }
  if (!saved.ok()) return Error(saved.error());

  // `previous` decides what is redone: an unchanged compute preference keeps the loaded sessions.
  if (settings.compute_preference != previous.compute_preference) clear_all_sessions();
  if (settings.global_shortcut_enabled != previous.global_shortcut_enabled ||
      settings.global_shortcut != previous.global_shortcut) {
    apply_global_shortcut(ctx.platform, settings.global_shortcut_enabled, settings.global_shortcut);
  }
  return json_null();
}

}  // namespace tr::commands
