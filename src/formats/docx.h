// Word documents (docx): text extraction and rewriting.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/package_text.h"
#include "formats/segment_rewrite.h"

namespace tr::formats {

// True for the parts whose paragraphs carry the document's text:
// "word/document.xml", "word/comments.xml", "word/endnotes.xml",
// "word/footnotes.xml", and "word/header*.xml" / "word/footer*.xml".
// Byte-for-byte, case-sensitive.
bool is_docx_text_part(std::string_view name);

// The text of every paragraph of the text parts, in archive order, one
// paragraph per line, lines joined by "\n". A paragraph nested in another
// (text-box content) yields its own line(s), before the rest of the
// enclosing paragraph. A `tab` element counts as a tab only inside a run.
// Errors: "打开 DOCX 失败: {}", "解压 DOCX 失败: {}", "读取 {entry} 失败: {}",
// "解析 DOCX XML 失败: {}", "XML 解码失败: {}", or libzip's text alone for an
// unreadable entry header.
Result<std::string> read_docx_text(const std::filesystem::path& path);

// The lines of one Word part, in order (exposed for tests and fuzzing).
Result<std::vector<std::string>> docx_part_lines(std::string_view xml_text);
// The same for any part whose paragraphs (`p`) hold runs (`r`) of texts
// (`t`), such as a drawing's text boxes or a chart's titles; a malformed part
// fails with `parse_error_prefix` and the reader's text.
Result<std::vector<std::string>> paragraph_lines(std::string_view xml_text, std::string_view parse_error_prefix);

// Rewrites one Word part with rewrite_package_part: each paragraph through
// rewrite_docx_paragraph, nested paragraphs first and embedded where they
// stood, other text and text-holding attributes on their own. Errors:
// "解析 DOCX XML 失败: {}", "DOCX UTF-8 编码失败: {}".
Result<std::string> rewrite_docx_part(std::string_view xml_text, const SegmentTransform& transform);

// A copy of the package at `source` written to `target` (its folder created
// if needed) with every place that holds text (write_office_package: the
// text parts, notes, properties, alt text, field codes, relationship
// targets...) passed through `transform`; options.scrub also scrubs the
// document properties and the names of people, options.redacted drops the
// thumbnail and checks the result for originals left behind. The target
// appears only when the whole package was written; on failure no file is
// left under its name. The source is only read.
Status write_docx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, const OfficeExportOptions& options);
// write_docx with only the scrub choice (a restored export, or tests).
Status write_docx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, bool scrub);

// "读取 {name} 失败: {error}".
std::string format_docx_entry_read_error(std::string_view name, std::string_view error);

}  // namespace tr::formats
