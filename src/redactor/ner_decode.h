// The model-independent half of entity inference: cutting a document into
// overlapping windows, reading label names, decoding per-token label scores
// into entity spans, and merging the spans of all windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/rules.h"
#include "redactor/model_session.h"
#include "redactor/span.h"
#include "redactor/tokenizer.h"

namespace tr::redactor {

// One stretch of the document text, on character boundaries.
struct TextWindow {
  size_t byte_start = 0;
  std::string_view text;
};

// Windows of at most window_chars characters sharing overlap_chars characters
// with the next one; a window that would end in the middle of the text ends
// just after a line feed found in its last quarter (windows of 16 characters
// or more). An empty text has no window.
std::vector<TextWindow> split_windows(std::string_view text, const InferenceParams& params);

// The category of a label type ("PER", "org", " Address "), or none.
std::optional<model::EntityCategory> entity_type_category(std::string_view type);

// What a label name means to the decoder, worked out once per label.
struct LabelReading {
  enum class Role : uint8_t { kOutside, kBegin, kInside, kEnd, kSingle };
  Role role = Role::kOutside;
  model::EntityCategory category = model::EntityCategory::kPerson;
};
// "B-PER", "i_org", "S-LOC", "PERSON" (alone: a one-token span), "O", "MISC" ...
LabelReading read_label(std::string_view label);

using LabelReadings = std::unordered_map<uint64_t, LabelReading>;

// One entity found in one window, before merging. `text` views the document.
struct EntitySpan {
  std::string_view text;
  size_t start = 0;
  size_t end = 0;
  uint64_t token_count = 0;
  float score_sum = 0;
  model::EntityCategory category = model::EntityCategory::kPerson;
};

// Decodes the first `logits.seq` tokens of a window's encoding and appends
// the entities found. Tokens with empty offsets or the special flag, rows
// without a finite score, best labels below `min_probability`, unknown and
// outside labels all close the pending entity. Entities are trimmed, must lie
// on character boundaries of `document`, are dropped when whitelisted, and a
// one-character person is never reported.
void decode_window(std::string_view document, const TextWindow& window, const Encoding& encoding,
                   const std::vector<float>& logits, size_t seq, size_t labels, const LabelReadings& readings,
                   float min_probability, const TextSet& whitelist, std::vector<EntitySpan>* out);

// Keeps, of overlapping spans, the longer, then the one with the higher mean
// score, then the earlier; returns the kept spans by start as model spans
// with their mean score as confidence.
std::vector<RedactSpan> merge_entity_spans(std::vector<EntitySpan> spans);

}  // namespace tr::redactor
