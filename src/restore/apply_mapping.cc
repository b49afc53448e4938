#include "restore/apply_mapping.h"

#include <unordered_map>

#include "redactor/rules.h"
#include "redactor/term_matcher.h"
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

bool glued_to_ascii(std::string_view text, size_t start, size_t end) {
  using unicode_internal::is_ascii_alnum;
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (start > 0 && is_ascii_alnum(at(start)) && is_ascii_alnum(at(start - 1))) return true;
  if (end < text.size() && is_ascii_alnum(at(end - 1)) && is_ascii_alnum(at(end))) return true;
  return false;
}

}  // namespace

std::string apply_mapping_to_text(std::string_view text, const std::vector<model::MappingEntry>& mappings,
                                  const model::RuleConfig& rules, const redactor::TextSet& whitelist) {
  if (text.empty() || mappings.empty()) return std::string(text);

  // Original -> first entry with it; empty and whitelisted originals never take part.
  std::unordered_map<std::string_view, const model::MappingEntry*> originals;
  // Distinct non-amount originals in list order, each standing for the first
  // entry with its original.
  std::vector<std::string_view> patterns;
  std::vector<const model::MappingEntry*> pattern_entries;
  {
    std::unordered_map<std::string_view, bool> is_pattern;
    for (const auto& e : mappings) {
      if (e.orig.empty() || whitelist.count(e.orig) != 0) continue;
      const model::MappingEntry* first = originals.emplace(e.orig, &e).first->second;
      if (e.category == EntityCategory::kAmount) continue;
      if (!is_pattern.emplace(e.orig, true).second) continue;
      patterns.push_back(e.orig);
      pattern_entries.push_back(first);
    }
  }
  if (originals.empty()) return std::string(text);

  std::vector<redactor::RedactSpan> spans;
  for (auto& span : redactor::find_rule_matches(text, rules, whitelist)) {
    auto it = originals.find(span.text);
    if (it == originals.end()) continue;
    span.source = it->second->source;
    span.category = it->second->category;
    span.confidence = it->second->confidence;
    spans.push_back(span);
  }

  if (!patterns.empty()) {
    auto matcher = redactor::TermMatcher::build(patterns);
    if (matcher.ok()) {
      std::vector<redactor::TermMatcher::Match> matches;
      (*matcher)->find(text, &matches);
      for (const auto& m : matches) {
        const model::MappingEntry* entry = pattern_entries[m.pattern];
        if (needs_ascii_boundary(entry->category) && glued_to_ascii(text, m.start, m.end)) continue;
        redactor::RedactSpan span;
        span.text = entry->orig;
        span.confidence = entry->confidence;
        span.start = m.start;
        span.end = m.end;
        span.source = entry->source;
        span.category = entry->category;
        spans.push_back(span);
      }
    }
  }
  if (spans.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  size_t cursor = 0;
  for (const auto& span : redactor::resolve_span_overlaps(std::move(spans))) {
    out.append(text.substr(cursor, span.start - cursor));
    out.append(originals.at(span.text)->token);
    cursor = span.end;
  }
  out.append(text.substr(cursor));
  return out;
}

std::function<std::string(std::string_view)> apply_mapping_closure(const std::vector<model::MappingEntry>& mappings,
                                                                   const model::RuleConfig& rules,
                                                                   const redactor::TextSet& whitelist) {
  return [&mappings, &rules, &whitelist](std::string_view segment) {
    return apply_mapping_to_text(segment, mappings, rules, whitelist);
  };
}

}  // namespace tr::restore
