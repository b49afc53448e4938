// Re-applying a session's mapping to text: every known original of the
// mapping is replaced by its token, without running the detection layers
// again, so an exported Office file carries exactly the tokens the user saw.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/rules.h"
#include "redactor/span.h"

namespace tr::restore {

// Returns `text` with the originals of `mappings` replaced by their tokens.
// Never fails.
//  - An original maps to the token of the first entry that has it; empty and
//    whitelisted originals are never replaced.
//  - Rule matches (find_rule_matches with `rules` and `whitelist`) whose text
//    is a known original are kept; originals are also searched directly,
//    leftmost-longest, except amounts, which are replaced only where the
//    amount rules find them.
//  - A direct match of a phone, id_card, bank_card, credit_code or ip
//    original is dropped when it is glued to ASCII letters or digits on
//    either side (a bigger ASCII token that merely contains it).
//  - Overlaps are resolved as in redaction; rule spans come first.
// `whitelist` holds trimmed, non-empty texts.
std::string apply_mapping_to_text(std::string_view text, const std::vector<model::MappingEntry>& mappings,
                                  const model::RuleConfig& rules, const redactor::TextSet& whitelist);

// The text transform of a redacted Office export: apply_mapping_to_text of
// each segment. Holds references; REQUIRES: all three outlive the function.
std::function<std::string(std::string_view)> apply_mapping_closure(const std::vector<model::MappingEntry>& mappings,
                                                                   const model::RuleConfig& rules,
                                                                   const redactor::TextSet& whitelist);

}  // namespace tr::restore
