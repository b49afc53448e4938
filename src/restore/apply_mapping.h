// Re-applying a session's mapping to text: every known original of the
// mapping is replaced by its token, without running the detection layers
// again, so an exported Office file carries exactly the tokens the user saw.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "model/rules.h"
#include "redactor/span.h"
#include "redactor/term_matcher.h"

namespace tr::restore {

// Returns `text` with the originals of `mappings` replaced by their tokens.
// Never fails.
//  - An original maps to the token of the first entry that has it and holds
//    (redactor::entries_that_hold); empty and whitelisted originals are never
//    replaced.
//  - Rule matches (find_rule_matches with `rules` and `whitelist`) whose text
//    is a known original are kept; originals are also searched directly,
//    leftmost-longest, except amounts, which are replaced only where the
//    amount rules find them.
//  - A direct match of a phone, id_card, bank_card, credit_code or ip
//    original is dropped when it is glued to ASCII letters or digits on
//    either side (a bigger ASCII token that merely contains it); one of a
//    phone, id_card, bank_card or credit_code original also when it is part
//    of a decimal number ("0.13812345678"), where the rules find none.
//  - Overlaps are resolved as in redaction; rule spans come first.
// `whitelist` holds trimmed, non-empty texts.
std::string apply_mapping_to_text(std::string_view text, const std::vector<model::MappingEntry>& mappings,
                                  const model::RuleConfig& rules, const redactor::TextSet& whitelist);

// apply_mapping_to_text with its lookup table and matcher built once, for
// many texts under one mapping (every segment of an exported document gives
// the same result as a fresh call). Holds references: REQUIRES: the mapping
// list, rules and whitelist outlive it. Immutable after construction.
class MappingApplier {
 public:
  MappingApplier(const std::vector<model::MappingEntry>& mappings, const model::RuleConfig& rules,
                 const redactor::TextSet& whitelist);
  ~MappingApplier();
  MappingApplier(const MappingApplier&) = delete;
  MappingApplier& operator=(const MappingApplier&) = delete;

  std::string apply(std::string_view text) const;

 private:
  const model::RuleConfig& rules_;
  const redactor::TextSet& whitelist_;
  // Original -> first entry with it; empty and whitelisted originals are absent.
  std::unordered_map<std::string_view, const model::MappingEntry*> originals_;
  // Entry of each matcher pattern (distinct non-amount originals in list order).
  std::vector<const model::MappingEntry*> pattern_entries_;
  std::unique_ptr<redactor::TermMatcher> matcher_;  // null: no patterns, or the build failed
  // Over the amount originals, which only the rules replace: a text in which
  // neither matcher finds anything holds no original, and no rule span can
  // name one, so the rules need not run. Null when there are none.
  std::unique_ptr<redactor::TermMatcher> amount_matcher_;
  // Over the whitelisted texts: what lies inside one of them stays as it is.
  // Null when the whitelist is empty.
  std::unique_ptr<redactor::TermMatcher> whitelist_matcher_;
  // A matcher could not be built: the rules run on every text.
  bool always_run_rules_ = false;
};

// The text transform of a redacted Office export: apply_mapping_to_text of
// each segment, with the table and matcher built once for the whole export.
// Holds references; REQUIRES: all three outlive the function.
std::function<std::string(std::string_view)> apply_mapping_closure(const std::vector<model::MappingEntry>& mappings,
                                                                   const model::RuleConfig& rules,
                                                                   const redactor::TextSet& whitelist);

}  // namespace tr::restore
