#include "restore/apply_mapping.h"

#include <unordered_map>

#include "redactor/dictionary.h"
#include "redactor/rules.h"
#include "redactor/session_table.h"
#include "restore/unicode_internal.h"

namespace tr::restore {
namespace {

using model::EntityCategory;

// Categories whose originals are ASCII runs (numbers, codes, addresses) and
// must not be replaced inside a longer ASCII run.
bool needs_ascii_boundary(EntityCategory c) {
  return c == EntityCategory::kPhone || c == EntityCategory::kIdCard || c == EntityCategory::kBankCard ||
         c == EntityCategory::kCreditCode || c == EntityCategory::kIp;
}

// Categories the rules never find inside a decimal number.
bool is_number_category(EntityCategory c) {
  return c == EntityCategory::kPhone || c == EntityCategory::kIdCard || c == EntityCategory::kBankCard ||
         c == EntityCategory::kCreditCode;
}

bool glued_to_ascii(std::string_view text, size_t start, size_t end) {
  using unicode_internal::is_ascii_alnum;
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (start > 0 && is_ascii_alnum(at(start)) && is_ascii_alnum(at(start - 1))) return true;
  if (end < text.size() && is_ascii_alnum(at(end - 1)) && is_ascii_alnum(at(end))) return true;
  return false;
}

}  // namespace

MappingApplier::MappingApplier(const std::vector<model::MappingEntry>& mappings, const model::RuleConfig& rules,
                               const redactor::TextSet& whitelist)
    : rules_(rules), whitelist_(whitelist) {
  std::vector<std::string_view> patterns;
  std::vector<std::string_view> amounts;
  std::unordered_map<std::string_view, bool> is_pattern;
  // An entry whose token the table gives to an earlier original is void: its
  // token would restore as that original.
  const std::vector<bool> holds = redactor::entries_that_hold(mappings);
  for (size_t i = 0; i < mappings.size(); ++i) {
    const model::MappingEntry& e = mappings[i];
    if (!holds[i] || e.orig.empty() || whitelist.count(e.orig) != 0) continue;
    const model::MappingEntry* first = originals_.emplace(e.orig, &e).first->second;
    // Amounts are replaced only where the amount rules find them.
    if (e.category == EntityCategory::kAmount) {
      amounts.push_back(e.orig);
      continue;
    }
    if (!is_pattern.emplace(e.orig, true).second) continue;
    patterns.push_back(e.orig);
    pattern_entries_.push_back(first);
  }
  // A matcher that cannot be built leaves only the rule spans, run on every text.
  auto build = [this](const std::vector<std::string_view>& list) -> std::unique_ptr<redactor::TermMatcher> {
    if (list.empty()) return nullptr;
    auto built = redactor::TermMatcher::build(list);
    if (built.ok()) return std::move(built).value();
    always_run_rules_ = true;
    return nullptr;
  };
  matcher_ = build(patterns);
  amount_matcher_ = build(amounts);
  if (!whitelist.empty()) {
    std::vector<std::string_view> listed(whitelist.begin(), whitelist.end());
    auto built = redactor::TermMatcher::build(listed);
    if (built.ok()) whitelist_matcher_ = std::move(built).value();
  }
}

MappingApplier::~MappingApplier() = default;

std::string MappingApplier::apply(std::string_view text) const {
  if (text.empty() || originals_.empty()) return std::string(text);

  std::vector<redactor::TermMatcher::Match> matches;
  if (matcher_) matcher_->find(text, &matches);
  if (matches.empty() && !always_run_rules_) {
    // A rule span is kept only when its text (a view of `text`) is an
    // original, so without any original in the text nothing is replaced.
    if (!amount_matcher_) return std::string(text);
    std::vector<redactor::TermMatcher::Match> amounts;
    amount_matcher_->find(text, &amounts);
    if (amounts.empty()) return std::string(text);
  }

  std::vector<redactor::RedactSpan> spans;
  for (auto& span : redactor::find_rule_matches(text, rules_, whitelist_)) {
    auto it = originals_.find(span.text);
    if (it == originals_.end()) continue;
    span.source = it->second->source;
    span.category = it->second->category;
    span.confidence = it->second->confidence;
    spans.push_back(span);
  }

  for (const auto& m : matches) {
    const model::MappingEntry* entry = pattern_entries_[m.pattern];
    if (needs_ascii_boundary(entry->category) && glued_to_ascii(text, m.start, m.end)) continue;
    // Where detection would not find it: "0.13812345678" stays a number.
    if (is_number_category(entry->category) && redactor::inside_decimal_number(text, m.start, m.end)) continue;
    redactor::RedactSpan span;
    span.text = entry->orig;
    span.confidence = entry->confidence;
    span.start = m.start;
    span.end = m.end;
    span.source = entry->source;
    span.category = entry->category;
    spans.push_back(span);
  }
  redactor::drop_spans_inside_occurrences(whitelist_matcher_.get(), text, &spans);
  if (spans.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  size_t cursor = 0;
  // Rule spans come first, so where both cover the same range the rule span is kept.
  for (const auto& span : redactor::resolve_span_overlaps(std::move(spans))) {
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
