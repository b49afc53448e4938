#include "formats/segment_rewrite.h"

#include <algorithm>
#include <map>

#include "formats/package_text.h"
#include "formats/unicode_text.h"

namespace tr::formats {
namespace {

using xml::EventKind;

bool is_tag(const UnitItem& item, EventKind kind, std::string_view local) {
  return !item.is_embedded && item.event.kind == kind && xml::local_name(item.event.name) == local;
}

// Start of the character that ends at `end` (a stray byte is a character).
size_t char_start_before(std::string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  if (utf8_char_length(s, start) != end - start) return end - 1;
  return start;
}

void emit_embedded(const UnitItem& item, RenderedUnit* out) {
  if (item.child != kNoChild) {
    out->holes.emplace_back(out->text.size(), item.child);
  } else {
    out->text.append(item.embedded);
  }
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Writes a start or empty-element tag with the values of its text-holding
// attributes through the transform, any other event as read.
void append_item_event(const xml::Event& ev, const SegmentTransform& transform, std::string* out) {
  if (ev.kind == EventKind::kStartTag || ev.kind == EventKind::kEmptyTag) {
    append_tag_with_values(ev, transform, /*relationships=*/false, out);
  } else {
    xml::append_event(ev, out);
  }
}

void rewrite_unit(const UnitBuffer& unit, const SegmentTransform& transform, bool with_boundaries,
                  RenderedUnit* rendered) {
  std::string* out = &rendered->text;
  // A piece is the text of one `t` element (its item is the start tag), or
  // one text event directly inside any other element (its item is the text
  // event). Pieces are joined into segments per local name of the element
  // that holds them, so visible text, deleted text and field codes are
  // transformed apart.
  struct Piece {
    size_t item;
    std::string text;
  };
  std::vector<Piece> pieces;
  std::vector<std::vector<size_t>> segments;  // indices into pieces
  std::map<std::string_view, std::vector<size_t>> current;
  std::vector<std::string_view> open;  // local names of the open elements
  bool piece_open = false;
  auto end_segments = [&] {
    for (auto& [name, segment] : current) {
      if (!segment.empty()) segments.push_back(std::move(segment));
    }
    current.clear();
  };

  for (size_t i = 0; i < unit.size(); ++i) {
    const UnitItem& item = unit[i];
    if (item.is_embedded) {
      if (with_boundaries) end_segments();
      continue;
    }
    const xml::Event& ev = item.event;
    switch (ev.kind) {
      case EventKind::kStartTag:
        open.push_back(xml::local_name(ev.name));
        if (open.back() == "t") {
          if (piece_open) pieces.pop_back();
          pieces.push_back(Piece{i, {}});
          piece_open = true;
        }
        break;
      case EventKind::kText:
        if (piece_open) {
          std::string resolved;
          // A text event whose references cannot be resolved adds nothing.
          if (xml::append_resolved(ev.text, &resolved).ok()) pieces.back().text += resolved;
        } else if (!open.empty() && !is_blank(ev.text)) {
          Result<std::string> resolved = xml::resolve_references(ev.text);
          if (resolved.ok()) {
            current[open.back()].push_back(pieces.size());
            pieces.push_back(Piece{i, std::move(*resolved)});
          }
        }
        break;
      case EventKind::kEndTag:
        if (!open.empty()) open.pop_back();
        if (piece_open && xml::local_name(ev.name) == "t") {
          current["t"].push_back(pieces.size() - 1);
          piece_open = false;
        }
        break;
      case EventKind::kEmptyTag:
        if (with_boundaries) {
          std::string_view local = xml::local_name(ev.name);
          if (local == "tab" || local == "br" || local == "cr") end_segments();
        }
        break;
      default:
        break;
    }
  }
  end_segments();

  // New text per changed piece, looked up by the item number of the piece.
  std::vector<int> changed_of_item(unit.size(), -1);
  std::vector<std::string> changed_text;
  bool unit_changed = false;
  std::vector<std::string> texts;
  for (const std::vector<size_t>& segment : segments) {
    texts.clear();
    for (size_t p : segment) texts.push_back(pieces[p].text);
    std::optional<std::vector<std::string>> result = distribute_segment_text(texts, transform);
    if (!result) continue;
    unit_changed = true;
    for (size_t k = 0; k < segment.size(); ++k) {
      const Piece& piece = pieces[segment[k]];
      if ((*result)[k] != piece.text) {
        changed_of_item[piece.item] = static_cast<int>(changed_text.size());
        changed_text.push_back(std::move((*result)[k]));
      }
    }
  }

  if (!unit_changed) {
    for (const UnitItem& item : unit) {
      if (item.is_embedded) {
        emit_embedded(item, rendered);
      } else {
        append_item_event(item.event, transform, out);
      }
    }
    return;
  }
  bool skip = false;
  for (size_t i = 0; i < unit.size(); ++i) {
    const UnitItem& item = unit[i];
    if (item.is_embedded) {
      emit_embedded(item, rendered);
      continue;
    }
    const xml::Event& ev = item.event;
    if (ev.kind == EventKind::kStartTag && xml::local_name(ev.name) == "t") {
      if (changed_of_item[i] >= 0) {
        out->push_back('<');
        out->append(ev.name);
        out->append(" xml:space=\"preserve\">");
        xml::append_escaped(changed_text[static_cast<size_t>(changed_of_item[i])], out);
        skip = true;
      } else {
        xml::append_event(ev, out);
        skip = false;
      }
      continue;
    }
    if (ev.kind == EventKind::kText && skip) continue;
    if (ev.kind == EventKind::kText && changed_of_item[i] >= 0) {
      xml::append_escaped(changed_text[static_cast<size_t>(changed_of_item[i])], out);
      continue;
    }
    if (is_tag(item, EventKind::kEndTag, "t")) skip = false;
    append_item_event(ev, transform, out);
  }
}

}  // namespace

std::optional<std::vector<std::string>> distribute_segment_text(
    const std::vector<std::string>& pieces, const SegmentTransform& transform) {
  if (pieces.empty()) return std::nullopt;
  std::string old_text;
  std::vector<size_t> starts;
  std::vector<size_t> ends;
  for (const std::string& p : pieces) {
    starts.push_back(old_text.size());
    old_text += p;
    ends.push_back(old_text.size());
  }
  std::string new_text = transform(old_text);
  if (new_text == old_text) return std::nullopt;

  // Longest common prefix, whole characters.
  size_t p = 0;
  while (p < old_text.size() && p < new_text.size()) {
    size_t n = utf8_char_length(old_text, p);
    if (n != utf8_char_length(new_text, p) || p + n > new_text.size() ||
        old_text.compare(p, n, new_text, p, n) != 0) {
      break;
    }
    p += n;
  }
  // Longest common suffix, whole characters, not reaching into the prefix.
  size_t s = 0;
  while (s < old_text.size() - p && s < new_text.size() - p) {
    size_t old_start = char_start_before(old_text, old_text.size() - s);
    size_t new_start = char_start_before(new_text, new_text.size() - s);
    size_t n = old_text.size() - s - old_start;
    if (n != new_text.size() - s - new_start || old_start < p || new_start < p ||
        old_text.compare(old_start, n, new_text, new_start, n) != 0) {
      break;
    }
    s += n;
  }
  const std::string middle = new_text.substr(p, new_text.size() - s - p);
  const size_t changed_end = old_text.size() - s;

  size_t first = 0;
  size_t last = 0;
  if (changed_end == p) {
    while (first + 1 < pieces.size() && ends[first] < p) ++first;
    last = first;
  } else {
    while (first + 1 < pieces.size() && ends[first] <= p) ++first;
    last = pieces.size() - 1;
    while (last > 0 && starts[last] >= changed_end) --last;
  }

  std::vector<std::string> out = pieces;
  const std::string& f = pieces[first];
  if (first == last) {
    out[first] = f.substr(0, p - starts[first]) + middle + f.substr(changed_end - starts[first]);
  } else {
    out[first] = f.substr(0, p - starts[first]) + middle;
    for (size_t k = first + 1; k < last; ++k) out[k].clear();
    out[last] = pieces[last].substr(changed_end - starts[last]);
  }
  return out;
}

void rewrite_docx_paragraph(const UnitBuffer& unit, const SegmentTransform& transform,
                            RenderedUnit* out) {
  rewrite_unit(unit, transform, /*with_boundaries=*/true, out);
}

void rewrite_docx_paragraph(const UnitBuffer& unit, const SegmentTransform& transform,
                            std::string* out) {
  RenderedUnit rendered;
  rendered.text = std::move(*out);
  rewrite_unit(unit, transform, /*with_boundaries=*/true, &rendered);
  *out = std::move(rendered.text);
}

void rewrite_text_unit(const UnitBuffer& unit, const SegmentTransform& transform, bool with_boundaries,
                       RenderedUnit* out) {
  rewrite_unit(unit, transform, with_boundaries, out);
}

void rewrite_xlsx_string_item(const UnitBuffer& unit, const SegmentTransform& transform,
                              std::string* out) {
  RenderedUnit rendered;
  rendered.text = std::move(*out);
  rewrite_unit(unit, transform, /*with_boundaries=*/false, &rendered);
  *out = std::move(rendered.text);
}

void expand_rendered_unit(const RenderedUnit& root, const std::vector<RenderedUnit>& children,
                          std::string* out) {
  struct Frame {
    const RenderedUnit* unit;
    size_t pos;
    size_t hole;
  };
  std::vector<Frame> stack{{&root, 0, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.hole < f.unit->holes.size()) {
      auto [offset, child] = f.unit->holes[f.hole++];
      out->append(f.unit->text, f.pos, offset - f.pos);
      f.pos = offset;
      stack.push_back(Frame{&children[child], 0, 0});  // f is not used after this
    } else {
      out->append(f.unit->text, f.pos, std::string::npos);
      stack.pop_back();
    }
  }
}

}  // namespace tr::formats
