/*
 * Reads a session's mapping table so that tokens keep their meaning and new ones do not clash with
 * them. read_token turns token text into a category and number, entries_that_hold uses it to let
 * the first original named for a token win, and the SessionTable constructor builds its lookups
 * from the winning entries. After construction the object is just read: number_of finds an
 * existing number, and new_number computes the next free ones.
 */
#include "redactor/session_table.h"

#include <algorithm>
#include <map>
#include <string>

#include "redactor/engine.h"

namespace tr::redactor {
namespace {

constexpr std::string_view kOpenBrackets[] = {"(", "[", "【", "〔", "（"};
constexpr std::string_view kCloseBrackets[] = {")", "]", "】", "〕", "）"};

// `text` without one leading bracket out of `brackets`; false when it has none.
template <size_t N>
bool strip_prefix(std::string_view* text, const std::string_view (&brackets)[N]) {
  for (std::string_view b : brackets) {
    if (text->starts_with(b)) {
      text->remove_prefix(b.size());
      return true;
    }
  }
  return false;
}

template <size_t N>
bool strip_suffix(std::string_view* text, const std::string_view (&brackets)[N]) {
  for (std::string_view b : brackets) {
    if (text->ends_with(b)) {
      text->remove_suffix(b.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<TokenNumber> read_token(std::string_view token) {
  // The two brackets are checked independently, so an opening bracket of one style may pair with a
  // closing one of another.
  if (!strip_prefix(&token, kOpenBrackets) || !strip_suffix(&token, kCloseBrackets)) return std::nullopt;
  for (model::EntityCategory category : model::kAllEntityCategories) {
    const std::string_view prefix = category_prefix(category);
    if (!token.starts_with(prefix)) continue;
    std::string_view digits = token.substr(prefix.size());
    if (digits.empty()) return std::nullopt;
    uint64_t number = 0;
    size_t significant = 0;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') return std::nullopt;
      // Leading zeros do not use up the 19-digit limit: "007" has one significant digit and reads
      // as 7.
      if (significant == 0 && ch == '0') continue;
      // Twenty digits may not fit; no token made here comes near.
      if (++significant > 19) return std::nullopt;
      number = number * 10 + static_cast<uint64_t>(ch - '0');
    }
    // Rejecting zero lets number_of return 0 for "none kept".
    if (number == 0) return std::nullopt;
    return TokenNumber{category, number};
  }
  return std::nullopt;
}

std::vector<bool> entries_that_hold(const std::vector<model::MappingEntry>& table) {
  std::vector<bool> holds(table.size(), true);
  std::map<std::pair<model::EntityCategory, uint64_t>, std::string_view> ours;  // token read -> original
  std::unordered_map<std::string_view, std::string_view> others;                 // token text -> original
  for (size_t i = 0; i < table.size(); ++i) {
    const model::MappingEntry& e = table[i];
    std::string_view owner;
    if (const std::optional<TokenNumber> read = read_token(e.token)) {
      // emplace leaves an existing key alone and returns its element, so owner is the first
      // original seen. Tokens 1, 01 and 1 of one category for A, B and A give true, false, true.
      owner = ours.emplace(std::make_pair(read->category, read->number), e.orig).first->second;
    } else {
      owner = others.emplace(e.token, e.orig).first->second;
    }
    holds[i] = owner == e.orig;
  }
  return holds;
}

SessionTable::SessionTable(const std::vector<model::MappingEntry>& table) {
  if (table.empty()) return;
  const std::vector<bool> holds = entries_that_hold(table);
  std::array<std::vector<uint64_t>, model::kEntityCategoryCount> held;
  for (size_t i = 0; i < table.size(); ++i) {
    if (!holds[i]) continue;
    const std::optional<TokenNumber> read = read_token(table[i].token);
    if (!read) continue;  // takes nothing: a token made here never equals it
    const size_t c = model::entity_category_index(read->category);
    // Recorded even when the original already has a number in this category, so that the second
    // number is not handed out again.
    held[c].push_back(read->number);
    if (read->number <= kHighestCountedNumber) highest_[c] = std::max(highest_[c], read->number);
    std::vector<Kept>& kept = by_orig_[table[i].orig];
    if (std::none_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.category == read->category; })) {
      kept.push_back(Kept{read->category, read->number});
    }
  }
  // Needs the final highest_ values, hence a second pass. What remains above them exceeds
  // kHighestCountedNumber.
  for (size_t c = 0; c < model::kEntityCategoryCount; ++c) {
    for (uint64_t n : held[c]) {
      if (n > highest_[c]) held_above_[c].push_back(n);
    }
    std::sort(held_above_[c].begin(), held_above_[c].end());
    // new_number counts these elements, so a number repeated by duplicate entries would push it
    // too far.
    held_above_[c].erase(std::unique(held_above_[c].begin(), held_above_[c].end()), held_above_[c].end());
  }
}

uint64_t SessionTable::number_of(std::string_view orig, model::EntityCategory category) const {
  if (by_orig_.empty()) return 0;
  const auto it = by_orig_.find(orig);
  if (it == by_orig_.end()) return 0;
  for (const Kept& k : it->second) {
    if (k.category == category) return k.number;
  }
  return 0;
}

uint64_t SessionTable::new_number(model::EntityCategory category, uint64_t n) const {
  const size_t c = model::entity_category_index(category);
  const std::vector<uint64_t>& above = held_above_[c];
  // The least x with n free numbers in (highest, x]: each held number at or
  // below x pushes it one further on.
  uint64_t x = highest_[c] + n;
  // With highest 999,998, 1,000,000 held and n = 2, x starts at 1,000,000, one held number moves
  // it to 1,000,001, and the next round confirms it. x cannot fall and the held list is finite, so
  // the loop ends.
  for (;;) {
    const auto held_to_x = static_cast<uint64_t>(std::upper_bound(above.begin(), above.end(), x) - above.begin());
    const uint64_t next = highest_[c] + n + held_to_x;
    if (next == x) return x;
    x = next;
  }
}

}  // namespace tr::redactor
