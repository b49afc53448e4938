// Office metadata: the hidden properties of Word and Excel packages, and the
// scrubbing of the document-property parts during export.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr::formats {

// One finding; the command layer copies it into its report record.
struct MetadataItem {
  std::string kind;
  std::string label;
  std::string detail;

  bool operator==(const MetadataItem&) const = default;
};

// One row of a property table: element local name, item kind, item label.
struct OfficePropertyField {
  std::string_view element;
  std::string_view kind;
  std::string_view label;
};

// creator, lastModifiedBy, title, subject, keywords ("docProps/core.xml").
std::span<const OfficePropertyField> core_property_fields();
// Company, Manager ("docProps/app.xml").
std::span<const OfficePropertyField> app_property_fields();

// An item "{label}「{trimmed text}」" for each element of the table holding
// non-blank text, in document order. A malformed part ends the scan with the
// items found so far; never fails.
std::vector<MetadataItem> read_office_properties(std::string_view xml_text,
                                                 std::span<const OfficePropertyField> fields);

// Start tags (not empty-element tags) named `local_name`; with
// `skip_separators`, those with an `id` attribute of "0" or "-1" are not
// counted. A malformed part ends the count; never fails.
size_t count_note_elements(std::string_view xml_text, std::string_view local_name,
                           bool skip_separators);

// Document properties, the attached template's path when it names a folder
// (kind "template_path"), then the counts of comments, footnotes and
// endnotes.
// Errors: "打开 DOCX 失败: {}", "解压 DOCX 失败: {}" only.
Result<std::vector<MetadataItem>> inspect_docx_metadata(const std::filesystem::path& path);
// Document properties, the folder the workbook was saved in (kind
// "saved_path"), non-default sheet names, then the comment count.
// Errors: "打开 XLSX 失败: {}", "解压 XLSX 失败: {}" only.
Result<std::vector<MetadataItem>> inspect_xlsx_metadata(const std::filesystem::path& path);

// "package/services/metadata/core-properties/{name}.psmdcp": where some
// writers keep the core properties instead of "docProps/core.xml".
bool is_package_core_properties(std::string_view name);

// title, subject, creator, category, keywords, lastPrinted, description, lastModifiedBy.
bool is_core_scrub_field(std::string_view local_name);

// The part with the text of the identifying fields removed and everything
// else as read. Errors: "解析 docProps/core.xml 失败: {}" /
// "解析 docProps/app.xml 失败: {}", "core.xml UTF-8 编码失败: {}" /
// "app.xml UTF-8 编码失败: {}".
Result<std::string> scrub_core_properties(std::string_view xml_text);
Result<std::string> scrub_app_properties(std::string_view xml_text);
// The custom properties ("docProps/custom.xml") with the text of every
// property value removed. Errors as above with "custom.xml".
Result<std::string> scrub_custom_properties(std::string_view xml_text);

// Any part with the names of people removed: the values of attributes named
// `author`, `initials` and `userId` (tracked changes, comments, the people
// part), `userName` (the headers and logs of a workbook's revisions),
// `displayName` in the persons parts of a workbook, the names of
// custom workbook views (named after their owner), the text of `author`
// elements (the author list of workbook comments), the display and account
// names of people in custom XML (`relatedPerson`, `Person`, `UserInfo`
// elements), and the "{author}:" that opens the text of a workbook comment
// by that author.
// Error: "解析 {name} 失败: {}" for a malformed part.
Result<std::string> scrub_person_names(std::string_view name, std::string_view xml_text);

// The folder a workbook was last saved in (`x15ac:absPath`'s `url`, in
// "xl/workbook.xml"), empty when it names none. Often holds the user's name
// ("C:\Users\{name}\...").
std::string saved_folder_path(std::string_view workbook_xml);

// The target of a Word document's attached template (the `attachedTemplate`
// relationship of "word/_rels/settings.xml.rels"), empty when none.
std::string attached_template_path(std::string_view settings_relationships);
// The targets of every attached template a relationship part names.
std::vector<std::string> attached_template_paths(std::string_view relationships);

// The part without the paths of the author's folders: a workbook's
// `absPath` element (and what it holds) left out, and the target of an
// attached template's relationship reduced to its bare file name
// ("file:///C:\Users\{name}\Normal.dotm" and
// "file:///C:%5CUsers%5C{name}%5CNormal.dotm" become "Normal.dotm"). A
// part naming neither is returned unchanged.
// Error: "解析 {name} 失败: {}" for a malformed part.
Result<std::string> scrub_saved_paths(std::string_view name, std::string_view xml_text);

}  // namespace tr::formats
