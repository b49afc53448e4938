// Rewriting the text of one buffered unit (a Word paragraph or an Excel
// string item) while keeping its runs and their formatting.
//
// The texts of the unit's `t` elements ("pieces") are grouped into segments;
// each segment's joined text goes through the SegmentTransform once, and the
// returned text is spread back over the same `t` elements. Runs are never
// split, merged, added or removed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/xml.h"

namespace tr::formats {

// The text transform of an export: receives one segment's text and returns
// the text to write in its place (the same text for no change). Never fails.
using SegmentTransform = std::function<std::string(std::string_view)>;

inline constexpr size_t kNoChild = static_cast<size_t>(-1);

// One item of a unit buffer: an XML event of the source, or (in a Word
// paragraph) the already rewritten output of a paragraph nested inside it,
// held either as text (`embedded`) or as the number of a RenderedUnit
// (`child`, see below).
struct UnitItem {
  UnitItem() = default;
  explicit UnitItem(const xml::Event& e) : event(e) {}

  xml::Event event;
  bool is_embedded = false;
  std::string embedded;
  size_t child = kNoChild;
};
using UnitBuffer = std::vector<UnitItem>;

// The output of a rewritten unit whose nested outputs are referred to by
// number instead of being copied in: `holes` lists, in text order, the
// offsets in `text` where child outputs go. Expanding the references only
// once, at the outermost paragraph, keeps deep nesting linear.
struct RenderedUnit {
  std::string text;
  std::vector<std::pair<size_t, size_t>> holes;  // (offset in text, child number)
};

// Calls `transform` with the pieces joined and spreads the result over them.
// Returns no value when there are no pieces or the transform changed nothing;
// otherwise one new text per piece, in order. The changed range (between the
// longest common prefix and suffix, counted in whole characters) goes to the
// piece holding its first character; pieces wholly inside it become empty;
// the piece holding its last character keeps only its text after it. A pure
// insertion goes to the first piece that ends at or after its position.
std::optional<std::vector<std::string>> distribute_segment_text(
    const std::vector<std::string>& pieces, const SegmentTransform& transform);

// Appends `new_text`, the new text of a piece read from the text events
// `raws` (as written), escaped. The entity references that the reading left
// out (xml::append_resolved_leaving_out_entities) are written back as they
// were: the new text is spread over the stretches between them as a
// segment's text is spread over its pieces (distribute_segment_text).
void append_piece_text(const std::vector<std::string_view>& raws, std::string_view new_text, std::string* out);

// Appends the rewritten paragraph to *out. Segment boundaries: empty-element
// `tab`, `br` and `cr` tags and embedded outputs. An unchanged paragraph is
// written exactly as read; in a changed one, each `t` whose text changed is
// written as a start tag with only xml:space="preserve" followed by its new
// text, everything else as read.
void rewrite_docx_paragraph(const UnitBuffer& unit, const SegmentTransform& transform,
                            std::string* out);

// rewrite_docx_paragraph into a RenderedUnit: embedded items with a child
// number become holes, others are copied in.
void rewrite_docx_paragraph(const UnitBuffer& unit, const SegmentTransform& transform,
                            RenderedUnit* out);

// Appends `root` to *out with every hole filled, recursively, from `children`.
void expand_rendered_unit(const RenderedUnit& root, const std::vector<RenderedUnit>& children,
                          std::string* out);

// Working storage of a unit's rewrite, kept by a caller that rewrites many
// units so that it is allocated once rather than per unit. Its contents
// between calls mean nothing.
struct UnitScratch {
  // A piece's text: a view of the part, or the resolved copy owned[owned].
  struct Piece {
    size_t item;
    std::string_view view;
    size_t owned = kNoChild;
  };
  std::vector<Piece> pieces;
  std::vector<std::string> owned;  // the first owned_used are live
  size_t owned_used = 0;
  std::vector<std::pair<std::string_view, size_t>> current;
  std::vector<std::pair<size_t, size_t>> segments;
  std::vector<size_t> in_segments;
  std::vector<std::string_view> open;
  std::vector<int> changed_of_item;
  std::vector<std::string> changed_text;
  std::vector<std::string_view> texts;
  std::string joined;
  std::vector<std::string> change_texts;
};

// rewrite_docx_paragraph (`with_boundaries`) or rewrite_xlsx_string_item
// (without) into a RenderedUnit, for any unit of a package part.
void rewrite_text_unit(const UnitBuffer& unit, const SegmentTransform& transform, bool with_boundaries,
                       RenderedUnit* out, UnitScratch* scratch);

// The same for an Excel `si` or `is` item, whose pieces form one segment.
void rewrite_xlsx_string_item(const UnitBuffer& unit, const SegmentTransform& transform,
                              std::string* out);

}  // namespace tr::formats
