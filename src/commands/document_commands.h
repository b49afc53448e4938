// Command bodies of the document formats: loading, metadata inspection and
// the redacted and restored exports.
//
// Helpers a body can call:
//  - load_settings_or_default (commands/settings_store.h): `scrubOfficeMetadata`
//  - effective_export_dir, ensure_export_dir, kRedactedSubdir, kRestoredSubdir,
//    exported_document_name (stem "{}_已脱敏"/"{}_已还原", "pdf" -> "md"),
//    create_output_file for text written in one piece, reserve_output_file
//    for a package writer that then writes the reserved path (both create
//    exclusively and take the next free name: an export never replaces a
//    file), reveal_in_explorer, path_text (commands/export_paths.h)
//  - ctx.platform.folders / ctx.platform.files for the export helpers
#pragma once

#include <string>
#include <vector>

#include "commands/command_context.h"
#include "model/requests.h"

namespace tr::commands {

// Answer: list of {"Ok": LoadedDocument} / {"Err": text}.
Result<Json> cmd_load_files(CommandContext& ctx, std::vector<std::string> paths);
// Answer: list of DocumentMetadataReport.
Result<Json> cmd_inspect_documents_metadata(CommandContext& ctx, std::vector<std::string> paths);
// Answer: ExportResult.
Result<Json> cmd_export_redacted(CommandContext& ctx, model::ExportRedactedRequest req);
// Answer: ExportResult.
Result<Json> cmd_export_restored(CommandContext& ctx, model::ExportRestoredRequest req);

}  // namespace tr::commands
