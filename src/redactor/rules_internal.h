// Details of the pattern rules shared with their tests.
#pragma once

#include <functional>
#include <string_view>

namespace re2 {
class RE2;
}
#include <re2/stringpiece.h>

#include "redactor/rules.h"

namespace tr::redactor::rules_internal {

inline constexpr int kMaxGroups = 4;

// Calls `fn` with the first `ngroups` groups of every successive
// non-overlapping match of `re` over `text`, left to right: each search starts
// at the end of the previous whole match. REQUIRES: ngroups <= kMaxGroups.
void for_each_match(const re2::RE2& re, std::string_view text, int ngroups,
                    const std::function<void(const re2::StringPiece*)>& fn);

// The same results as find_rule_matches and collect_secret_hits, by running
// each pattern over the whole text: the reference for the candidate scan.
std::vector<RedactSpan> find_rule_matches_plain(std::string_view text, const model::RuleConfig& rules,
                                                const TextSet& whitelist);
std::vector<std::string> collect_secret_hits_plain(std::string_view text);

}  // namespace tr::redactor::rules_internal
