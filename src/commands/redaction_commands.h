// Command bodies of the redaction engine and the model subsystem:
// cmd_redact_batch, the model list, download, cancellation, offline import
// and uninstall, and the model services the rest of the command layer uses.
//
// Helpers a body can call:
//  - load_settings / load_settings_or_default (commands/settings_store.h)
//  - hardware_info(preference) (commands/hardware.h): the compute plan; the
//    engine's provider plan copies its two chains and its preference
//  - record_redact_run, record_outbound_request (platform/security_state.h)
//  - data_root_dir (base/data_root.h): the models folder is data_root_dir() / "models"
//  - Runtime, CancellationToken (commands/runtime.h) for downloads
//  - ctx.platform.events->emit("model-download-progress", payload)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.h"
#include "model/model_records.h"
#include "model/requests.h"

namespace tr::commands {

// Answer: RedactBatchResult.
// The refusal of a request that builds on a session table the backend does
// not hold (another request replaced it, or the program started afresh): the
// page then sends its table whole.
inline constexpr std::string_view kSessionTableNotHeld = "会话映射表需完整重发";

Result<Json> cmd_redact_batch(CommandContext& ctx, model::RedactBatchRequest req);
// cmd_list_models and cmd_rescan_models. Answer: list of ModelEntry.
Result<Json> cmd_list_models(CommandContext& ctx);
// Answer: null.
Result<Json> cmd_uninstall_model(CommandContext& ctx, std::string model_id);
// Answer: text, the installed model's path.
Result<Json> cmd_import_offline_model(CommandContext& ctx, std::string model_id, std::string source_path);
// Answer: bool.
Result<Json> cmd_cancel_model_download(CommandContext& ctx, std::string model_id);
// Task body, run on a runtime thread. Answer: text, the installed model's path.
Result<Json> cmd_download_model(CommandContext& ctx, std::string model_id);

// Services of the model subsystem for other commands.
// The model list as the page shows it (the security status reads id, name,
// installed and engineReady). Never fails.
// Start-up of the model subsystem. Call first thing in main, before any
// thread starts (it changes the process environment): keeps ONNX Runtime's
// event collection off for the whole process, and moves back a model that an
// import killed halfway left set aside.
void prepare_models_at_start();

std::vector<model::ModelEntry> list_models();
// Cancels every running model download; returns how many there were.
size_t cancel_all_downloads();
// Drops every loaded inference session; returns how many there were.
size_t clear_all_sessions();

}  // namespace tr::commands
