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

// True for the rules whose pattern puts a one-character boundary group
// before or after its core (group 1). Those groups are checks, not part of
// what the match takes: the next match may use the same characters.
bool has_boundary_groups(RuleId id);

// Where the search for the next match starts after a match with `groups`
// (group 0 the whole match): the end of the whole match; with
// `boundary_groups`, the start of the core's (group 1) last character. The
// next match may then take the character after the core as its leading
// boundary ("13812345678,13912345678" gives both numbers), or the core's
// last character itself ("RMB 5万USD6"), while its core never overlaps the
// previous one. Always after `from`, where the search began.
size_t next_search_start(std::string_view text, const re2::StringPiece* groups, bool boundary_groups, size_t from);

// Calls `fn` with the first `ngroups` groups of every successive
// non-overlapping match of `re` over `text`, left to right: each search starts
// where next_search_start says (group 1 is asked for with `boundary_groups`).
// REQUIRES: ngroups <= kMaxGroups.
void for_each_match(const re2::RE2& re, std::string_view text, int ngroups,
                    const std::function<void(const re2::StringPiece*)>& fn, bool boundary_groups = false);

// The same results as find_rule_matches and collect_secret_hits, by running
// each pattern over the whole text: the reference for the candidate scan.
std::vector<RedactSpan> find_rule_matches_plain(std::string_view text, const model::RuleConfig& rules,
                                                const TextSet& whitelist);
std::vector<std::string> collect_secret_hits_plain(std::string_view text);

}  // namespace tr::redactor::rules_internal
