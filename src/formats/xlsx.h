// Excel workbooks (xlsx): text extraction and rewriting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/package_text.h"
#include "formats/segment_rewrite.h"

namespace tr::formats {

// "xl/worksheets/sheet*.xml" (prefix and suffix not overlapping).
bool is_xlsx_sheet_part(std::string_view name);
// "xl/comments*.xml".
bool is_xlsx_comments_part(std::string_view name);
// "xl/drawings/drawing*.xml" (text boxes and shapes) and "xl/charts/chart*.xml".
bool is_xlsx_drawing_text_part(std::string_view name);

// The text of a number as stored in a cell's value, as a spreadsheet
// program shows it. Blanks around it are passed over. An integer is its
// digits without a plus sign or leading zeros ("013812345678" and
// "+13812345678" show as "13812345678"), every digit kept
// ("320102198512310029" is not rounded); any other number is the shortest
// decimal that reads back as the same double ("0.14" for
// "0.14000000000000001", "1e+20" for "1E+20"); `stored` itself when it is no
// finite number.
std::string shown_number(std::string_view stored);
// The value a number cell holds when `text` (a cell's text) is a finite
// number in any spelling a cell's value may have (blanks around it, a plus
// sign, leading zeros): an integer as shown_number gives it, another number
// as written without its blanks and plus sign. None for any other text.
std::optional<std::string> number_value_of(std::string_view text);
// True when `text` is a finite number written in the shortest form that
// reads back as the same double ("7", not "007"; not an integer past a
// double's precision).
bool is_shortest_number(std::string_view text);

// The texts of the part's string items (local name `item_local_name`, "si"
// or "is") in document order; items blank after trimming White_Space are
// left out, the others kept untrimmed. Error: "解析 XLSX XML 失败: {}".
Result<std::vector<std::string>> collect_string_items(std::string_view xml_text,
                                                      std::string_view item_local_name);

// The texts one worksheet shows, in document order: inline strings, cell
// values other than shared-string indexes, booleans and errors (numbers in
// their shortest form, dates, cached formula results), header and footer
// texts. Blank ones are
// left out. Errors: "解析 XLSX XML 失败: {}" (also for a part cut off inside
// an element), "XML 解码失败: {}".
Result<std::vector<std::string>> collect_sheet_texts(std::string_view xml_text);
// The text of each comment of a comment part (its runs joined).
Result<std::vector<std::string>> collect_comment_texts(std::string_view xml_text);

// The text of each paragraph of a drawing's text boxes and shapes, or of a
// chart's titles and labels (paragraph_lines, blank ones left out).
Result<std::vector<std::string>> collect_drawing_texts(std::string_view xml_text);

// The shared strings, then each worksheet's texts (collect_sheet_texts;
// worksheets in archive order), then the comments' texts, then the texts of
// drawings and charts (collect_drawing_texts), joined by "\n".
// Errors: "打开 XLSX 失败: {}", "解压 XLSX 失败: {}", "解析 XLSX XML 失败: {}",
// "XML 解码失败: {}", or the entry reader's text alone.
Result<std::string> read_xlsx_shared_strings(const std::filesystem::path& path);

// Rewrites one Excel part with rewrite_package_part: each `si`/`is` item
// and each comment text as one unit, other text and text-holding attributes
// on their own, number cells as there. Errors: "解析 XLSX XML 失败: {}",
// "XLSX UTF-8 编码失败: {}". `formula_transform`: see
// OfficeExportOptions::formula_transform.
Result<std::string> rewrite_xlsx_part(std::string_view xml_text, const SegmentTransform& transform,
                                      bool restore_numbers = false,
                                      const SegmentTransform* formula_transform = nullptr);

// As write_docx, for a workbook; a number cell whose value the transform
// changes becomes an inline string (rewrite_package_part).
Status write_xlsx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, const OfficeExportOptions& options);
// write_xlsx with only the scrub choice (a restored export, or tests).
Status write_xlsx(const std::filesystem::path& source, const std::filesystem::path& target,
                  const SegmentTransform& transform, bool scrub);

std::string format_xlsx_entry_read_error(std::string_view name, std::string_view error);

}  // namespace tr::formats
