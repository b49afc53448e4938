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

// Returns `text` with the originals of `mappings` replaced by their tokens
// where the preview replaced them, without running the models again.
// Never fails.
//  - An original maps to the token of the first entry that has it and holds
//    (redactor::entries_that_hold); empty and whitelisted originals are never
//    replaced.
//  - An original the pattern rules found (source regex) is replaced where
//    find_rule_matches with `rules` and `whitelist` finds it, with the same
//    boundaries, and nowhere else ("10.1.2.3" stays inside "10.1.2.3.4").
//  - Any other original (a word-list term, a model's finding) is replaced
//    wherever it stands, whatever its category: inside a decimal number, a
//    longer run of digits or letters, an amount. Word-list terms are found
//    leftmost-longest, as the word list's matcher finds them; a model's
//    names at every occurrence, as detection marks a name it found.
//  - A span that overlaps a token of the mapping standing in the text is
//    dropped: a token is never read into.
//  - Where the replacements go is then decided as in redaction
//    (redactor::place_replacements): where a word-list term and a model's
//    name overlap, the term is replaced, as in the preview.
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
  // Entry of each pattern of term_matcher_: the distinct originals that are
  // neither a rule's nor a model's finding, in list order.
  std::vector<const model::MappingEntry*> term_entries_;
  std::unique_ptr<redactor::TermMatcher> term_matcher_;  // null: none, or the build failed
  // The same for the originals a model found (source model).
  std::vector<const model::MappingEntry*> model_entries_;
  std::unique_ptr<redactor::TermMatcher> model_matcher_;
  // Over the originals the rules found, which only the rules replace: a
  // text in which it finds nothing holds none of them, and no rule span
  // can name one, so the rules need not run. Null when there are none.
  std::unique_ptr<redactor::TermMatcher> rule_original_matcher_;
  // Over the tokens of the mapping: no span overlapping one counts. Null
  // when there are none.
  std::unique_ptr<redactor::TermMatcher> token_matcher_;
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
