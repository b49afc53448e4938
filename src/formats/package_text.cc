#include "formats/package_text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "formats/unicode_text.h"
#include "formats/xlsx.h"
#include "formats/xml.h"

namespace tr::formats {
namespace {

using xml::EventKind;

// Attribute values that people read. Word: alt text and titles of
// drawings, tooltips, content-control alias, tag and list items, document
// variables, form-field names, help and status texts and default texts,
// table captions, field instructions, building-block descriptions, authors
// and initials of comments and revisions. Excel: sheet, table, column and
// defined names, hyperlink texts and locations (which name sheets), data
// validation messages, filter and conditional-format texts, pivot cache
// items and field names, custom view names, cell style names, table alt
// text. Word style names and aliases. VML alt text, image titles and
// WordArt text; custom property names; people's display names, user names
// and ids.
constexpr TextAttribute kTextAttributes[] = {
    {"docPr", "descr", ""},         {"docPr", "title", ""},
    {"cNvPr", "descr", ""},         {"cNvPr", "title", ""},
    {"hyperlink", "tooltip", ""},   {"hlinkClick", "tooltip", ""},
    {"hlinkHover", "tooltip", ""},  {"hyperlink", "display", ""},
    {"hyperlink", "location", ""},  {"alias", "val", ""},
    {"tag", "val", ""},             {"docVar", "val", ""},
    {"name", "val", "ffData"},      {"helpText", "val", ""},
    {"statusText", "val", ""},      {"default", "val", "textInput"},
    {"listEntry", "val", ""},       {"listItem", "displayText", ""},
    {"listItem", "value", ""},      {"comboBox", "lastValue", ""},
    {"dropDownList", "lastValue", ""}, {"tblCaption", "val", ""},
    {"tblDescription", "val", ""},  {"fldSimple", "instr", ""},
    {"description", "val", "docPartPr"}, {"*", "author", ""},
    {"*", "initials", ""},          {"*", "alt", ""},
    {"imagedata", "title", ""},     {"textpath", "string", ""},
    {"prSet", "phldrT", ""},        {"presenceInfo", "userId", ""},
    {"person", "displayName", ""},  {"person", "userId", ""},
    {"sheet", "name", ""},          {"table", "name", ""},
    {"table", "displayName", ""},   {"tableColumn", "name", ""},
    {"tableColumn", "totalsRowLabel", ""}, {"definedName", "name", ""},
    {"definedName", "comment", ""}, {"dataValidation", "prompt", ""},
    {"dataValidation", "promptTitle", ""}, {"dataValidation", "error", ""},
    {"dataValidation", "errorTitle", ""}, {"cfRule", "text", ""},
    {"filter", "val", ""},          {"customFilter", "val", ""},
    {"cacheField", "name", ""},     {"s", "v", ""},
    {"pivotField", "name", ""},     {"dataField", "name", ""},
    {"item", "n", ""},              {"worksheetSource", "sheet", ""},
    {"customWorkbookView", "name", ""}, {"property", "name", ""},
    // An external link's sheet names, rewritten as the formulas that name them.
    {"sheetName", "val", ""},
    {"name", "val", "style"},       {"aliases", "val", "style"},
    {"cellStyle", "name", ""},      {"*", "userName", ""},
    {"table", "altText", ""},       {"table", "altTextSummary", ""},
};

// Units: a paragraph, a string item, the text of a workbook comment.
bool is_unit(std::string_view local) {
  return local == "p" || local == "si" || local == "is" || local == "text";
}
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool is_boundary(std::string_view local) { return local == "tab" || local == "br" || local == "cr"; }

// True when the tag of a relationship part points outside the package.
bool has_external_target(std::string_view attributes) {
  for (const xml::Attribute& a : xml::parse_attributes(attributes)) {
    if (xml::local_name(a.name) == "TargetMode" && a.raw_value == "External") return true;
  }
  return false;
}

// The texts of one open paragraph or string item, per local name of the
// element that holds them (views into the part), in order of first text.
// The first `used` entries are live; later ones keep their buffers for reuse.
struct ScanUnit {
  std::vector<std::pair<std::string_view, std::string>> texts;
  size_t used = 0;

  std::string& text_of(std::string_view holder) {
    for (size_t i = 0; i < used; ++i) {
      if (texts[i].first == holder) return texts[i].second;
    }
    if (used == texts.size()) texts.emplace_back();
    auto& [name, text] = texts[used++];
    name = holder;
    text.clear();
    return text;
  }
};

// `raw` with its references resolved into *scratch, or `raw` itself when it
// has none or they cannot be resolved.
std::string_view resolved_view(std::string_view raw, std::string* scratch) {
  if (raw.find('&') == std::string_view::npos) return raw;
  scratch->clear();
  if (!xml::append_resolved_leaving_out_entities(raw, scratch).ok()) return raw;
  return *scratch;
}

// Writes `tag` with its text-holding attribute values transformed and, when
// `override_name` is not empty, that attribute set to `override_value`
// (added at the end when the tag has none).
void append_tag_rewritten(const xml::Event& tag, const SegmentTransform& transform, bool relationships,
                          std::string_view override_name, std::string_view override_value, std::string* out,
                          std::string_view parent = {}) {
  const std::vector<xml::Attribute> attributes = xml::parse_attributes(tag.attributes);
  const bool external = relationships && has_external_target(tag.attributes);
  // New values of the attributes that change; sized at the first change.
  std::vector<std::optional<std::string>> values;
  bool changed = false;
  bool overridden = false;
  auto set_value = [&](size_t i, std::string v) {
    if (values.empty()) values.resize(attributes.size());
    values[i] = std::move(v);
    changed = true;
  };
  std::string resolved;
  for (size_t i = 0; i < attributes.size(); ++i) {
    const xml::Attribute& a = attributes[i];
    if (!override_name.empty() && a.name == override_name) {
      set_value(i, std::string(override_value));
      overridden = true;
      continue;
    }
    if (a.raw_value.empty() || !attribute_holds_text(tag.name, a.name, relationships, external, parent)) continue;
    std::string_view text = a.raw_value;
    if (text.find('&') != std::string_view::npos) {
      resolved.clear();
      if (!xml::append_resolved(text, &resolved).ok()) continue;
      text = resolved;
    }
    if (is_blank(text)) continue;
    std::string next = transform(text);
    if (next != text) set_value(i, std::move(next));
  }
  if (!override_name.empty() && !overridden) changed = true;
  if (!changed) {
    xml::append_event(tag, out);
    return;
  }
  out->push_back('<');
  out->append(tag.name);
  auto append_value = [out](std::string_view name, std::string_view escaped_value, char quote) {
    out->push_back(' ');
    out->append(name);
    out->push_back('=');
    out->push_back(quote);
    out->append(escaped_value);
    out->push_back(quote);
  };
  for (size_t i = 0; i < attributes.size(); ++i) {
    const xml::Attribute& a = attributes[i];
    if (!values.empty() && values[i]) {
      std::string escaped;
      xml::append_escaped(*values[i], &escaped);
      append_value(a.name, escaped, '"');
    } else {
      // The value as written, inside the quotes it was written with.
      append_value(a.name, a.raw_value, a.raw_value.data()[-1]);
    }
  }
  if (!override_name.empty() && !overridden) {
    std::string escaped;
    xml::append_escaped(override_value, &escaped);
    append_value(override_name, escaped, '"');
  }
  out->append(tag.kind == xml::EventKind::kEmptyTag ? "/>" : ">");
}

std::string_view attribute_value(std::string_view attributes, std::string_view local) {
  for (const xml::Attribute& a : xml::parse_attributes(attributes)) {
    if (a.name == local) return a.raw_value;
  }
  return {};
}

constexpr std::string_view kMarkupCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kConvertedMarkName = "fromNumber";

// What append_tag_edited does with one attribute: writes it as read, leaves
// it out, or writes `value` (markup, already escaped) in its place.
struct AttributeChange {
  bool drop = false;
  std::optional<std::string> value;

  static AttributeChange dropped_if(bool drop) { return AttributeChange{drop, std::nullopt}; }
  static AttributeChange replaced(std::string value) { return AttributeChange{false, std::move(value)}; }
};
using AttributeEdit = std::function<AttributeChange(const xml::Attribute&)>;

// Appends `tag` (a start or empty-element tag) with its attributes as
// `edit` changes them, then `extra` (" name=\"value\""...).
void append_tag_edited(const xml::Event& tag, const AttributeEdit& edit, std::string_view extra, std::string* out) {
  out->push_back('<');
  out->append(tag.name);
  for (const xml::Attribute& a : xml::parse_attributes(tag.attributes)) {
    const AttributeChange change = edit ? edit(a) : AttributeChange{};
    if (change.drop) continue;
    const char quote = a.raw_value.data()[-1];
    out->push_back(' ');
    out->append(a.name);
    out->push_back('=');
    out->push_back(quote);
    out->append(change.value ? std::string_view(*change.value) : a.raw_value);
    out->push_back(quote);
  }
  out->append(extra);
  out->append(tag.kind == EventKind::kEmptyTag ? "/>" : ">");
}

// The prefix that the attributes of a root element bind to `uri`, or empty.
std::string_view prefix_bound_to(const std::vector<xml::Attribute>& attributes, std::string_view uri) {
  for (const xml::Attribute& a : attributes) {
    if (a.name.starts_with("xmlns:") && a.raw_value == uri) return a.name.substr(6);
  }
  return {};
}

bool declares_prefix(const std::vector<xml::Attribute>& attributes, std::string_view prefix) {
  return std::any_of(attributes.begin(), attributes.end(), [&](const xml::Attribute& a) {
    return a.name.starts_with("xmlns:") && a.name.substr(6) == prefix;
  });
}

// `list` (an mc:Ignorable value) without the token `prefix` and the one
// white space before it that a redacted export put there; `list` itself
// when it does not hold the token.
std::string without_ignorable(std::string_view list, std::string_view prefix) {
  size_t at = 0;
  while ((at = list.find(prefix, at)) != std::string_view::npos) {
    const size_t end = at + prefix.size();
    const bool starts = at == 0 || list[at - 1] == ' ';
    const bool ends = end == list.size() || list[end] == ' ';
    if (starts && ends) {
      const size_t from = at > 0 ? at - 1 : 0;
      const size_t to = at > 0 ? end : std::min(list.size(), end + 1);
      return std::string(list.substr(0, from)) + std::string(list.substr(to));
    }
    at = end;
  }
  return std::string(list);
}

bool holds_ignorable(std::string_view list, std::string_view prefix) {
  return without_ignorable(list, prefix).size() != list.size();
}

bool is_formula_holder(std::string_view holder);
bool is_cell_reference(std::string_view text);

// The rewrite of one part; see rewrite_package_part.
class PartRewriter {
 public:
  PartRewriter(bool relationships, const SegmentTransform& transform, bool worksheet, bool restore_numbers,
               const SegmentTransform* formula_transform)
      : relationships_(relationships), transform_(transform), worksheet_(worksheet), restore_numbers_(restore_numbers),
        formula_transform_(formula_transform) {}

  Result<std::string> run(std::string_view xml_text, std::string_view parse_error_prefix,
                          std::string_view utf8_error_prefix) {
    out_.reserve(xml_text.size() + xml_text.size() / 8);
    xml::Reader reader(xml_text);
    for (;;) {
      // A part cut off inside an element cannot be rewritten whole.
      Result<xml::Event> ev = xml::next_in_whole_document(reader);
      if (!ev.ok()) return Error(std::string(parse_error_prefix) + ev.error());
      if (ev->kind == EventKind::kEnd) break;
      if (ev->kind == EventKind::kText && ev->text.find('&') != std::string_view::npos) {
        // Malformed text could not be replaced. References to entities are
        // kept as written, never expanded.
        std::string resolved;
        Status s = xml::append_resolved_leaving_out_entities(ev->text, &resolved);
        if (!s.ok()) return Error("XML 解码失败: " + s.error());
      }
      feed(*ev);
    }
    if (!cell_.empty()) finish_cell();
    // Units still open at the end are rewritten as they stand, outermost first.
    for (size_t i = 0; i < units_.size(); ++i) {
      RenderedUnit rendered;
      rewrite_text_unit(units_[i].buffer, transform_, units_[i].local == "p", &rendered, &scratch_);
      expand_rendered_unit(rendered, nested_, &out_);
    }
    if (converted_ > 0) declare_marks();
    Status utf8 = check_utf8(out_);
    if (!utf8.ok()) return Error(std::string(utf8_error_prefix) + utf8.error());
    return std::move(out_);
  }

 private:
  struct OpenUnit {
    std::string_view local;
    UnitBuffer buffer;
  };

  void feed(const xml::Event& ev) {
    if (worksheet_ && units_.empty()) {
      if (!cell_.empty()) {
        cell_.push_back(ev);
        if (ev.kind == EventKind::kEndTag && xml::local_name(ev.name) == "c") finish_cell();
        return;
      }
      if (ev.kind == EventKind::kStartTag && xml::local_name(ev.name) == "c") {
        cell_.push_back(ev);
        return;
      }
    }
    process(ev);
  }

  void process(const xml::Event& ev) {
    std::string_view local = xml::local_name(ev.name);
    if (ev.kind == EventKind::kStartTag && is_unit(local)) {
      units_.push_back(OpenUnit{local, {}});
      if (!spare_.empty()) {
        units_.back().buffer = std::move(spare_.back());
        spare_.pop_back();
      }
      units_.back().buffer.push_back(UnitItem{ev});
      return;
    }
    if (!units_.empty()) {
      units_.back().buffer.push_back(UnitItem{ev});
      if (ev.kind == EventKind::kEndTag && local == units_.back().local) close_unit();
      return;
    }
    switch (ev.kind) {
      case EventKind::kStartTag:
      case EventKind::kEmptyTag:
        if (worksheet_ && !root_seen_ && ev.kind == EventKind::kStartTag) {
          root_seen_ = true;
          take_root(ev);
          open_.push_back(local);
          break;
        }
        append_tag_rewritten(ev, transform_, relationships_, {}, {}, &out_, open_.empty() ? "" : open_.back());
        if (ev.kind == EventKind::kStartTag) open_.push_back(local);
        break;
      case EventKind::kEndTag:
        // A cell's start tag may have been written on its own.
        if (!open_.empty() && open_.back() == local) open_.pop_back();
        xml::append_event(ev, &out_);
        break;
      case EventKind::kText:
      case EventKind::kCData: {
        std::string text;
        if (ev.kind == EventKind::kCData) {
          text.assign(ev.text);
        } else if (!xml::append_resolved_leaving_out_entities(ev.text, &text).ok()) {
          xml::append_event(ev, &out_);
          break;
        }
        std::string next = is_blank(text) ? text
                           : formula_transform_ != nullptr && !open_.empty() && is_formula_holder(open_.back())
                               ? transform_formula(text, transform_, *formula_transform_)
                               : transform_(text);
        if (next == text) {
          xml::append_event(ev, &out_);
        } else if (ev.kind == EventKind::kCData) {
          xml::append_escaped(next, &out_);
        } else {
          append_piece_text({ev.text}, next, &out_);
        }
        break;
      }
      default:
        xml::append_event(ev, &out_);
        break;
    }
  }

  void close_unit() {
    OpenUnit unit = std::move(units_.back());
    units_.pop_back();
    RenderedUnit rendered;
    if (units_.empty() && nested_.empty()) {
      // Nothing to fill in: the unit is written straight to the output.
      rendered.text = std::move(out_);
      rewrite_text_unit(unit.buffer, transform_, unit.local == "p", &rendered, &scratch_);
      out_ = std::move(rendered.text);
    } else {
      rewrite_text_unit(unit.buffer, transform_, unit.local == "p", &rendered, &scratch_);
    }
    // The buffer goes back for the next unit, keeping its capacity.
    unit.buffer.clear();
    spare_.push_back(std::move(unit.buffer));
    if (units_.empty()) {
      if (!nested_.empty()) expand_rendered_unit(rendered, nested_, &out_);
      nested_.clear();
    } else {
      // A unit inside another (a text box in a paragraph) is rewritten on
      // its own and becomes one embedded item, a segment boundary, of the
      // enclosing unit.
      UnitItem embedded;
      embedded.is_embedded = true;
      embedded.child = nested_.size();
      nested_.push_back(std::move(rendered));
      units_.back().buffer.push_back(std::move(embedded));
    }
  }

  // A worksheet cell, buffered from its start tag to its end tag.
  void finish_cell() {
    std::vector<xml::Event> cell = std::move(cell_);
    cell_.clear();
    const std::string_view type = attribute_value(cell.front().attributes, "t");
    if (type == "s") {
      // The value is an index into the shared strings, not text.
      for (const xml::Event& ev : cell) {
        if (ev.kind == EventKind::kText) {
          xml::append_event(ev, &out_);
        } else {
          process(ev);
        }
      }
      return;
    }
    if (restore_numbers_ && !mark_prefix_.empty() && has_mark(cell.front())) {
      // A cell the redaction turned into text: a number again when its text
      // comes back as one, otherwise text without the mark.
      if ((type == "inlineStr" || type == "str") && restore_number(cell, type)) return;
      append_tag_edited(
          cell.front(), [this](const xml::Attribute& a) { return AttributeChange::dropped_if(is_mark(a)); }, {},
          &out_);
      for (size_t i = 1; i < cell.size(); ++i) process(cell[i]);
      return;
    }
    if (!type.empty() && type != "n") {
      for (const xml::Event& ev : cell) process(ev);
      return;
    }
    // A number: find its value and whether a formula computes it.
    bool has_formula = false;
    std::optional<size_t> value_event;
    std::string_view open;
    for (size_t i = 0; i < cell.size(); ++i) {
      const xml::Event& ev = cell[i];
      if (ev.kind == EventKind::kStartTag || ev.kind == EventKind::kEmptyTag) {
        std::string_view local = xml::local_name(ev.name);
        if (local == "f") has_formula = true;
        open = ev.kind == EventKind::kStartTag ? local : std::string_view();
      } else if (ev.kind == EventKind::kText && open == "v" && !value_event) {
        value_event = i;
      } else if (ev.kind == EventKind::kEndTag) {
        open = {};
      }
    }
    std::string value;
    std::string next;
    if (value_event && xml::append_resolved(cell[*value_event].text, &value).ok() && !is_blank(value)) {
      // The number as the reader shows it; it is written as stored unless
      // the transform changes it.
      value = shown_number(value);
      next = transform_(value);
    }
    if (!value_event || next.empty() || next == value) {
      // The value was seen in its shown form; it stays as stored.
      for (size_t i = 0; i < cell.size(); ++i) {
        if (value_event && i == *value_event) {
          xml::append_event(cell[i], &out_);
        } else {
          process(cell[i]);
        }
      }
      return;
    }
    if (has_formula) {
      // The formula stays; its cached result becomes a string.
      append_tag_rewritten(cell.front(), transform_, false, "t", "str", &out_);
      mark_converted();
      for (size_t i = 1; i < cell.size(); ++i) {
        if (i == *value_event) {
          xml::append_escaped(next, &out_);
        } else {
          process(cell[i]);
        }
      }
      return;
    }
    // A plain number becomes an inline string in place of its value.
    append_tag_rewritten(cell.front(), transform_, false, "t", "inlineStr", &out_);
    mark_converted();
    bool in_value = false;
    for (size_t i = 1; i < cell.size(); ++i) {
      const xml::Event& ev = cell[i];
      const bool value_tag = (ev.kind == EventKind::kStartTag || ev.kind == EventKind::kEndTag ||
                              ev.kind == EventKind::kEmptyTag) &&
                             xml::local_name(ev.name) == "v";
      if (value_tag && ev.kind == EventKind::kStartTag) {
        in_value = true;
        out_.append("<is><t xml:space=\"preserve\">");
        xml::append_escaped(next, &out_);
        out_.append("</t></is>");
        continue;
      }
      if (value_tag) {
        in_value = false;
        continue;
      }
      if (!in_value) process(ev);
    }
  }

  // A restored export's marked cell of text (`type` "inlineStr", or "str"
  // with a formula) whose text the transform turns into a number: written
  // as a number cell (no type, no mark, the number as its value) and true;
  // false, with nothing written, for any other cell.
  bool restore_number(const std::vector<xml::Event>& cell, std::string_view type) {
    const bool inline_string = type == "inlineStr";
    std::string text;
    std::string_view open;
    bool has_formula = false;
    for (const xml::Event& ev : cell) {
      if (ev.kind == EventKind::kStartTag || ev.kind == EventKind::kEmptyTag) {
        const std::string_view local = xml::local_name(ev.name);
        has_formula = has_formula || local == "f";
        // A rich inline string keeps its formatting as text.
        if (local == "r" || local == "rPh") return false;
        open = ev.kind == EventKind::kStartTag ? local : std::string_view();
      } else if (ev.kind == EventKind::kEndTag) {
        open = {};
      } else if (ev.kind == EventKind::kText && open == (inline_string ? "t" : "v")) {
        if (!xml::append_resolved(ev.text, &text).ok()) return false;
      } else if (ev.kind == EventKind::kCData) {
        return false;
      }
    }
    if (!inline_string && !has_formula) return false;
    if (text.empty() || is_blank(text)) return false;
    // The number in whatever spelling its source cell had ("+139...",
    // blanks around it), which the reader showed as a plain number.
    const std::optional<std::string> next = number_value_of(transform_(text));
    if (!next) return false;
    // The start tag without its type and its mark.
    append_tag_edited(
        cell.front(),
        [this](const xml::Attribute& a) { return AttributeChange::dropped_if(a.name == "t" || is_mark(a)); }, {},
        &out_);
    // The children as read, the string (or the cached value) replaced by
    // the number.
    int skipping = 0;
    for (size_t i = 1; i < cell.size(); ++i) {
      const xml::Event& ev = cell[i];
      const std::string_view local = xml::local_name(ev.name);
      const bool tag_event = ev.kind == EventKind::kStartTag || ev.kind == EventKind::kEndTag ||
                             ev.kind == EventKind::kEmptyTag;
      if (skipping > 0) {
        if (ev.kind == EventKind::kStartTag) ++skipping;
        if (ev.kind == EventKind::kEndTag) --skipping;
        continue;
      }
      if (tag_event && local == (inline_string ? "is" : "v") && ev.kind != EventKind::kEndTag) {
        out_.append("<v>");
        out_.append(*next);
        out_.append("</v>");
        if (ev.kind == EventKind::kStartTag) skipping = 1;
        continue;
      }
      process(ev);
    }
    return true;
  }

  bool is_mark(const xml::Attribute& a) const {
    return a.name.size() == mark_prefix_.size() + 1 + kConvertedMarkName.size() && a.name.starts_with(mark_prefix_) &&
           a.name[mark_prefix_.size()] == ':' && a.name.ends_with(kConvertedMarkName);
  }
  bool has_mark(const xml::Event& tag) const {
    for (const xml::Attribute& a : xml::parse_attributes(tag.attributes)) {
      if (is_mark(a)) return true;
    }
    return false;
  }

  // The worksheet's root start tag, written here. A redacted export notes
  // where it was written and which prefix its marks take (declared at the
  // end, once a cell was turned into text); a restored one writes it
  // without the declarations of the marks.
  void take_root(const xml::Event& tag) {
    const std::vector<xml::Attribute> attributes = xml::parse_attributes(tag.attributes);
    const std::string_view bound = prefix_bound_to(attributes, kConvertedCellNamespace);
    if (!restore_numbers_) {
      root_ = tag;
      root_begin_ = out_.size();
      append_tag_rewritten(tag, transform_, relationships_, {}, {}, &out_);
      root_end_ = out_.size();
      if (!bound.empty()) {
        mark_prefix_ = std::string(bound);
        return;
      }
      // A prefix of our own, free in the root for itself and for a
      // markup-compatibility prefix beside it.
      mark_prefix_ = "trc";
      for (int i = 1; declares_prefix(attributes, mark_prefix_) || declares_prefix(attributes, mark_prefix_ + "mc");
           ++i) {
        mark_prefix_ = "trc" + std::to_string(i);
      }
      return;
    }
    if (bound.empty()) {
      append_tag_rewritten(tag, transform_, relationships_, {}, {}, &out_);
      return;
    }
    mark_prefix_ = std::string(bound);
    const std::string own_mc = mark_prefix_ + "mc";
    const std::string mc(prefix_bound_to(attributes, kMarkupCompatibilityNamespace));
    const std::string ignorable = mc + ":Ignorable";
    // Every declaration a redacted export added goes; the mark's prefix
    // leaves the list of ignorable prefixes the way it came in.
    append_tag_edited(
        tag,
        [&](const xml::Attribute& a) {
          if (a.name.starts_with("xmlns:") && a.name.substr(6) == mark_prefix_) {
            return AttributeChange::dropped_if(true);
          }
          if (a.name == "xmlns:" + own_mc && a.raw_value == kMarkupCompatibilityNamespace) {
            return AttributeChange::dropped_if(true);
          }
          if (a.name == own_mc + ":Ignorable") return AttributeChange::dropped_if(true);
          if (!mc.empty() && a.name == ignorable) {
            if (a.raw_value == mark_prefix_) return AttributeChange::dropped_if(true);
            return AttributeChange::replaced(without_ignorable(a.raw_value, mark_prefix_));
          }
          return AttributeChange{};
        },
        {}, &out_);
  }

  // Marks the cell whose start tag was just written as turned into text.
  void mark_converted() {
    if (mark_prefix_.empty() || out_.empty() || out_.back() != '>') return;
    out_.insert(out_.size() - 1, " " + mark_prefix_ + ":" + std::string(kConvertedMarkName) + "=\"1\"");
    ++converted_;
  }

  // Declares the marks' namespace in the root start tag, ignorable, so that
  // readers that do not know it pass over the marks.
  void declare_marks() {
    if (!root_) return;
    const std::vector<xml::Attribute> attributes = xml::parse_attributes(root_->attributes);
    std::string extra;
    if (prefix_bound_to(attributes, kConvertedCellNamespace).empty()) {
      extra += " xmlns:" + mark_prefix_ + "=\"" + std::string(kConvertedCellNamespace) + "\"";
    }
    std::string mc(prefix_bound_to(attributes, kMarkupCompatibilityNamespace));
    if (mc.empty()) {
      mc = mark_prefix_ + "mc";
      extra += " xmlns:" + mc + "=\"" + std::string(kMarkupCompatibilityNamespace) + "\"";
    }
    const std::string ignorable = mc + ":Ignorable";
    bool listed = false;
    std::string tag;
    append_tag_edited(
        *root_,
        [&](const xml::Attribute& a) {
          if (a.name != ignorable) return AttributeChange{};
          listed = true;
          if (holds_ignorable(a.raw_value, mark_prefix_)) return AttributeChange{};
          return AttributeChange::replaced(std::string(a.raw_value) + " " + mark_prefix_);
        },
        extra, &tag);
    if (!listed) tag.insert(tag.size() - 1, " " + ignorable + "=\"" + mark_prefix_ + "\"");
    out_.replace(root_begin_, root_end_ - root_begin_, tag);
  }

  const bool relationships_;
  const SegmentTransform& transform_;
  const bool worksheet_;
  const bool restore_numbers_;
  const SegmentTransform* const formula_transform_;  // null: formulas go through transform_
  bool root_seen_ = false;
  std::optional<xml::Event> root_;  // a redacted worksheet's root start tag
  size_t root_begin_ = 0;           // where it starts and ends in out_
  size_t root_end_ = 0;
  // The prefix of the marks of cells turned into text (empty in a restored
  // part that has none), and how many cells the rewrite marked.
  std::string mark_prefix_;
  size_t converted_ = 0;
  std::string out_;
  std::vector<OpenUnit> units_;
  std::vector<RenderedUnit> nested_;
  std::vector<UnitBuffer> spare_;  // emptied buffers of closed units
  UnitScratch scratch_;
  std::vector<xml::Event> cell_;
  // Local names of the elements open outside units.
  std::vector<std::string_view> open_;
};

}  // namespace

bool is_xml_text_entry(std::string_view name) {
  if (name == "[Content_Types].xml") return false;
  return ends_with_ascii_nocase(name, ".xml") || ends_with_ascii_nocase(name, ".rels") ||
         ends_with_ascii_nocase(name, ".vml") || ends_with_ascii_nocase(name, ".psmdcp");
}

std::span<const TextAttribute> text_attributes() { return kTextAttributes; }

bool attribute_holds_text(std::string_view element, std::string_view qualified_name, bool relationships,
                          bool external_target, std::string_view parent) {
  const std::string_view local = xml::local_name(qualified_name);
  if (relationships) return local == "Target" && external_target;
  // Namespace declarations and xsi: attributes have local names of their
  // own ("xmlns:w" is not "w"); none of them is in the table.
  if (qualified_name == "xmlns" || qualified_name.substr(0, 6) == "xmlns:" ||
      qualified_name.substr(0, 4) == "xsi:") {
    return false;
  }
  const std::string_view element_local = xml::local_name(element);
  for (const TextAttribute& t : kTextAttributes) {
    if (t.attribute == local && (t.element == "*" || t.element == element_local) &&
        (t.parent.empty() || t.parent == parent)) {
      return true;
    }
  }
  return false;
}

void append_tag_with_values(const xml::Event& tag, const SegmentTransform& transform, bool relationships,
                            std::string* out, std::string_view parent) {
  append_tag_rewritten(tag, transform, relationships, {}, {}, out, parent);
}

Result<std::string> rewrite_package_part(std::string_view name, std::string_view xml_text,
                                         const SegmentTransform& transform, bool worksheet,
                                         std::string_view parse_error_prefix, std::string_view utf8_error_prefix,
                                         bool restore_numbers, const SegmentTransform* formula_transform) {
  PartRewriter rewriter(ends_with_ascii_nocase(name, ".rels"), transform, worksheet, restore_numbers,
                        formula_transform);
  return rewriter.run(xml_text, parse_error_prefix, utf8_error_prefix);
}

std::string transform_formula(std::string_view formula, const SegmentTransform& literal_transform,
                              const SegmentTransform& rest_transform) {
  std::string out;
  out.reserve(formula.size());
  size_t rest = 0;  // start of the stretch outside literals not yet written
  for (size_t i = 0; i < formula.size(); ++i) {
    if (formula[i] != '"') {
      // A quoted name ('Sheet 1'!A1) is a name: part of the stretch.
      if (formula[i] == '\'') {
        const size_t close = formula.find('\'', i + 1);
        if (close == std::string_view::npos) break;
        i = close;
      }
      continue;
    }
    out += rest_transform(formula.substr(rest, i - rest));
    std::string literal;
    size_t j = i + 1;
    for (; j < formula.size(); ++j) {
      if (formula[j] != '"') {
        literal.push_back(formula[j]);
      } else if (j + 1 < formula.size() && formula[j + 1] == '"') {
        literal.push_back('"');
        ++j;
      } else {
        break;
      }
    }
    // A literal that is a reference whole (INDIRECT("$B$9")) is one too.
    const std::string changed = literal.empty()                ? literal
                                : is_cell_reference(literal) ? rest_transform(literal)
                                                             : literal_transform(literal);
    out.push_back('"');
    for (char c : changed) {
      out.push_back(c);
      if (c == '"') out.push_back('"');
    }
    if (j < formula.size()) out.push_back('"');
    i = j;
    rest = j + 1;
  }
  if (rest < formula.size()) out += rest_transform(formula.substr(rest));
  return out;
}

Status for_each_text_value(std::string_view name, std::string_view xml_text,
                           const std::function<bool(std::string_view)>& visit) {
  return for_each_placed_text_value(name, xml_text,
                                    [&visit](std::string_view text, const TextValuePlace&) { return visit(text); });
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Elements whose text is a formula: of cells and charts (`f`), conditional
// formats and data validations, defined names, table columns, form controls.
bool is_formula_holder(std::string_view holder) {
  return holder == "f" || holder == "formula" || holder == "formula1" || holder == "formula2" ||
         holder == "definedName" || holder == "calculatedColumnFormula" || holder == "totalsRowFormula" ||
         starts_with(holder, "Fmla");
}

bool is_header_holder(std::string_view holder) {
  return holder == "oddHeader" || holder == "evenHeader" || holder == "firstHeader";
}
bool is_footer_holder(std::string_view holder) {
  return holder == "oddFooter" || holder == "evenFooter" || holder == "firstFooter";
}

// The kind of an attribute value by its element and attribute; empty when
// the attribute says nothing of its own.
std::string_view attribute_kind(const TextValuePlace& place) {
  const std::string_view element = xml::local_name(place.element);
  const std::string_view attribute = xml::local_name(place.attribute);
  if (element == "sheet" && attribute == "name") return "工作表名称";
  if (element == "definedName" && attribute == "name") return "名称";
  if ((element == "style" && attribute == "styleId") || (element == "cellStyle" && attribute == "name") ||
      ((element == "name" || element == "aliases") && place.parent == "style") || element == "pStyle" ||
      element == "rStyle" || element == "tblStyle" || element == "basedOn" || element == "next" ||
      element == "link") {
    return "样式名称";
  }
  if (element == "bookmarkStart" || attribute == "anchor") return "书签";
  if (attribute == "author" || attribute == "initials" || attribute == "userId" || attribute == "userName" ||
      attribute == "displayName") {
    return element == "table" ? "表格名称" : "作者";
  }
  if ((element == "table" && attribute == "name") || element == "tableColumn") return "表格名称";
  if (attribute == "descr" || attribute == "title" || attribute == "alt") return "替代文字";
  if (attribute == "tooltip" || element == "hyperlink" || element == "hlinkClick" || element == "hlinkHover") {
    return "超链接";
  }
  if (attribute == "instr") return "域代码";
  if ((element == "docPr" || element == "cNvPr") && attribute == "name") return "对象名称";
  if (element == "absPath") return "文件路径";
  if (place.parent == "fieldMapData") return "邮件合并字段";
  if (element == "docVar") return "文档变量";
  return {};
}

}  // namespace

std::string_view text_value_kind(std::string_view name, const TextValuePlace& place) {
  if (place.holder == kDocTypeHolder || place.holder == kEntityHolder) return "文档类型声明";
  if (place.holder == kCommentHolder) return "XML 注释";
  if (place.holder == kInstructionHolder) return "XML 处理指令";
  if (place.holder == "delText" || place.holder == "delInstrText") return "修订删除内容";
  if (place.holder == "instrText") return "域代码";
  if (is_formula_holder(place.holder)) return "公式";
  if (starts_with(name, "word/glossary/")) return "文档部件库";
  if (ends_with_ascii_nocase(name, ".rels")) return "超链接";
  if (!place.attribute.empty()) {
    const std::string_view kind = attribute_kind(place);
    if (!kind.empty()) return kind;
  }
  if (starts_with(name, "xl/externalLinks/")) return "外部链接";
  if (name.find("/charts/") != std::string_view::npos) return "图表";
  if (place.text_box || starts_with(name, "xl/drawings/") || ends_with_ascii_nocase(name, ".vml")) return "文本框";
  if (starts_with(name, "docProps/") || starts_with(name, "customXml/") || ends_with_ascii_nocase(name, ".psmdcp")) {
    return "文档属性";
  }
  if (starts_with(name, "word/header") || is_header_holder(place.holder)) return "页眉";
  if (starts_with(name, "word/footer") || is_footer_holder(place.holder)) return "页脚";
  if (starts_with(name, "word/comments") || starts_with(name, "xl/comments") ||
      starts_with(name, "xl/threadedComments/")) {
    return "批注";
  }
  if (starts_with(name, "word/footnotes")) return "脚注";
  if (starts_with(name, "word/endnotes")) return "尾注";
  if (place.markup) return "文档结构";
  if (starts_with(name, "xl/worksheets/") || name == "xl/sharedStrings.xml") return "单元格";
  if (starts_with(name, "xl/revisions/")) return "修订记录";
  return "正文";
}

std::string_view binary_part_kind(std::string_view name, bool picture) {
  if (picture || name.find("media/") != std::string_view::npos) return "图片";
  if (name.find("embeddings/") != std::string_view::npos || name.find("activeX/") != std::string_view::npos) {
    return "嵌入文档";
  }
  if (ends_with_ascii_nocase(name, "vbaproject.bin") || ends_with_ascii_nocase(name, "vbadata.xml")) return "宏代码";
  return "文件内容";
}

std::string left_behind_error(std::string_view found, std::string_view kind, std::string_view part) {
  std::string out = "脱敏校验失败：「";
  out += quoted_prefix(found);
  out += "」仍在 ";
  out.append(kind);
  out += "（";
  out.append(part);
  out += "）";
  return out;
}

namespace {

// The replacement texts of the general and parameter entities a document
// type declaration declares with a literal value, as written.
std::vector<std::string_view> declared_entity_values(std::string_view doctype) {
  std::vector<std::string_view> out;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (size_t at = doctype.find("<!ENTITY"); at != std::string_view::npos; at = doctype.find("<!ENTITY", at)) {
    size_t i = at + 8;
    auto skip_space = [&] {
      while (i < doctype.size() && is_space(doctype[i])) ++i;
    };
    skip_space();
    if (i < doctype.size() && doctype[i] == '%') {
      ++i;
      skip_space();
    }
    while (i < doctype.size() && !is_space(doctype[i]) && doctype[i] != '"' && doctype[i] != '\'') ++i;  // name
    skip_space();
    at = i;
    if (i >= doctype.size() || (doctype[i] != '"' && doctype[i] != '\'')) continue;  // SYSTEM or PUBLIC
    const size_t close = doctype.find(doctype[i], i + 1);
    if (close == std::string_view::npos) break;
    out.push_back(doctype.substr(i + 1, close - i - 1));
    at = close + 1;
  }
  return out;
}

// The values of one part, as for_each_placed_text_value gives them, and,
// with `with_markup`, every attribute value that is markup (place.markup):
// the values of attributes outside the table of text attributes, but not
// namespace declarations nor anything of a relationship part.
Status walk_values(std::string_view name, std::string_view xml_text, bool with_markup,
                   const std::function<bool(std::string_view, const TextValuePlace&)>& visit) {
  const bool relationships = ends_with_ascii_nocase(name, ".rels");
  // units[0, depth) are the open units, innermost last; deeper entries are
  // kept for their buffers.
  std::vector<ScanUnit> units;
  size_t depth = 0;
  std::vector<std::string_view> open;  // local names of the open elements
  int text_boxes = 0;                  // open text boxes
  std::string_view cell_type;          // the type of the open worksheet cell
  std::string scratch;
  std::string shown;
  bool stopped = false;
  auto place_of_text = [&](std::string_view holder) {
    TextValuePlace place{holder, {}, {}};
    place.text_box = text_boxes > 0;
    return place;
  };
  auto flush = [&](ScanUnit& unit) {
    // In the order of the holders' names, as the writers transform them.
    std::sort(unit.texts.begin(), unit.texts.begin() + static_cast<std::ptrdiff_t>(unit.used),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < unit.used; ++i) {
      const std::string& text = unit.texts[i].second;
      if (!stopped && !text.empty() && !visit(text, place_of_text(unit.texts[i].first))) stopped = true;
    }
    unit.used = 0;
  };
  auto visit_attributes = [&](const xml::Event& ev) {
    if (ev.attributes.empty()) return;
    const bool external = relationships && has_external_target(ev.attributes);
    const std::string_view parent = open.empty() ? "" : open.back();
    for (const xml::Attribute& a : xml::parse_attributes(ev.attributes)) {
      if (stopped) return;
      if (a.raw_value.empty()) continue;
      TextValuePlace place{{}, ev.name, a.name, parent};
      place.text_box = text_boxes > 0;
      if (!attribute_holds_text(ev.name, a.name, relationships, external, parent)) {
        if (!with_markup || relationships || a.name == "xmlns" || starts_with(a.name, "xmlns:")) continue;
        place.markup = true;
      }
      if (!visit(resolved_view(a.raw_value, &scratch), place)) stopped = true;
    }
  };
  auto add_text = [&](std::string_view raw, bool cdata) {
    std::string_view text = cdata ? raw : resolved_view(raw, &scratch);
    if (is_blank(text)) return;
    std::string_view holder = open.empty() ? std::string_view() : open.back();
    if (depth == 0) {
      TextValuePlace place = place_of_text(holder);
      // A number cell's value, as the reader shows it and the rewrite
      // transforms it.
      if (holder == "v" && open.size() >= 2 && open[open.size() - 2] == "c" &&
          (cell_type.empty() || cell_type == "n")) {
        shown = shown_number(text);
        text = shown;
      }
      if (!visit(text, place)) stopped = true;
      return;
    }
    units[depth - 1].text_of(holder).append(text);
  };

  xml::Reader reader(xml_text);
  while (!stopped) {
    Result<xml::Event> ev = reader.next();
    if (!ev.ok()) return Error(ev.error());
    if (ev->kind == EventKind::kEnd) break;
    switch (ev->kind) {
      case EventKind::kStartTag: {
        std::string_view local = xml::local_name(ev->name);
        visit_attributes(*ev);
        if (is_unit(local)) {
          if (depth > 0) flush(units[depth - 1]);
          if (depth == units.size()) units.emplace_back();
          units[depth++].used = 0;
        }
        if (local == "txbxContent" || local == "textbox") ++text_boxes;
        if (local == "c") cell_type = attribute_value(ev->attributes, "t");
        open.push_back(local);
        break;
      }
      case EventKind::kEmptyTag:
        visit_attributes(*ev);
        if (depth > 0 && is_boundary(xml::local_name(ev->name))) flush(units[depth - 1]);
        break;
      case EventKind::kEndTag: {
        std::string_view local = xml::local_name(ev->name);
        if (!open.empty()) open.pop_back();
        if ((local == "txbxContent" || local == "textbox") && text_boxes > 0) --text_boxes;
        if (is_unit(local) && depth > 0) flush(units[--depth]);
        break;
      }
      case EventKind::kText:
        add_text(ev->text, /*cdata=*/false);
        break;
      case EventKind::kCData:
        add_text(ev->text, /*cdata=*/true);
        break;
      case EventKind::kComment:
      case EventKind::kDeclaration: {
        // Comments and processing instructions are carried over as written;
        // the XML declaration is no text.
        if (!with_markup || relationships) break;
        const bool comment = ev->kind == EventKind::kComment;
        if (!comment && (ev->raw.substr(0, 6) == "<?xml " || ev->raw.substr(0, 6) == "<?xml?")) break;
        const std::string_view inner = comment ? ev->raw.substr(4, ev->raw.size() - std::min<size_t>(ev->raw.size(), 7))
                                               : ev->raw.substr(2, ev->raw.size() - std::min<size_t>(ev->raw.size(), 4));
        TextValuePlace place{comment ? kCommentHolder : kInstructionHolder, {}, {}};
        place.markup = true;
        if (!is_blank(inner) && !visit(inner, place)) stopped = true;
        break;
      }
      case EventKind::kDocType: {
        // Carried over as written and never expanded: the entities it
        // defines are text a reader with the declaration would see.
        if (!visit(ev->raw, TextValuePlace{kDocTypeHolder, {}, {}})) stopped = true;
        // An entity's value may spell its text with character references.
        if (!stopped && ev->raw.find('&') != std::string_view::npos &&
            !visit(resolved_view(ev->raw, &scratch), TextValuePlace{kDocTypeHolder, {}, {}})) {
          stopped = true;
        }
        for (std::string_view value : declared_entity_values(ev->raw)) {
          if (stopped) break;
          std::string_view text = resolved_view(value, &scratch);
          if (!is_blank(text) && !visit(text, TextValuePlace{kEntityHolder, {}, {}})) stopped = true;
        }
        break;
      }
      default:
        break;
    }
  }
  while (depth > 0 && !stopped) flush(units[--depth]);
  return Status::Ok();
}

}  // namespace

Status for_each_placed_text_value(std::string_view name, std::string_view xml_text,
                                  const std::function<bool(std::string_view, const TextValuePlace&)>& visit) {
  return walk_values(name, xml_text, /*with_markup=*/false, visit);
}

namespace {

// A cell, column, row or range reference whole ("B8", "$F$22", "$1:$1",
// "Sheet1!$A$2:$A$7", "'Schedule E'!$F$36"), as formulas and markup hold them.
bool is_cell_reference(std::string_view text) {
  const size_t bang = text.rfind('!');
  if (bang != std::string_view::npos) {
    if (bang == 0) return false;
    text.remove_prefix(bang + 1);
  }
  auto one = [](std::string_view& t) {
    size_t i = 0;
    if (i < t.size() && t[i] == '$') ++i;
    size_t letters = 0;
    while (i < t.size() && t[i] >= 'A' && t[i] <= 'Z') ++i, ++letters;
    if (letters > 3) return false;
    if (letters > 0 && i < t.size() && t[i] == '$') ++i;
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (letters == 0 && digits == 0) return false;
    t.remove_prefix(i);
    return true;
  };
  // A row alone ("12") is a number, not a reference; rows are referred to
  // as a range ("$1:$1").
  const bool column = text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
  if (!one(text)) return false;
  if (!text.empty() && text.front() == ':') {
    text.remove_prefix(1);
    return one(text) && text.empty();
  }
  return text.empty() && column;
}

// Values the pattern rules are not run over as a whole (see
// check_entry_redacted): formulas (only their string literals), relationship
// targets, references and the declaration as written.
bool is_rule_free(std::string_view name, const TextValuePlace& place, std::string_view value) {
  if (ends_with_ascii_nocase(name, ".rels")) return true;
  const std::string_view holder = place.holder;
  if (holder == kDocTypeHolder || holder == "sqref" || is_formula_holder(holder)) return true;
  if (is_cell_reference(value)) return true;
  const std::string_view attribute = xml::local_name(place.attribute);
  return attribute == "ref" || attribute == "sqref" || attribute == "refersTo";
}

// The string literals of a formula ("..." with "" for a quote), resolved;
// quoted sheet names ('...') are not literals.
std::vector<std::string> formula_string_literals(std::string_view formula) {
  std::vector<std::string> out;
  for (size_t i = 0; i < formula.size(); ++i) {
    const char quote = formula[i];
    if (quote != '"' && quote != '\'') continue;
    std::string literal;
    size_t j = i + 1;
    for (; j < formula.size(); ++j) {
      if (formula[j] != quote) {
        literal.push_back(formula[j]);
      } else if (j + 1 < formula.size() && formula[j + 1] == quote) {
        literal.push_back(quote);
        ++j;
      } else {
        break;
      }
    }
    if (quote == '"' && !is_blank(literal)) out.push_back(std::move(literal));
    i = j;
  }
  return out;
}

// Markup values that hold names the document's author chose (bookmarks,
// the anchors of links to them, mail-merge fields, the folder a workbook
// was saved in), where an ASCII word is no word of the markup vocabulary.
bool names_chosen_by_author(const TextValuePlace& place) {
  const std::string_view element = xml::local_name(place.element);
  const std::string_view attribute = xml::local_name(place.attribute);
  return (element == "bookmarkStart" && attribute == "name") || attribute == "anchor" ||
         (element == "absPath" && attribute == "url") || (element == "name" && place.parent == "fieldMapData") ||
         (element == "docVar" && attribute == "name");
}

// A custom property named as a property the format defines itself
// ("LinksUpToDate", "Company"), which some programs also write among the
// custom ones: the name is the format's, not the author's.
bool names_a_defined_property(std::string_view name, const TextValuePlace& place, std::string_view value) {
  static constexpr std::string_view kDefined[] = {
      "Application", "AppVersion", "Characters", "CharactersWithSpaces", "Company", "DigSig", "DocSecurity",
      "HeadingPairs", "HiddenSlides", "HLinks", "HyperlinkBase", "HyperlinksChanged", "Lines", "LinksUpToDate",
      "Manager", "MMClips", "Notes", "Pages", "Paragraphs", "PresentationFormat", "ScaleCrop", "SharedDoc",
      "Slides", "Template", "TitlesOfParts", "TotalTime", "Words", "category", "contentStatus", "created",
      "creator", "description", "identifier", "keywords", "language", "lastModifiedBy", "lastPrinted",
      "modified", "revision", "subject", "title", "version"};
  return name == "docProps/custom.xml" && xml::local_name(place.element) == "property" &&
         xml::local_name(place.attribute) == "name" &&
         std::find(std::begin(kDefined), std::end(kDefined), value) != std::end(kDefined);
}

// Markup values that name a font ("Arial Black", "宋体", "华文仿宋"): words
// of the fonts' vocabulary, never a document's text.
bool names_a_font(const TextValuePlace& place) {
  const std::string_view element = xml::local_name(place.element);
  const std::string_view attribute = xml::local_name(place.attribute);
  return element == "rFonts" || element == "font" || element == "altName" || element == "rFont" ||
         (element == "name" && place.parent == "font") || attribute == "typeface" || attribute == "panose";
}

// Markup values that an author or a program writes as content, where every
// original counts: the attribute values of custom XML (not its properties),
// the names of drawing objects, comments, processing instructions other
// than Office's own (<?mso-application ...?>), and the names an author
// chooses. The others are the markup's own vocabulary.
bool markup_is_content(std::string_view name, const TextValuePlace& place, std::string_view value) {
  if (place.holder == kCommentHolder) return true;
  if (place.holder == kInstructionHolder) return !starts_with(value, "mso-");
  if (starts_with(name, "customXml/") && !starts_with(name, "customXml/itemProps")) return true;
  const std::string_view element = xml::local_name(place.element);
  const std::string_view attribute = xml::local_name(place.attribute);
  if ((element == "docPr" || element == "cNvPr") && attribute == "name") return true;
  return names_chosen_by_author(place);
}

// The stretches of `text` between the placeholder tokens it holds
// ("〔号01〕", "【企12】": a bracket, one character, two digits or more, the
// closing bracket), whose characters are no original's.
std::vector<std::string_view> stretches_between_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t at = 0; at + 3 <= text.size();) {
    const std::string_view open = text.substr(at, 3);
    const std::string_view close = open == "〔" ? "〕" : open == "【" ? "】" : std::string_view();
    if (close.empty()) {
      ++at;
      continue;
    }
    size_t i = at + 3;
    if (i >= text.size() || (text[i] >= '0' && text[i] <= '9')) {
      at += 3;
      continue;
    }
    size_t len = 1;
    decode_utf8_at(text, i, &len);
    i += len;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (digits >= 2 && text.substr(i, 3) == close) {
      out.push_back(text.substr(start, at - start));
      at = start = i + 3;
      continue;
    }
    at += 3;
  }
  out.push_back(text.substr(start));
  return out;
}

// The original that `value` held where `transform` changed it first: the
// longest of `originals` that starts there, else the shortest stretch of
// `value` there that the transform changes on its own.
std::string changed_original(std::string_view value, std::string_view changed, const SegmentTransform& transform,
                             std::span<const std::string> originals) {
  auto char_start = [&value](size_t at) {
    while (at > 0 && at < value.size() && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  auto next_char = [&value](size_t at) {
    ++at;
    while (at < value.size() && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  size_t start = 0;
  while (start < value.size() && start < changed.size() && value[start] == changed[start]) ++start;
  start = char_start(std::min(start, value.empty() ? 0 : value.size() - 1));
  const std::string* best = nullptr;
  for (const std::string& original : originals) {
    if (!original.empty() && value.substr(start, original.size()) == original &&
        (best == nullptr || original.size() > best->size())) {
      best = &original;
    }
  }
  if (best != nullptr) return *best;
  // Each call reads the stretch once: bounded, so that a long value costs
  // no more than a few of its own transforms.
  constexpr size_t kMaxShrunk = 4096;
  auto changes = [&](size_t from, size_t to) {
    const std::string_view piece = value.substr(from, to - from);
    return transform(piece) != piece;
  };
  size_t end = start;
  do {
    end = next_char(end);
  } while (end < value.size() && end - start <= kMaxShrunk && !changes(0, end));
  if (end - start > kMaxShrunk) end = value.size();
  size_t from = end;
  while (from > 0 && end - from <= kMaxShrunk) {
    from = char_start(from - 1);
    if (changes(from, end)) return std::string(value.substr(from, end - from));
  }
  return std::string(value.substr(start, end - start));
}

// What `value`, a text of the export, still holds that a redacted export
// replaces: an original the transform would still replace, else what `finder`
// finds (the rules too when `with_rules`); none when nothing.
std::optional<std::string> left_behind_in(std::string_view value, const SegmentTransform& transform,
                                          const TextFinder& finder, bool with_rules,
                                          std::span<const std::string> originals) {
  const std::string changed = transform(value);
  if (changed != value) return changed_original(value, changed, transform, originals);
  // A text needs no search of its own: the transform replaces an original
  // wherever the preview did (never inside a whitelisted text), and the
  // check above sees what it left.
  return finder ? finder(value, with_rules) : std::nullopt;
}

}  // namespace

Status check_entry_redacted(std::string_view name, std::string_view content,
                            const SegmentTransform& transform, const TextFinder& finder, std::string_view shown,
                            const OriginalBytesSearch* markup, std::span<const std::string> originals,
                            const OriginalBytesSearch* literals, const SegmentTransform* formula_transform) {
  if (!is_xml_text_entry(name) || !is_valid_utf8(content)) return Status::Ok();
  const std::string label(shown.empty() ? name : shown);
  const bool embedded = !shown.empty() && shown != name;
  std::optional<std::string> found;
  std::string_view found_kind;
  auto check = [&](std::string_view value, const TextValuePlace& place) {
    if (is_blank(value)) return true;
    if (place.markup) {
      if (names_a_font(place)) return true;
      found = markup->find_in(value, markup_is_content(name, place, value));
    } else if (is_formula_holder(place.holder)) {
      // The word list runs over the whole formula. The rules run over none
      // of it: the reader never shows its string literals, so detection
      // could not act there, and a rule reads "$B$9" as an amount. The
      // literals are searched for the originals instead.
      if (formula_transform != nullptr) {
        // Rewritten as the writer rewrites formulas: what it would still
        // change is left.
        const SegmentTransform as_formula = [&](std::string_view v) {
          return transform_formula(v, transform, *formula_transform);
        };
        found = left_behind_in(value, as_formula, finder, false, originals);
      } else {
        found = left_behind_in(value, transform, finder, false, originals);
      }
      if (!found && literals != nullptr) {
        // Never inside a token: "号" of the word list is no original in "〔号01〕".
        for (const std::string& literal : formula_string_literals(value)) {
          for (std::string_view stretch : stretches_between_tokens(literal)) {
            found = literals->find_in(stretch);
            if (found) break;
          }
          if (found) break;
        }
      }
    } else {
      // The name of a property the format defines is searched for the
      // originals only: a word-list term inside it ("Links") is no text.
      static const TextFinder kNoFinder;
      const TextFinder& searched = names_a_defined_property(name, place, value) ? kNoFinder : finder;
      found = left_behind_in(value, transform, searched, searched && !is_rule_free(name, place, value), originals);
    }
    if (found) found_kind = embedded ? std::string_view("嵌入文档") : text_value_kind(name, place);
    return !found;
  };
  Status scanned = walk_values(name, content, markup != nullptr, check);
  if (!scanned.ok()) {
    return Error("脱敏校验失败: 无法解析 " + label + ": " + scanned.error());
  }
  if (found) return Error(left_behind_error(*found, found_kind, label));
  return Status::Ok();
}

Status check_text_redacted(std::string_view text, std::string_view kind, std::string_view part,
                           const SegmentTransform& transform, const TextFinder& finder,
                           std::span<const std::string> originals) {
  if (is_blank(text)) return Status::Ok();
  const std::optional<std::string> found = left_behind_in(text, transform, finder, true, originals);
  if (found) return Error(left_behind_error(*found, kind, part));
  return Status::Ok();
}

}  // namespace tr::formats
