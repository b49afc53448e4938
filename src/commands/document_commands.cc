#include "commands/document_commands.h"

namespace tr::commands {

Result<Json> cmd_load_files(CommandContext& ctx, std::vector<std::string> paths) { return not_available_yet(); }

Result<Json> cmd_inspect_documents_metadata(CommandContext& ctx, std::vector<std::string> paths) {
  return not_available_yet();
}

Result<Json> cmd_export_redacted(CommandContext& ctx, model::ExportRedactedRequest req) {
  return not_available_yet();
}

Result<Json> cmd_export_restored(CommandContext& ctx, model::ExportRestoredRequest req) {
  return not_available_yet();
}

}  // namespace tr::commands
