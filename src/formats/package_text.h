// Where an Office package keeps text that a reader of the document can see:
// element text and the attribute values that hold text, in every XML part,
// and the final check of a redacted package.
//
// A "value" is one unit of text as the export's transform sees it:
//  - inside a paragraph (`p`) or a string item (`si`, `is`), the texts of the
//    elements of one local name (`t`, `delText`, `instrText`, ...) joined in
//    document order, cut at `tab`, `br` and `cr` and at a nested paragraph,
//    as the Word and Excel writers cut segments;
//  - elsewhere, the text of one text event or CDATA section;
//  - an attribute value that can hold text (see attribute_holds_text);
//  - for the final check, a document type declaration as written (it is
//    carried over and never expanded).
// Markup names, namespaces, content types and relationship types are not
// values, nor are the targets of internal relationships (part names).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/segment_rewrite.h"
#include "formats/xml.h"

namespace tr::formats {

// How the Word and Excel writers treat a package besides its text.
struct OfficeExportOptions {
  // Scrub the document properties and the names of people in the package.
  bool scrub = false;
  // The export is redacted: every written entry is checked with
  // check_entry_redacted before the package is committed.
  bool redacted = false;
  // The originals a redacted export replaces (whitelisted ones left out).
  // Bytes that no reader interprets are searched for them
  // (OriginalBytesSearch): a legacy drawing the XML reader refuses is carried
  // over only when it holds none.
  std::vector<std::string> originals = {};
};

// True for entries whose content is read as XML: names ending in ".xml",
// ".rels" or ".vml" (ASCII case ignored), except "[Content_Types].xml".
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
// (`worksheet` true), a number cell whose value changes becomes an inline
// string holding the new text, and a formula cell whose cached number
// changes gets a cached string; the formula itself is kept, so a formula
// that refers to such a cell sees text from then on.
// Errors: the XML reader's text for a malformed part, after
// `parse_error_prefix`; "invalid UTF-8 ..." after `utf8_error_prefix`.
Result<std::string> rewrite_package_part(std::string_view name, std::string_view xml_text,
                                         const SegmentTransform& transform, bool worksheet,
                                         std::string_view parse_error_prefix = {},
                                         std::string_view utf8_error_prefix = {});

// Calls `visit` with every value of the part (references resolved; a text
// whose references cannot be resolved is given as written). `visit` returns
// false to stop the scan. Error: the XML reader's text for a malformed part.
Status for_each_text_value(std::string_view name, std::string_view xml_text,
                           const std::function<bool(std::string_view)>& visit);

// The final check of a redacted export: fails when `transform` would still
// change a value of the entry, that is, when an original it replaces is
// still there. Entries that are not XML are not looked at. Error:
// "脱敏校验失败: {name} 中仍有未替换的原文", or
// "脱敏校验失败: 无法解析 {name}: {reader error}".
Status check_entry_redacted(std::string_view name, std::string_view content,
                            const SegmentTransform& transform);

}  // namespace tr::formats
