#include "commands/redaction_commands.h"

namespace tr::commands {

Result<Json> cmd_redact_batch(CommandContext& ctx, model::RedactBatchRequest req) { return not_available_yet(); }

Result<Json> cmd_list_models(CommandContext& ctx) { return not_available_yet(); }

Result<Json> cmd_uninstall_model(CommandContext& ctx, std::string model_id) { return not_available_yet(); }

Result<Json> cmd_import_offline_model(CommandContext& ctx, std::string model_id, std::string source_path) {
  return not_available_yet();
}

Result<Json> cmd_cancel_model_download(CommandContext& ctx, std::string model_id) { return not_available_yet(); }

Result<Json> cmd_download_model(CommandContext& ctx, std::string model_id) { return not_available_yet(); }

// Until the model subsystem exists there are no models, downloads or sessions.
std::vector<model::ModelEntry> list_models() { return {}; }
size_t cancel_all_downloads() { return 0; }
size_t clear_all_sessions() { return 0; }

}  // namespace tr::commands
