/*
 * Carries out commands by calling platform services, settings helpers and the updater, then
 * turning the outcome into a JSON answer or an error text. The handlers hold no state of their
 * own: settings are loaded again for each request that needs them, and the services come in
 * through the context. Where a folder is to be shown, it is created first and a failure ends the
 * command before the file manager is called. The update handlers pass the offline setting on to
 * the updater, which does the actual work.
 */
#include "commands/app_commands.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/data_root.h"
#include "base/os_error.h"
#include "commands/dirs.h"
#include "commands/export_paths.h"
#include "commands/hardware.h"
#include "commands/security_status.h"
#include "commands/settings_store.h"
#include "model/json.h"
#include "platform/process_launcher.h"
#include "updater/update_install.h"
#include "updater/update_state.h"

namespace tr::commands {

Result<Json> cmd_exit_app(CommandContext& ctx) {
  // Should the call return, the command still answers null.
  ctx.platform.process->exit(0);
  return json_null();
}

Result<Json> cmd_get_app_version(CommandContext& ctx) { return json_string(kAppVersion); }

Result<Json> cmd_open_models_dir(CommandContext& ctx) {
  std::filesystem::path models = data_root_dir() / "models";
  // The data root is prepared before the folder inside it. Both failures carry the same prefix,
  // while a failure to reveal the folder below is passed on without one.
  Result<std::filesystem::path> root = ensure_data_root_dir();
  if (!root.ok()) return Error("创建模型目录失败: " + root.error());
  if (Status made = create_dir_all(models); !made.ok()) return Error("创建模型目录失败: " + made.error());
  Status shown = reveal_in_explorer(*ctx.platform.files, models);
  if (!shown.ok()) return Error(shown.error());
  return json_string(path_text(models));
}

Result<Json> cmd_read_clipboard_text(CommandContext& ctx) {
  Result<std::string> text = ctx.platform.clipboard->read_text();
  if (!text.ok()) return Error("读取系统剪贴板失败: " + text.error());
  return json_string(*text);
}

Result<Json> cmd_write_clipboard_text(CommandContext& ctx, std::string text) {
  Status s = ctx.platform.clipboard->write_text(text);
  if (!s.ok()) return Error("写入系统剪贴板失败: " + s.error());
  return json_null();
}

Result<Json> cmd_get_export_dir_info(CommandContext& ctx) {
  model::AppSettings settings = load_settings_or_default();
  std::string default_dir = path_text(default_export_dir(*ctx.platform.folders));
  std::string effective = default_dir;
  bool is_custom = false;
  // A custom folder made only of white space counts as not set: the default stays and isCustom is
  // false. A value of " /data/out " gives "/data/out" and true. The folder is neither created nor
  // looked for here, so the answer may name one that does not exist yet.
  if (settings.custom_export_dir) {
    std::string_view trimmed = trim_unicode_white_space(*settings.custom_export_dir);
    if (!trimmed.empty()) {
      // The trimmed view is copied into a string of its own before it goes into the answer.
      effective = std::string(trimmed);
      is_custom = true;
    }
  }
  model::JsonWriter w;
  w.begin_object();
  w.key("defaultDir");
  w.string(default_dir);
  w.key("effectiveDir");
  w.string(path_text(effective));
  w.key("isCustom");
  w.boolean(is_custom);
  w.end_object();
  return Json{w.take()};
}

Result<Json> cmd_open_export_dir(CommandContext& ctx) {
  std::filesystem::path root = effective_export_dir(*ctx.platform.folders);
  // The folder may not exist before its first use, so it has to be made before it is opened.
  Status created = ensure_export_dir(root);
  if (!created.ok()) return Error(created.error());
  Status opened = open_in_explorer(*ctx.platform.files, root);
  if (!opened.ok()) return Error(opened.error());
  return json_string(path_text(root));
}

Result<Json> cmd_reveal_path(CommandContext& ctx, std::string path) {
  Status s = reveal_in_explorer(*ctx.platform.files, std::filesystem::path(path));
  if (!s.ok()) return Error(s.error());
  return json_null();
}

Result<Json> cmd_get_security_status(CommandContext& ctx) {
  return Json{serialize_security_status(security_status(load_settings_or_default()))};
}

Result<Json> cmd_get_hardware_info(CommandContext& ctx, std::optional<model::ComputePreference> preference) {
  return Json{model::serialize_hardware_info(hardware_info_for_request(preference))};
}

Result<Json> cmd_get_update_status(CommandContext& ctx) {
  updater::UpdateStatus status = updater::current_update_status();
  // A build without an update service says so from the start, so that the
  // page shows it before any check.
  if (!ctx.update.has_service() && status.kind == updater::UpdateStatusKind::kIdle) {
    status = updater::UpdateStatus::error(std::string(updater::kNoUpdateService));
  }
  return Json{updater::serialize_update_status(status)};
}

Result<Json> cmd_check_for_update(CommandContext& ctx, bool auto_download) {
  // The offline setting reaches the updater in two forms: the boolean, read once and fixed for
  // this run, and the stop object, created before that reading and handed on beside it.
  updater::StopRequested stop = stop_when_strict_offline_saved();
  bool offline = strict_offline_saved();
  updater::UpdateStatus status =
      updater::run_update_check(*ctx.platform.events, ctx.update, offline, auto_download, stop);
  // A check that fails is also answered as a status; this handler has no error return of its own.
  return Json{updater::serialize_update_status(status)};
}

Status cmd_install_ready_update(CommandContext& ctx) {
  updater::StopRequested stop = stop_when_strict_offline_saved();
  bool offline = strict_offline_saved();
  // The launcher and the process service go in as arguments because starting the installer and
  // ending the program both happen inside this call. Its status is returned unchanged, so a
  // refusal keeps the updater's wording.
  return updater::install_ready_update(*ctx.platform.events, ctx.update, offline, platform::system_process_launcher(),
                                       *ctx.platform.process, stop);
}

}  // namespace tr::commands
