#include "restore/apply_mapping.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "redactor/dictionary.h"
#include "redactor/rules.h"
#include "redactor/session_table.h"

namespace tr::restore {

MappingApplier::MappingApplier(const std::vector<model::MappingEntry>& mappings, const model::RuleConfig& rules,
                               const redactor::TextSet& whitelist)
    : rules_(rules), whitelist_(whitelist) {
  std::vector<std::string_view> terms;
  std::vector<std::string_view> model_originals;
  std::vector<std::string_view> rule_originals;
  std::unordered_map<std::string_view, bool> listed;
  // An entry whose token the table gives to an earlier original is void: its
  // token would restore as that original.
  const std::vector<bool> holds = redactor::entries_that_hold(mappings);
  for (size_t i = 0; i < mappings.size(); ++i) {
    const model::MappingEntry& e = mappings[i];
    if (!holds[i] || e.orig.empty() || whitelist.count(e.orig) != 0) continue;
    const model::MappingEntry* first = originals_.emplace(e.orig, &e).first->second;
    if (!listed.emplace(e.orig, true).second) continue;
    // What the rules found is replaced only where they find it; a term of
    // the word list (or a model's finding) wherever it stands, as the
    // preview replaced it.
    if (first->source == model::MatchSource::kRegex) {
      rule_originals.push_back(e.orig);
    } else if (first->source == model::MatchSource::kModel) {
      model_originals.push_back(e.orig);
      model_entries_.push_back(first);
    } else {
      terms.push_back(e.orig);
      term_entries_.push_back(first);
    }
  }
  // A matcher that cannot be built leaves only the rule spans, run on every text.
  auto build = [this](const std::vector<std::string_view>& list) -> std::unique_ptr<redactor::TermMatcher> {
    if (list.empty()) return nullptr;
    auto built = redactor::TermMatcher::build(list);
    if (built.ok()) return std::move(built).value();
    always_run_rules_ = true;
    return nullptr;
  };
  term_matcher_ = build(terms);
  model_matcher_ = build(model_originals);
  {
    std::vector<std::string_view> tokens;
    for (size_t i = 0; i < mappings.size(); ++i) {
      if (holds[i] && !mappings[i].token.empty()) tokens.push_back(mappings[i].token);
    }
    if (!tokens.empty()) {
      auto built = redactor::TermMatcher::build(tokens);
      if (built.ok()) token_matcher_ = std::move(built).value();
    }
  }
  rule_original_matcher_ = build(rule_originals);
  if (!whitelist.empty()) {
    std::vector<std::string_view> whitelisted(whitelist.begin(), whitelist.end());
    auto built = redactor::TermMatcher::build(whitelisted);
    if (built.ok()) whitelist_matcher_ = std::move(built).value();
  }
}

MappingApplier::~MappingApplier() = default;

std::string MappingApplier::apply(std::string_view text) const {
  if (text.empty() || originals_.empty()) return std::string(text);

  std::vector<redactor::TermMatcher::Match> matches;
  std::vector<redactor::RedactSpan> term_spans;
  auto add_span = [&term_spans](const model::MappingEntry* entry, size_t start, size_t end) {
    redactor::RedactSpan span;
    span.text = entry->orig;
    span.confidence = entry->confidence;
    span.start = start;
    span.end = end;
    span.source = entry->source;
    span.category = entry->category;
    term_spans.push_back(span);
  };
  // The word list's terms as its matcher finds them: leftmost-longest.
  if (term_matcher_) term_matcher_->find(text, &matches);
  for (const auto& m : matches) add_span(term_entries_[m.pattern], m.start, m.end);
  // A model's names as detection marks them: every occurrence of each name
  // (its own occurrences left to right, never overlapping), whatever other
  // names or terms overlap it; place_replacements then gives the word list
  // the overlap, as in the preview.
  if (model_matcher_) {
    matches.clear();
    model_matcher_->find_all(text, &matches);
    std::vector<size_t> next_free(model_entries_.size(), 0);
    for (const auto& m : matches) {  // by end: for one name, by start too
      if (m.start < next_free[m.pattern]) continue;
      next_free[m.pattern] = m.end;
      add_span(model_entries_[m.pattern], m.start, m.end);
    }
  }

  // A rule span counts only when its text is an original, so a text that
  // holds none of the rules' originals needs no rule run.
  bool run_rules = always_run_rules_;
  if (!run_rules && rule_original_matcher_) {
    matches.clear();
    rule_original_matcher_->find(text, &matches);
    run_rules = !matches.empty();
  }
  std::vector<redactor::RedactSpan> rule_spans;
  if (run_rules) {
    for (redactor::RedactSpan& span : redactor::find_rule_matches(text, rules_, whitelist_)) {
      if (originals_.count(span.text) != 0) rule_spans.push_back(span);
    }
  }
  if (term_spans.empty() && rule_spans.empty()) return std::string(text);
  // A token of the mapping is never read into: "号" of the word list is no
  // original inside "〔号01〕".
  if (token_matcher_) {
    matches.clear();
    token_matcher_->find(text, &matches);
    if (!matches.empty()) {
      auto inside_token = [&matches](const redactor::RedactSpan& span) {
        auto after = std::lower_bound(matches.begin(), matches.end(), span.start,
                                      [](const redactor::TermMatcher::Match& m, size_t at) { return m.end <= at; });
        return after != matches.end() && after->start < span.end;
      };
      std::erase_if(term_spans, inside_token);
      std::erase_if(rule_spans, inside_token);
    }
  }

  std::string out;
  out.reserve(text.size());
  size_t cursor = 0;
  for (const auto& span : redactor::place_replacements(text, std::move(term_spans), std::move(rule_spans),
                                                        whitelist_matcher_.get())) {
    out.append(text.substr(cursor, span.start - cursor));
    out.append(originals_.at(span.text)->token);
    cursor = span.end;
  }
  out.append(text.substr(cursor));
  return out;
}

std::string apply_mapping_to_text(std::string_view text, const std::vector<model::MappingEntry>& mappings,
                                  const model::RuleConfig& rules, const redactor::TextSet& whitelist) {
  if (text.empty() || mappings.empty()) return std::string(text);
  return MappingApplier(mappings, rules, whitelist).apply(text);
}

std::function<std::string(std::string_view)> apply_mapping_closure(const std::vector<model::MappingEntry>& mappings,
                                                                   const model::RuleConfig& rules,
                                                                   const redactor::TextSet& whitelist) {
  auto applier = std::make_shared<const MappingApplier>(mappings, rules, whitelist);
  return [applier](std::string_view segment) { return applier->apply(segment); };
}

}  // namespace tr::restore
