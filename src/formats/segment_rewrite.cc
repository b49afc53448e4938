#include "formats/segment_rewrite.h"

#include <algorithm>
#include <map>

#include "base/utf8.h"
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
// `open` holds the local names of the unit's elements open before `ev`,
// and is kept up to date.
void append_item_event(const xml::Event& ev, const SegmentTransform& transform, std::string* out,
                       std::vector<std::string_view>* open) {
  if (ev.kind == EventKind::kStartTag || ev.kind == EventKind::kEmptyTag) {
    append_tag_with_values(ev, transform, /*relationships=*/false, out, open->empty() ? "" : open->back());
    if (ev.kind == EventKind::kStartTag) open->push_back(xml::local_name(ev.name));
  } else {
    if (ev.kind == EventKind::kEndTag && !open->empty()) open->pop_back();
    xml::append_event(ev, out);
  }
}

// The new texts of one segment's pieces [first, first + count), in
// texts[0, count) (later strings are spare buffers).
struct SegmentChange {
  size_t first = 0;
  size_t count = 0;
  std::vector<std::string>* texts;
};

// distribute_segment_text over views of the pieces; `joined` is scratch.
// False when there are no pieces or the transform changed nothing.
bool distribute_pieces(const std::vector<std::string_view>& pieces, const SegmentTransform& transform,
                       std::string* joined, SegmentChange* change) {
  if (pieces.empty()) return false;
  std::string_view old_text = pieces.front();
  if (pieces.size() > 1) {
    joined->clear();
    for (std::string_view p : pieces) joined->append(p);
    old_text = *joined;
  }
  const std::string new_text = transform(old_text);
  if (new_text == old_text) return false;

  size_t p = 0;
  size_t s = 0;
  if (tr::is_valid_utf8(old_text)) {
    // Where the old text is well-formed its characters are known by their
    // bytes alone, so the common prefix in whole characters is the common
    // prefix in bytes cut back to the start of the character it ends in, and
    // the same holds for the suffix. A character of the new text with the
    // same bytes is the same character.
    const size_t shorter = std::min(old_text.size(), new_text.size());
    p = static_cast<size_t>(std::mismatch(old_text.begin(), old_text.begin() + shorter, new_text.begin()).first -
                            old_text.begin());
    while (p > 0 && p < old_text.size() && is_utf8_continuation(static_cast<unsigned char>(old_text[p]))) --p;
    const size_t limit = std::min(old_text.size(), new_text.size()) - p;
    while (s < limit && old_text[old_text.size() - 1 - s] == new_text[new_text.size() - 1 - s]) ++s;
    while (s > 0 && is_utf8_continuation(static_cast<unsigned char>(old_text[old_text.size() - s]))) --s;
  } else {
    // Longest common prefix, whole characters.
    while (p < old_text.size() && p < new_text.size()) {
      size_t n = utf8_char_length(old_text, p);
      if (n != utf8_char_length(new_text, p) || p + n > new_text.size() ||
          old_text.compare(p, n, new_text, p, n) != 0) {
        break;
      }
      p += n;
    }
    // Longest common suffix, whole characters, not reaching into the prefix.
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
  }
  const std::string_view middle = std::string_view(new_text).substr(p, new_text.size() - s - p);
  const size_t changed_end = old_text.size() - s;

  // Start offset of each piece in the joined text: piece k spans
  // [start(k), start(k) + pieces[k].size()).
  auto end_of = [&](size_t k, size_t start) { return start + pieces[k].size(); };
  size_t first = 0;
  size_t first_start = 0;
  if (changed_end == p) {
    while (first + 1 < pieces.size() && end_of(first, first_start) < p) first_start += pieces[first++].size();
  } else {
    while (first + 1 < pieces.size() && end_of(first, first_start) <= p) first_start += pieces[first++].size();
  }
  size_t last = first;
  size_t last_start = first_start;
  if (changed_end != p) {
    // The last piece that starts before the end of the changed range.
    size_t start = first_start;
    for (size_t k = first; k < pieces.size(); start += pieces[k++].size()) {
      if (k == first || start < changed_end) {
        last = k;
        last_start = start;
      }
    }
  }

  change->first = first;
  change->count = last - first + 1;
  std::vector<std::string>& texts = *change->texts;
  if (texts.size() < change->count) texts.resize(change->count);
  for (size_t k = 0; k < change->count; ++k) texts[k].clear();
  const std::string_view f = pieces[first];
  std::string& head = texts.front();
  head.append(f.substr(0, p - first_start));
  head.append(middle);
  if (first == last) {
    head.append(f.substr(changed_end - first_start));
  } else {
    texts[change->count - 1].assign(pieces[last].substr(changed_end - last_start));
  }
  return true;
}

void rewrite_unit(const UnitBuffer& unit, const SegmentTransform& transform, bool with_boundaries,
                  RenderedUnit* rendered, UnitScratch* scratch) {
  std::string* out = &rendered->text;
  // A piece is the text of one `t` element (its item is the start tag), or
  // one text event directly inside any other element (its item is the text
  // event). Pieces are joined into segments per local name of the element
  // that holds them, so visible text, deleted text and field codes are
  // transformed apart. A piece's text is a view of the part where it needs
  // no resolving, else a resolved copy.
  using Piece = UnitScratch::Piece;
  std::vector<Piece>& pieces = scratch->pieces;
  std::vector<std::string>& owned = scratch->owned;
  // Pieces of the open segments, with the local name of their holder; one
  // segment per name, in the order of the names, when a boundary ends them.
  std::vector<std::pair<std::string_view, size_t>>& current = scratch->current;
  std::vector<std::pair<size_t, size_t>>& segments = scratch->segments;  // ranges of `in_segments`
  std::vector<size_t>& in_segments = scratch->in_segments;                // piece numbers
  std::vector<std::string_view>& open = scratch->open;  // local names of the open elements
  pieces.clear();
  scratch->owned_used = 0;
  current.clear();
  segments.clear();
  in_segments.clear();
  open.clear();
  bool piece_open = false;
  auto end_segments = [&] {
    if (current.empty()) return;
    std::stable_sort(current.begin(), current.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < current.size();) {
      const size_t begin = in_segments.size();
      size_t j = i;
      for (; j < current.size() && current[j].first == current[i].first; ++j) in_segments.push_back(current[j].second);
      segments.emplace_back(begin, in_segments.size());
      i = j;
    }
    current.clear();
  };
  // A new owned string, empty.
  auto new_owned = [&]() -> size_t {
    if (scratch->owned_used == owned.size()) owned.emplace_back();
    owned[scratch->owned_used].clear();
    return scratch->owned_used++;
  };
  auto own = [&](Piece& piece) -> std::string& {
    if (piece.owned == kNoChild) {
      piece.owned = new_owned();
      owned[piece.owned].assign(piece.view);
    }
    return owned[piece.owned];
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
          Piece& piece = pieces.back();
          const bool plain = ev.text.find('&') == std::string_view::npos;
          if (plain && piece.owned == kNoChild && piece.view.empty()) {
            piece.view = ev.text;
          } else if (plain) {
            own(piece).append(ev.text);
          } else {
            std::string& resolved = scratch->joined;
            resolved.clear();
            // A text event whose references cannot be resolved adds nothing;
            // references to entities stand for nothing.
            if (xml::append_resolved_leaving_out_entities(ev.text, &resolved).ok()) own(piece).append(resolved);
          }
        } else if (!open.empty() && !is_blank(ev.text)) {
          const size_t k = new_owned();
          // A text whose references cannot be resolved is no piece.
          if (xml::append_resolved_leaving_out_entities(ev.text, &owned[k]).ok()) {
            current.emplace_back(open.back(), pieces.size());
            pieces.push_back(Piece{i, {}, k});
          } else {
            --scratch->owned_used;
          }
        }
        break;
      case EventKind::kEndTag:
        if (!open.empty()) open.pop_back();
        if (piece_open && xml::local_name(ev.name) == "t") {
          current.emplace_back("t", pieces.size() - 1);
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
  std::vector<int>& changed_of_item = scratch->changed_of_item;
  std::vector<std::string>& changed_text = scratch->changed_text;
  changed_text.clear();
  bool unit_changed = false;
  std::vector<std::string_view>& texts = scratch->texts;
  SegmentChange change;
  change.texts = &scratch->change_texts;
  auto text_of = [&](const Piece& piece) -> std::string_view {
    return piece.owned == kNoChild ? piece.view : std::string_view(owned[piece.owned]);
  };
  for (const auto& [begin, end] : segments) {
    texts.clear();
    for (size_t k = begin; k < end; ++k) texts.push_back(text_of(pieces[in_segments[k]]));
    if (!distribute_pieces(texts, transform, &scratch->joined, &change)) continue;
    if (!unit_changed) changed_of_item.assign(unit.size(), -1);
    unit_changed = true;
    // Pieces outside the changed range keep their text.
    for (size_t j = 0; j < change.count; ++j) {
      const size_t k = change.first + j;
      std::string& next = (*change.texts)[j];
      if (next == texts[k]) continue;
      changed_of_item[pieces[in_segments[begin + k]].item] = static_cast<int>(changed_text.size());
      changed_text.push_back(std::move(next));
    }
  }

  open.clear();
  if (!unit_changed) {
    for (const UnitItem& item : unit) {
      if (item.is_embedded) {
        emit_embedded(item, rendered);
      } else {
        append_item_event(item.event, transform, out, &open);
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
      open.push_back("t");
      if (changed_of_item[i] >= 0) {
        out->push_back('<');
        out->append(ev.name);
        out->append(" xml:space=\"preserve\">");
        // The element's own text events, for the entity references in them.
        std::vector<std::string_view> raws;
        for (size_t j = i + 1; j < unit.size() && !is_tag(unit[j], EventKind::kEndTag, "t"); ++j) {
          if (!unit[j].is_embedded && unit[j].event.kind == EventKind::kText) raws.push_back(unit[j].event.text);
        }
        append_piece_text(raws, changed_text[static_cast<size_t>(changed_of_item[i])], out);
        skip = true;
      } else {
        xml::append_event(ev, out);
        skip = false;
      }
      continue;
    }
    if (ev.kind == EventKind::kText && skip) continue;
    if (ev.kind == EventKind::kText && changed_of_item[i] >= 0) {
      append_piece_text({ev.text}, changed_text[static_cast<size_t>(changed_of_item[i])], out);
      continue;
    }
    if (is_tag(item, EventKind::kEndTag, "t")) skip = false;
    append_item_event(ev, transform, out, &open);
  }
}

}  // namespace

std::optional<std::vector<std::string>> distribute_segment_text(
    const std::vector<std::string>& pieces, const SegmentTransform& transform) {
  const std::vector<std::string_view> views(pieces.begin(), pieces.end());
  std::string joined;
  std::vector<std::string> texts;
  SegmentChange change;
  change.texts = &texts;
  if (!distribute_pieces(views, transform, &joined, &change)) return std::nullopt;
  std::vector<std::string> out = pieces;
  for (size_t k = 0; k < change.count; ++k) out[change.first + k] = std::move(texts[k]);
  return out;
}

void append_piece_text(const std::vector<std::string_view>& raws, std::string_view new_text, std::string* out) {
  bool references = false;
  for (std::string_view raw : raws) references = references || raw.find('&') != std::string_view::npos;
  if (!references) {
    xml::append_escaped(new_text, out);
    return;
  }
  std::string old_text;
  std::vector<std::pair<size_t, std::string_view>> left_out;
  for (std::string_view raw : raws) {
    // As the reading did: a text event that cannot be resolved adds nothing.
    std::string resolved;
    std::vector<std::pair<size_t, std::string_view>> refs;
    if (!xml::append_resolved_leaving_out_entities(raw, &resolved, &refs).ok()) continue;
    for (const auto& [offset, ref] : refs) left_out.emplace_back(old_text.size() + offset, ref);
    old_text += resolved;
  }
  if (left_out.empty()) {
    xml::append_escaped(new_text, out);
    return;
  }
  // The stretches between the references, each a piece of one segment.
  std::vector<std::string> stretches;
  size_t from = 0;
  for (const auto& [offset, ref] : left_out) {
    stretches.emplace_back(old_text.substr(from, offset - from));
    from = offset;
  }
  stretches.emplace_back(old_text.substr(from));
  std::optional<std::vector<std::string>> spread =
      distribute_segment_text(stretches, [new_text](std::string_view) { return std::string(new_text); });
  const std::vector<std::string>& texts = spread ? *spread : stretches;
  for (size_t k = 0; k < texts.size(); ++k) {
    xml::append_escaped(texts[k], out);
    if (k < left_out.size()) out->append(left_out[k].second);
  }
}

void rewrite_docx_paragraph(const UnitBuffer& unit, const SegmentTransform& transform,
                            RenderedUnit* out) {
  UnitScratch scratch;
  rewrite_unit(unit, transform, /*with_boundaries=*/true, out, &scratch);
}

void rewrite_docx_paragraph(const UnitBuffer& unit, const SegmentTransform& transform,
                            std::string* out) {
  RenderedUnit rendered;
  rendered.text = std::move(*out);
  UnitScratch scratch;
  rewrite_unit(unit, transform, /*with_boundaries=*/true, &rendered, &scratch);
  *out = std::move(rendered.text);
}

void rewrite_text_unit(const UnitBuffer& unit, const SegmentTransform& transform, bool with_boundaries,
                       RenderedUnit* out, UnitScratch* scratch) {
  rewrite_unit(unit, transform, with_boundaries, out, scratch);
}

void rewrite_xlsx_string_item(const UnitBuffer& unit, const SegmentTransform& transform,
                              std::string* out) {
  RenderedUnit rendered;
  rendered.text = std::move(*out);
  UnitScratch scratch;
  rewrite_unit(unit, transform, /*with_boundaries=*/false, &rendered, &scratch);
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
