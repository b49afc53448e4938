// Where an Office package keeps text that a reader of the document can see:
// element text and the attribute values that hold text, in every XML part,
// and the final check of a redacted package.
//
// A "value" is one unit of text as the export's transform sees it:
//  - inside a paragraph (`p`) or a string item (`si`, `is`), the texts of the
//    elements of one local name (`t`, `delText`, `instrText`, ...) joined in
//    document order, cut at `tab`, `br` and `cr` and at a nested paragraph,
//    as the Word and Excel writers cut segments;
//  - elsewhere, the text of one text event or CDATA section; the value of a
//    worksheet's number cell (`c` without a type or of type "n") in the form
//    the reader shows it (shown_number);
//  - an attribute value that can hold text (see attribute_holds_text);
//  - for the final check, a document type declaration as written (it is
//    carried over and never expanded), and the replacement text of each
//    entity it declares.
// Markup names, namespaces, content types and relationship types are not
// values, nor are the targets of internal relationships (part names).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/original_search.h"
#include "formats/segment_rewrite.h"
#include "formats/xml.h"

namespace tr::formats {

// How the Word and Excel writers treat a package besides its text.
// Runs the word list and, when `with_rules`, the pattern rules of a redacted
// export over one text of the written package: what they find there that the
// export should have replaced (the first finding), none when nothing.
using TextFinder = std::function<std::optional<std::string>(std::string_view text, bool with_rules)>;

// The default of OfficeExportOptions::content_budget: what the reader loads
// of a package at most. A long report, a large workbook or a document of
// many large pictures, with embedded sheets and documents of common size,
// holds a few hundred megabytes at most.
inline constexpr uint64_t kExportContentBudgetBytes = uint64_t{512} << 20;

struct OfficeExportOptions {
  // Scrub the document properties and the names of people in the package.
  bool scrub = false;
  // With `scrub`: only the property parts are scrubbed; the names of people
  // (comment authors, the author line of a workbook comment) stay, as the
  // text they belong to comes back whole (a restored export).
  bool scrub_properties_only = false;
  // A restored export: a cell that a redacted export turned from a number
  // into text (an inline string, or a formula's cached string), as its mark
  // says (kConvertedCellNamespace), is written as a number again when the
  // transform turns its text back into a number; every other cell keeps its
  // type. The marks and their declarations are not written.
  bool restore_numbers = false;
  // The export is redacted: every written entry is checked with
  // check_entry_redacted before the package is committed.
  bool redacted = false;
  // The originals a redacted export replaces (whitelisted ones left out).
  // What no transform rewrites is searched for them (OriginalBytesSearch):
  // a legacy drawing the XML reader refuses (every form); binary parts (VBA
  // projects, OLE objects, XML in other encodings) under
  // kBinaryPartConditions; the text chunks of pictures only
  // (picture_text_chunks); the markup values of every XML part under
  // kMarkupConditions; and the string literals of formulas under
  // kFormulaLiteralConditions. A hit fails the export.
  std::vector<std::string> originals = {};
  // The whitelist (trimmed texts): an original inside a whitelisted text is
  // left as redaction leaves it, and no finding.
  std::vector<std::string> whitelist = {};
  // With a redacted export: run over every value the final check looks at,
  // so that text the detection never read (tracked deletions, names of
  // sheets, external links...) is not exported with what it holds.
  TextFinder finder = {};
  // The most one export may decompress and search, at every depth together:
  // the XML parts, the parts it searches as bytes (a redacted export for its
  // originals, a restored one for its tokens), and the embedded Word, Excel
  // and PowerPoint packages with all they hold. The whole package is
  // measured by the sizes its entries declare before any part is rewritten,
  // and refused when it holds more.
  uint64_t content_budget = kExportContentBudgetBytes;
  // A restored export: the session's tokens. Every part the transform does
  // not rewrite (binary parts, XML in another encoding or that does not
  // parse, an embedded package that is not a ZIP archive) is searched for
  // them in each of their forms (OriginalBytesSearch; a picture in its text
  // chunks); one that holds one fails the export, naming the part with the
  // packages it is embedded in.
  std::vector<std::string> tokens = {};
  // With a redacted export: the transform of a formula outside its string
  // literals (the mapping without the pattern rules, which read "$B$9" as
  // an amount), so that references, names and operators keep their
  // meaning; the literals go through the transform. Empty: formulas go
  // through the transform whole.
  SegmentTransform formula_transform = {};
};

// A redacted worksheet marks each cell it turned from a number into text
// with the attribute `fromNumber` in this namespace, declared in the root
// element with a prefix of its own and listed in its mc:Ignorable, so that
// spreadsheet programs pass over it.
inline constexpr std::string_view kConvertedCellNamespace = "urn:tredaction:xlsx:converted-cell";

// True for entries whose content is read as XML: names ending in ".xml",
// ".rels", ".vml" or ".psmdcp" (core properties kept apart; ASCII case
// ignored), except "[Content_Types].xml".
bool is_xml_text_entry(std::string_view name);

// One kind of attribute whose value is text a person reads (alt text,
// tooltips, names shown to the user): the local names of the element, the
// attribute and, when not empty, the element's parent.
struct TextAttribute {
  std::string_view element;  // "*": any element
  std::string_view attribute;
  std::string_view parent;
};

// The table of text attributes, shared by the rewrite and the final check.
// Every other attribute value (style names and types, enumerations, sizes,
// VML style strings, ids, references) is markup and kept byte for byte.
std::span<const TextAttribute> text_attributes();

// True for an attribute of the element `element` (qualified name) whose
// parent element has the local name `parent` (empty when not known) that is
// in the table of text attributes; in a relationship part (`relationships`
// true) only for `Target` when the relationship is external
// (`external_target`).
bool attribute_holds_text(std::string_view element, std::string_view qualified_name, bool relationships,
                          bool external_target, std::string_view parent = {});

// Appends the start or empty-element tag `tag` (inside an element of local
// name `parent`, empty when not known) with the value of each attribute
// that holds text passed through `transform`; the tag exactly as read when
// no value changes.
void append_tag_with_values(const xml::Event& tag, const SegmentTransform& transform, bool relationships,
                            std::string* out, std::string_view parent = {});

// Rewrites one XML part of a package so that every value (see above) goes
// through `transform`: paragraphs and string items as units (Word
// paragraphs with their segment boundaries, nested ones first), any other
// text alone, attributes that hold text, external relationship targets.
// Unchanged values are written as read. In a worksheet
// (`worksheet` true), a number cell's value goes through the transform in
// its shortest form (shown_number); one whose value changes becomes an
// inline string holding the new text, and a formula cell whose cached
// number changes gets a cached string; the formula itself is kept, so a
// formula that refers to such a cell sees text from then on. Either cell is
// marked (kConvertedCellNamespace). With `restore_numbers`, a marked cell
// whose text the transform changes into a number becomes a number again
// (see OfficeExportOptions::restore_numbers).
// Errors: the XML reader's text for a malformed part, after
// `parse_error_prefix`; "invalid UTF-8 ..." after `utf8_error_prefix`.
Result<std::string> rewrite_package_part(std::string_view name, std::string_view xml_text,
                                         const SegmentTransform& transform, bool worksheet,
                                         std::string_view parse_error_prefix = {},
                                         std::string_view utf8_error_prefix = {}, bool restore_numbers = false,
                                         const SegmentTransform* formula_transform = nullptr);

// `formula` with the text of each of its string literals ("..." with ""
// for a quote) through `literal_transform` and every stretch between them
// (references, names, operators; quoted names such as 'Sheet 1' too), and
// each literal that is a cell reference whole ("$B$9"), through
// `rest_transform`.
std::string transform_formula(std::string_view formula, const SegmentTransform& literal_transform,
                              const SegmentTransform& rest_transform);

// The holder of a document type declaration, given whole as one value.
inline constexpr std::string_view kDocTypeHolder = "!DOCTYPE";

// The holder of the replacement text of an entity a document type
// declaration declares.
inline constexpr std::string_view kEntityHolder = "!ENTITY";

// The holders of the text of a comment and of a processing instruction
// (its target and data), given as markup values (TextValuePlace::markup)
// to the final check.
inline constexpr std::string_view kCommentHolder = "!--";
inline constexpr std::string_view kInstructionHolder = "?";

// Where a value stands in its part.
struct TextValuePlace {
  std::string_view holder;     // local name of the element holding a text; empty for an attribute
  std::string_view element;    // qualified name of an attribute's element
  std::string_view attribute;  // qualified name of an attribute; empty for a text
  std::string_view parent = {};  // local name of an attribute's element's parent
  bool text_box = false;         // inside a text box (`txbxContent`, VML `textbox`)
  bool markup = false;           // an attribute value that is markup (not text)
};

// What kind of text a value of the part `name` is, in the words of the
// final check's messages ("正文", "页眉", "批注", "工作表名称", "样式名称",
// "书签", "公式", "修订删除内容"...).
std::string_view text_value_kind(std::string_view name, const TextValuePlace& place);

// What kind of part a part that is not read as XML is, in the same words:
// "图片" (a picture, or any part of a media folder), "嵌入文档" (an
// embedded object), "宏代码" (a VBA project), else "文件内容".
std::string_view binary_part_kind(std::string_view name, bool picture);

// The refusal of a redacted export that still holds `found` in the part
// `part`, of kind `kind`:
// "脱敏校验失败：「{found}」仍在 {kind}（{part}）" (found cut to its first
// characters, see quoted_prefix).
std::string left_behind_error(std::string_view found, std::string_view kind, std::string_view part);

// Calls `visit` with every value of the part (references resolved; a text
// whose references cannot be resolved is given as written). `visit` returns
// false to stop the scan. Error: the XML reader's text for a malformed part.
Status for_each_text_value(std::string_view name, std::string_view xml_text,
                           const std::function<bool(std::string_view)>& visit);
// The same, with the place of each value.
Status for_each_placed_text_value(std::string_view name, std::string_view xml_text,
                                  const std::function<bool(std::string_view, const TextValuePlace&)>& visit);

// The final check of a redacted export. It fails
//  - when `transform` would still change a value of the entry, that is,
//    when an original it replaces is still there;
//  - when `finder` (if given) finds something in a value. It sees what the
//    detection sees: numbers in the form the reader shows them. The
//    pattern rules are not run over formulas (of a cell, a table column, a
//    defined name, a data validation or a conditional format), cell
//    references and relationship targets: those are not prose, and a rule
//    reads "$A$7" as an amount. The word list still runs over whole
//    formulas;
//  - when `literals` (if given) finds an original in a string literal of a
//    formula, which the reader never shows;
//  - when `markup` (if given) finds an original in a markup value: an
//    attribute value that is not text, which no transform rewrites
//    (bookmark names, style ids...). Namespace declarations and
//    relationship parts are no markup values.
// `originals` (the transform's, when known) name what a changed value
// holds. Entries that are not XML are not looked at. Errors:
// left_behind_error with the original or finding and text_value_kind
// (a value of an embedded package: "嵌入文档"), or
// "脱敏校验失败: 无法解析 {name}: {reader error}". `shown`, when not empty,
// names the entry in the messages instead of `name` (an entry of an
// embedded package).
Status check_entry_redacted(std::string_view name, std::string_view content,
                            const SegmentTransform& transform, const TextFinder& finder = {},
                            std::string_view shown = {}, const OriginalBytesSearch* markup = nullptr,
                            std::span<const std::string> originals = {},
                            const OriginalBytesSearch* literals = nullptr,
                            const SegmentTransform* formula_transform = nullptr);

// The same final check over a redacted export written as plain text (a text,
// Markdown or CSV file, or an Office item written without its package): it
// fails when `transform` would still change the text (an original is still
// there) or when `finder`, the rules included, finds something in it. Error:
// left_behind_error with `kind` and `part`.
Status check_text_redacted(std::string_view text, std::string_view kind, std::string_view part,
                           const SegmentTransform& transform, const TextFinder& finder,
                           std::span<const std::string> originals = {});

}  // namespace tr::formats
