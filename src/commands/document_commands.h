// Command bodies of the document formats: loading, metadata inspection and
// the redacted and restored exports.
//
// Helpers a body can call:
//  - load_settings_or_default (commands/settings_store.h): `scrubOfficeMetadata`
//  - effective_export_dir, ensure_export_dir, kRedactedSubdir, kRestoredSubdir,
//    exported_document_name (stem "{}_已脱敏"/"{}_已还原", "pdf" -> "md"),
//    create_output_file for text written in one piece, ExportTemporaries and
//    publish_output_file for a package writer that writes a temporary file
//    first (both take the next free name by a rename that never replaces:
//    an export never replaces a file nor leaves a partial one),
//    reveal_in_explorer, path_text (commands/export_paths.h)
//  - ctx.platform.folders / ctx.platform.files for the export helpers
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_context.h"
#include "formats/package_text.h"
#include "formats/segment_rewrite.h"
#include "model/requests.h"
#include "model/results.h"
#include "redactor/span.h"

namespace tr::commands {

// Answer: list of {"Ok": LoadedDocument} / {"Err": text}.
Result<Json> cmd_load_files(CommandContext& ctx, std::vector<std::string> paths);
// Answer: list of DocumentMetadataReport.
Result<Json> cmd_inspect_documents_metadata(CommandContext& ctx, std::vector<std::string> paths);
// Answer: ExportResult.
Result<Json> cmd_export_redacted(CommandContext& ctx, model::ExportRedactedRequest req);
// Answer: ExportResult.
Result<Json> cmd_export_restored(CommandContext& ctx, model::ExportRestoredRequest req);

// One file's text for the queue, the reader chosen by the lower-cased
// extension ("txt" when the name has none). Refusals: "暂未检测到本地
// LibreOffice 无头转换环境，请先用 WPS/Office 将 .{ext} 另存为 .{ext}x 后导入。"
// for doc and xls, "暂不支持的文件格式: .{ext}" for anything unknown; reader
// errors are passed on unchanged.
Result<model::LoadedDocument> load_document(const std::string& path);

// The hidden properties of a docx or xlsx file; an empty list for any other
// file or a missing one; for a package the inspector cannot read, one item
// of kind "read_error" with the reader's error. Never fails.
model::DocumentMetadataReport inspect_document_metadata(const std::string& path);

// The texts trimmed of Unicode white space, blank ones left out.
redactor::TextSet trimmed_term_set(const std::vector<std::string>& texts);

// The distinct non-empty originals of `mappings` that are not whitelisted, in
// list order: what a redacted export must leave nowhere.
std::vector<std::string> export_originals(const std::vector<model::MappingEntry>& mappings,
                                          const redactor::TextSet& whitelist);

// The final check's finder of a redacted export: the word list `dict_raw`
// and the session's terms `session_terms` (taking part only with the rule switch for organisations and people on,
// as in redaction) and, when asked, the pattern rules of `rules`, with `whitelist`, run
// over the stretches of a text between the tokens of `mappings`, so that a
// token is no finding and nothing is found across one. As in redaction,
// what lies inside an occurrence of a whitelisted text is no finding. Gives
// the first finding's text. Copies what it needs.
formats::TextFinder export_finder(const std::optional<std::string>& dict_raw, const model::RuleConfig& rules,
                                  const std::vector<std::string>& whitelist,
                                  const std::vector<model::MappingEntry>& mappings,
                                  const std::vector<model::DictGroup>& session_terms = {});

// Writes one exported document into `folder` under the first free name of
// "{stem}.{ext}", "{stem} (2).{ext}"...: a docx or xlsx whose source still
// exists through the package writer with `transform` (the given text is not
// used), anything else as the UTF-8 `text` (a docx or xlsx whose source has
// gone under the extension "txt"). With `options.redacted` the text passes
// formats::check_text_redacted first (transform, finder and originals of
// `options`), and nothing is written when it fails. Returns the path
// written. On failure no file is left under the chosen name.
Result<std::filesystem::path> export_document(const std::optional<std::string>& source_path,
                                              std::string_view ext, std::string_view text,
                                              const formats::SegmentTransform& transform,
                                              const std::filesystem::path& folder, std::string_view stem,
                                              std::string_view out_ext, const formats::OfficeExportOptions& options);
inline Result<std::filesystem::path> export_document(const std::optional<std::string>& source_path,
                                                     std::string_view ext, std::string_view text,
                                                     const formats::SegmentTransform& transform,
                                                     const std::filesystem::path& folder, std::string_view stem,
                                                     std::string_view out_ext, bool scrub) {
  return export_document(source_path, ext, text, transform, folder, stem, out_ext,
                         formats::OfficeExportOptions{.scrub = scrub});
}

}  // namespace tr::commands
