// The user's word list: its text form (one group of synonymous terms per
// line, "primary | alias | ... => category character") and the word-list
// matcher that finds its terms in documents.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/rules.h"
#include "redactor/span.h"
#include "redactor/term_matcher.h"

namespace tr::redactor {

// The category whose character (企 人 项 词 号 证 卡 码 邮 址 金 文 密 网 域) is
// `text` after trimming White_Space; any other text gives none.
std::optional<model::EntityCategory> category_from_char(std::string_view text);

// Parses word-list text into groups, in line order. Lines end with LF or CR LF;
// a trimmed line that is empty or starts with ASCII "#" is skipped. The first
// "=>" splits terms from the category character (`term` when missing or
// unknown); terms are split at "|", trimmed, empty ones dropped. `autoAdded`
// is set when the primary is in `auto_added_terms` (exact bytes). Never fails;
// nothing is de-duplicated.
std::vector<model::DictGroup> parse_dict_raw(std::string_view text, const TextSet& auto_added_terms);

// The groups of word-list text `text` (parse_dict_raw with `auto_added_terms`)
// followed by `extra` groups. The page sends the same text with every edit of
// a document, and parsing a large list takes far longer than redacting a short
// document, so the last result is kept and handed out again while text,
// auto-added terms and extra groups stay the same (byte for byte, in order).
// Thread-safe; the result is immutable, and prepare_word_list knows it again
// without comparing its groups.
std::shared_ptr<const std::vector<model::DictGroup>> parse_word_list_cached(
    std::string_view text, const std::vector<std::string>& auto_added_terms,
    const std::vector<model::DictGroup>& extra);

// One line per group: terms joined with " | ", then " => " and the category
// character; lines joined with LF (none after the last).
std::string render_dict_groups(const std::vector<model::DictGroup>& groups);

// The word-list matcher of one batch.
struct DictionaryMatcher {
  // Pattern texts and categories; the index is the automaton's pattern number.
  std::vector<std::string> texts;
  std::vector<model::EntityCategory> categories;
  std::unique_ptr<TermMatcher> automaton;  // null: no patterns, or the build failed
};

// Every term of every group (primary first, then aliases), trimmed; empty,
// whitelisted and repeated texts are skipped, so a text named by several
// groups keeps the category of the first. Never fails: a failed build leaves
// the matcher without automaton.
DictionaryMatcher build_dictionary_matcher(const std::vector<model::DictGroup>& groups, const TextSet& whitelist);

// Everything a batch derives from its whitelist and word list alone.
struct PreparedWordList {
  TextSet whitelist_set;  // the whitelist trimmed, empty texts dropped
  TextSet term_set;       // every primary and alias exactly as received
  // Finds the occurrences of the whitelisted texts; null when the whitelist
  // is empty (or its build failed).
  std::unique_ptr<TermMatcher> whitelist_matcher;
  // build_dictionary_matcher over the groups and whitelist_set; present only
  // when it was asked for.
  std::optional<DictionaryMatcher> matcher;
};

// The prepared form of `whitelist` and `groups`, with the matcher when
// `with_matcher`. Building the matcher of a large word list takes far longer
// than searching a short document, and the page sends a new batch after every
// edit, so the last prepared form is kept and handed out again while the
// inputs are the same (texts and categories; `autoAdded` plays no part).
// Groups handed out by parse_word_list_cached are known by their identity;
// others are compared term by term. Thread-safe; the result is immutable and may be shared by several batches.
std::shared_ptr<const PreparedWordList> prepare_word_list(const std::vector<std::string>& whitelist,
                                                          const std::vector<model::DictGroup>& groups,
                                                          bool with_matcher);

// Drops every span that lies inside an occurrence in `text` of a pattern of
// `occurrences` (start and end within it); the order of the others is kept.
// Nothing is dropped when `occurrences` is null.
void drop_spans_inside_occurrences(const TermMatcher* occurrences, std::string_view text,
                                   std::vector<RedactSpan>* spans);

// drop_spans_inside_occurrences of the whitelisted texts, so that a term
// found inside a longer whitelisted name leaves the name whole.
void drop_spans_inside_whitelisted(const PreparedWordList& prepared, std::string_view text,
                                   std::vector<RedactSpan>* spans);

// Where redaction replaces in `text`, decided in one place for the preview
// (redact_text) and the Office export (restore::MappingApplier, which finds
// the answer's own originals again): the candidates of the word list and
// the models (`term_spans`) and of the pattern rules (`rule_spans`), each
// lying inside an occurrence of `whitelist` (may be null) dropped, overlaps
// resolved by resolve_span_overlaps. Spans sorted by start.
std::vector<RedactSpan> place_replacements(std::string_view text, std::vector<RedactSpan> term_spans,
                                           std::vector<RedactSpan> rule_spans, const TermMatcher* whitelist);

// Leftmost-longest non-overlapping matches as spans with source dict, in text
// order. The span texts view the matcher's pattern store.
std::vector<RedactSpan> find_dictionary_matches(const DictionaryMatcher& matcher, std::string_view text);

}  // namespace tr::redactor
