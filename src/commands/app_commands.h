// Application, clipboard, export-folder, security, hardware and update
// commands.
#pragma once

#include <optional>
#include <string>

#include "commands/command_context.h"
#include "model/settings.h"

namespace tr::commands {

inline constexpr std::string_view kAppVersion = "0.3.0";

// Asks the shell to end the application with status 0. Answer: null.
Result<Json> cmd_exit_app(CommandContext& ctx);
// Answer: text "0.3.0".
Result<Json> cmd_get_app_version(CommandContext& ctx);
// Creates data_root_dir()/models and reveals it. Answer: text, the folder.
// Errors: "创建模型目录失败: {}", the reveal's text.
Result<Json> cmd_open_models_dir(CommandContext& ctx);
// Answer: text. Error: "读取系统剪贴板失败: {}".
Result<Json> cmd_read_clipboard_text(CommandContext& ctx);
// Answer: null. Error: "写入系统剪贴板失败: {}".
Result<Json> cmd_write_clipboard_text(CommandContext& ctx, std::string text);

// Answer: ExportDirInfo {defaultDir, effectiveDir, isCustom}. Never fails.
Result<Json> cmd_get_export_dir_info(CommandContext& ctx);
// Creates the effective export root and opens it. Answer: text, the root.
Result<Json> cmd_open_export_dir(CommandContext& ctx);
// Reveals `path` (not checked). Answer: null.
Result<Json> cmd_reveal_path(CommandContext& ctx, std::string path);

// Answer: SecurityStatus. Never fails.
Result<Json> cmd_get_security_status(CommandContext& ctx);
// Answer: HardwareInfo. Never fails.
Result<Json> cmd_get_hardware_info(CommandContext& ctx, std::optional<model::ComputePreference> preference);

// Answer: UpdateStatus. Never fails.
Result<Json> cmd_get_update_status(CommandContext& ctx);
// Task body. Answer: the UpdateStatus after the check.
Result<Json> cmd_check_for_update(CommandContext& ctx, bool auto_download);
// Task body. A success starts the installer and ends the program, so it is
// never answered; a failure refuses with the message of the installation.
Status cmd_install_ready_update(CommandContext& ctx);

}  // namespace tr::commands
