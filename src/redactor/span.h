// The candidate span that every detection layer produces, and the overlap
// resolution that chooses which candidates are replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/rules.h"

namespace tr::redactor {

// One candidate replacement in one document.
//
// `text` is the original the span stands for and the key of token allocation.
// It is a view: the producer names the buffer it points into (the document
// text, or a matcher's pattern store) and the span must not outlive it.
// Invariant: start <= end <= document size, both on character boundaries.
struct RedactSpan {
  std::string_view text;
  std::optional<float> confidence;  // model scores only
  size_t start = 0;
  size_t end = 0;
  model::MatchSource source = model::MatchSource::kRegex;
  model::EntityCategory category = model::EntityCategory::kOrg;
  // Word-list spans: the matcher's number for the term, so that token
  // allocation can remember the entry of a term instead of looking its text
  // up again. kNoTerm for every other span.
  uint32_t term = kNoTerm;

  static constexpr uint32_t kNoTerm = 0xFFFFFFFFu;

  size_t length() const { return end - start; }
};

// Hash and equality that let a set of std::string be probed with a string_view.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// Chooses the spans to replace: sorts stably by source priority (dict, regex,
// model), then by length (longer first), then by start (earlier first); keeps
// each span that overlaps none kept before it (half-open ranges: touching
// spans do not overlap); returns the kept spans stably sorted by start.
// Category and confidence play no part.
std::vector<RedactSpan> resolve_span_overlaps(std::vector<RedactSpan> spans);

}  // namespace tr::redactor
