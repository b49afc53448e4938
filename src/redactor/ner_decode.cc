/*
 * Cuts a document into overlapping windows, turns the label scores of a window's tokens into
 * entities, and settles overlaps between the entities found. Label names are first read into a
 * role and a category, which the decoder looks up by score column. The decoder works with offsets
 * inside the window and converts them to document offsets when it emits an entity, so results from
 * several windows can be appended to one list and merged together at the end. Nothing is kept
 * between calls, but the spans view the document text, which must outlive them.
 */
#include "redactor/ner_decode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "base/utf8.h"

namespace tr::redactor {

using model::EntityCategory;

namespace {

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += !is_utf8_continuation(c);
  return n;
}

// The end of the text counts as a boundary; an offset beyond it does not.
bool on_boundary(std::string_view s, size_t at) {
  return at == s.size() || (at < s.size() && !is_utf8_continuation(static_cast<unsigned char>(s[at])));
}

// The entity of one window's byte range, trimmed and checked, or none.
std::optional<EntitySpan> make_entity_span(std::string_view document, size_t window_start, size_t start, size_t end,
                                           EntityCategory category, float score_sum, uint64_t token_count,
                                           const TextSet& whitelist) {
  // Token offsets count from the window's start. They are moved to document offsets before the
  // range and character boundary checks, which refuse a bad range instead of cutting a character
  // in half.
  start += window_start;
  end += window_start;
  if (!(start < end && end <= document.size()) || !on_boundary(document, start) || !on_boundary(document, end)) {
    return std::nullopt;
  }
  const std::string_view slice = document.substr(start, end - start);
  const std::string_view trimmed = trim_white_space(slice);
  if (trimmed.empty()) return std::nullopt;
  // The whitelist is asked with the trimmed text, so surrounding white space does not hide a
  // match.
  if (whitelist.find(trimmed) != whitelist.end()) return std::nullopt;
  if (category == EntityCategory::kPerson && char_count(trimmed) == 1) return std::nullopt;
  // The trimmed view points into the slice, so the pointer difference is the white space removed
  // in front: a slice at 10 with one leading space gives start 11.
  const size_t s = start + static_cast<size_t>(trimmed.data() - slice.data());
  return EntitySpan{trimmed, s, s + trimmed.size(), token_count, score_sum, category};
}

float mean_score(const EntitySpan& s) {
  return s.token_count == 0 ? 0.0f : s.score_sum / static_cast<float>(s.token_count);
}

}  // namespace

// With 380 and 60, a text of 1000 characters without line feeds gives the character ranges 0-380,
// 320-700 and 640-1000.
std::vector<TextWindow> split_windows(std::string_view text, const InferenceParams& params) {
  std::vector<TextWindow> out;
  if (text.empty()) return out;
  std::vector<size_t> at;  // byte offset of every character
  at.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_utf8_continuation(static_cast<unsigned char>(text[i]))) at.push_back(i);
  }
  const size_t n = at.size();
  const size_t w = std::max<size_t>(params.window_chars, 1);
  // An overlap as large as the window would leave no step forward, so it is capped at one
  // character less.
  const size_t v = std::min(params.overlap_chars, w - 1);
  if (n <= w) {
    out.push_back(TextWindow{0, text});
    return out;
  }
  const size_t step = w - v;
  // The search for a line feed starts at three quarters of the window, or past the overlap if that
  // is later, so a shortened window still ends beyond the next one's start. With 380 and 60 it
  // starts at character 285; a line feed at 300 ends the window at 301 and the next starts at 241.
  const size_t s = std::max(3 * w / 4, v + 1);
  size_t start = 0;
  for (;;) {
    size_t end = std::min(start + w, n);
    if (params.window_chars >= 16 && start + w < n && start + s < end) {
      // Only the first line feed of the window's last stretch is considered.
      for (size_t k = start + s; k < end; ++k) {
        if (text[at[k]] == '\n') {
          if (k + 1 > start + v) end = k + 1;
          break;
        }
      }
    }
    // The offset table has no entry for the end of the text, so the last window takes the byte
    // size.
    const size_t byte_end = end == n ? text.size() : at[end];
    out.push_back(TextWindow{at[start], text.substr(at[start], byte_end - at[start])});
    if (end == n) break;
    const size_t next = v > end ? 0 : end - v;
    start = next > start ? next : start + step;
  }
  return out;
}

std::optional<EntityCategory> entity_type_category(std::string_view type) {
  type = trim_white_space(type);
  std::string up(type);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (up == "PER" || up == "NAME" || up == "PERSON") return EntityCategory::kPerson;
  if (up == "ORG" || up == "COMPANY" || up == "GOVERNMENT" || up == "ORGANIZATION") return EntityCategory::kOrg;
  if (up == "LOC" || up == "GPE" || up == "LOCATION" || up == "ADDRESS") return EntityCategory::kAddress;
  if (up == "PROJECT" || up == "PRODUCT") return EntityCategory::kProject;
  return std::nullopt;
}

// A hyphen is preferred to an underscore as separator, and only the first one splits the label. A
// prefix longer than one byte, an unknown type or a single character such as "O" reads as outside,
// where the category has no meaning.
LabelReading read_label(std::string_view label) {
  using Role = LabelReading::Role;
  const std::string_view t = trim_white_space(label);
  if (char_count(t) <= 1) return {};
  size_t sep = t.find('-');
  if (sep == std::string_view::npos) sep = t.find('_');
  if (sep == std::string_view::npos) {
    std::optional<EntityCategory> cat = entity_type_category(t);
    return cat ? LabelReading{Role::kSingle, *cat} : LabelReading{};
  }
  std::optional<EntityCategory> cat = entity_type_category(t.substr(sep + 1));
  const std::string_view prefix = t.substr(0, sep);
  if (!cat || prefix.size() != 1) return {};
  switch (prefix[0]) {
    case 'B': case 'b': return {Role::kBegin, *cat};
    case 'I': case 'i': return {Role::kInside, *cat};
    case 'E': case 'e': return {Role::kEnd, *cat};
    case 'S': case 's': case 'U': case 'u': return {Role::kSingle, *cat};
    default: return {};
  }
}

// The scores are read row by row, so the vector must hold at least labels values for each token
// decoded.
void decode_window(std::string_view document, const TextWindow& window, const Encoding& encoding,
                   const std::vector<float>& logits, size_t seq, size_t labels, const LabelReadings& readings,
                   float min_probability, const TextSet& whitelist, std::vector<EntitySpan>* out) {
  using Role = LabelReading::Role;
  struct Pending {
    size_t start, end;
    float score_sum;
    uint64_t count;
    EntityCategory category;
  };
  std::optional<Pending> pending;
  auto emit = [&](size_t start, size_t end, EntityCategory cat, float sum, uint64_t count) {
    std::optional<EntitySpan> span =
        make_entity_span(document, window.byte_start, start, end, cat, sum, count, whitelist);
    if (span) out->push_back(*span);
  };
  // Also clears an entity that the checks dropped, so it cannot be extended later.
  auto close = [&]() {
    if (pending) emit(pending->start, pending->end, pending->category, pending->score_sum, pending->count);
    pending.reset();
  };
  seq = std::min(seq, encoding.size());
  for (size_t t = 0; t < seq; ++t) {
    const auto [tok_start, tok_end] = encoding.offsets[t];
    if (tok_start >= tok_end || encoding.special[t] != 0) {
      close();
      continue;
    }
    const float* row = logits.data() + t * labels;
    // The row's largest finite score is subtracted before the exponential, which would overflow on
    // large scores. Scores 1000 and 998 become 1 and about 0.135, so the best label gets about
    // 0.88.
    float m = -std::numeric_limits<float>::infinity();
    bool any_finite = false;
    for (size_t j = 0; j < labels; ++j) {
      if (std::isfinite(row[j])) {
        m = any_finite ? std::max(m, row[j]) : row[j];
        any_finite = true;
      }
    }
    if (!any_finite) {
      close();
      continue;
    }
    double sum = 0, best_e = -1;
    size_t best = 0;
    for (size_t j = 0; j < labels; ++j) {
      const double e = std::isfinite(row[j]) ? std::exp(static_cast<double>(row[j] - m)) : 0.0;
      sum += e;
      // On equal scores the lower label id wins.
      if (e > best_e) {
        best_e = e;
        best = j;
      }
    }
    if (!(sum > 0)) {
      close();
      continue;
    }
    const float p = static_cast<float>(best_e / sum);
    // A weak token ends the entity even when its best label would continue it; a probability equal
    // to the minimum passes.
    if (p < min_probability) {
      close();
      continue;
    }
    auto it = readings.find(best);
    if (it == readings.end() || it->second.role == Role::kOutside) {
      close();
      continue;
    }
    const LabelReading& r = it->second;
    const bool continues = pending && pending->category == r.category;
    auto extend = [&, end = tok_end] {
      // The end never moves back when token offsets overlap.
      pending->end = std::max(pending->end, end);
      pending->score_sum += p;
      ++pending->count;
    };
    switch (r.role) {
      case Role::kOutside: break;
      case Role::kBegin:
        close();
        pending = Pending{tok_start, tok_end, p, 1, r.category};
        break;
      // An inside label without a matching open entity starts one: B-PER, I-PER, I-ORG gives a
      // person of two tokens and an organisation of one.
      case Role::kInside:
        if (continues) {
          extend();
        } else {
          close();
          pending = Pending{tok_start, tok_end, p, 1, r.category};
        }
        break;
      case Role::kEnd:
        if (continues) {
          extend();
          close();
        } else {
          close();
          emit(tok_start, tok_end, r.category, p, 1);
        }
        break;
      case Role::kSingle:
        close();
        emit(tok_start, tok_end, r.category, p, 1);
        break;
    }
  }
  // An entity may run up to the last token, with nothing after it to close it.
  close();
}

// Takes spans greedily in order of preference, with length measured in bytes. Of 0-6, 3-12 and
// 12-15, the span 3-12 is taken first, 0-6 is dropped for overlapping it, and 12-15 stays because
// touching is no overlap. An entity found twice in the shared part of two windows is reduced to
// one the same way.
std::vector<RedactSpan> merge_entity_spans(std::vector<EntitySpan> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const EntitySpan& a, const EntitySpan& b) {
    const size_t la = a.end - a.start, lb = b.end - b.start;
    if (la != lb) return la > lb;
    const float ma = mean_score(a), mb = mean_score(b);
    if (ma != mb) return ma > mb;
    return a.start < b.start;
  });
  // Kept spans never overlap, so by start they are also ordered by end: a
  // new span can only overlap its neighbours in that order.
  std::map<size_t, size_t> taken;  // start -> end
  std::vector<EntitySpan> kept;
  for (const EntitySpan& s : spans) {
    auto next = taken.lower_bound(s.start);
    if (next != taken.end() && next->first < s.end) continue;
    if (next != taken.begin() && std::prev(next)->second > s.start) continue;
    taken.emplace(s.start, s.end);
    kept.push_back(s);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const EntitySpan& a, const EntitySpan& b) { return a.start < b.start; });
  std::vector<RedactSpan> out;
  out.reserve(kept.size());
  for (const EntitySpan& s : kept) {
    out.push_back(RedactSpan{s.text, mean_score(s), s.start, s.end, model::MatchSource::kModel, s.category});
  }
  return out;
}

}  // namespace tr::redactor
