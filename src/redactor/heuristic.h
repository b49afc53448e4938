// The built-in heuristic baseline ("corvane"): a person finder that stands in
// for a named-entity model. Two fixed patterns find Chinese names after a
// contact or role label, or followed by a job title; every further occurrence
// of a name so found is marked too. Spans carry source model, category
// person and no confidence.
#pragma once

#include <string_view>
#include <vector>

#include "redactor/span.h"

namespace re2 {
class RE2;
}

namespace tr::redactor {

// The two patterns, compiled once each on first use.
const re2::RE2& heuristic_contact_name_regex();
const re2::RE2& heuristic_title_name_regex();

// Spans of the names in `text`, unsorted: label matches, then title matches,
// then every further occurrence (plain substring search, non-overlapping) of
// each name found, skipping places that already hold a span with the same
// range. Whitelisted names yield nothing and are not searched. Texts view `text`.
std::vector<RedactSpan> heuristic_person_spans(std::string_view text, const TextSet& whitelist);

// The same, running both patterns over the whole text rather than only where
// their label or title words stand: the reference for the word search.
std::vector<RedactSpan> heuristic_person_spans_plain_for_testing(std::string_view text, const TextSet& whitelist);

}  // namespace tr::redactor
