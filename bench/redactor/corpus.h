// A deterministic, generated Chinese business corpus for the redaction
// benchmarks: contracts and minutes with organisation and person names,
// mobile numbers, identity and bank cards, credit codes, amounts, e-mail
// addresses, private IP addresses and document numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tr::bench {

struct Corpus {
  std::string text;
  // Organisation names, the first `planted_terms` of which occur in the text.
  std::vector<std::string> terms;
  size_t planted_terms = 0;
  size_t planted_term_occurrences = 0;
  // A few planted values that the rules must replace (checked by the benchmarks).
  std::vector<std::string> phones;
  std::vector<std::string> id_cards;
};

// At least `min_bytes` of text (whole sentences) and `term_count` distinct
// organisation names, from a fixed seed: the same arguments give the same
// corpus. `record_share` is the share of sentences that carry names and
// numbers (the rest is plain prose).
Corpus make_corpus(size_t min_bytes, size_t term_count, double record_share = 0.7, uint64_t seed = 20241216);

}  // namespace tr::bench
