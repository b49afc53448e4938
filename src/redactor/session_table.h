// How a session's mapping table is read. The engine's token seeding and
// restore read a table the same way, so a token means one original in both:
//  - a token of ours is read by its category and its number, whatever its
//    brackets and leading zeros ("〔企01〕", "【企1】" and "〔企001〕" are one
//    token); any other token text is read as written;
//  - where the table names one token for several originals, the first entry
//    holds and the later ones are void;
//  - a new token never takes a number that an entry of its category holds,
//    and new numbers go on after the highest held number up to
//    kHighestCountedNumber (larger ones stay with their originals but do not
//    move the numbering on, so no token grows past what can be read back).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/results.h"
#include "model/rules.h"

namespace tr::redactor {

// A token of ours as read: its category and its number.
struct TokenNumber {
  model::EntityCategory category = model::EntityCategory::kOrg;
  uint64_t number = 0;
  bool operator==(const TokenNumber&) const = default;
};

// The highest number that moves a category's numbering on.
inline constexpr uint64_t kHighestCountedNumber = 999'999;

// The category and number of `token`: one opening bracket out of ( [ 【 〔 （,
// a category character, ASCII digits and one closing bracket out of
// ) ] 】 〕 ）. Leading zeros do not count; nullopt for any other text, a
// number of zero or one of more than 19 digits.
std::optional<TokenNumber> read_token(std::string_view token);

// Per entry of `table`: true when it holds, false when an earlier entry
// gives its token (as read_token reads it, else its text) to another
// original.
std::vector<bool> entries_that_hold(const std::vector<model::MappingEntry>& table);

// A session's mapping table as token seeding reads it. Holds views of the
// entries' texts. REQUIRES: `table` outlives the object.
class SessionTable {
 public:
  explicit SessionTable(const std::vector<model::MappingEntry>& table);

  // True when no entry holds a token of ours.
  bool empty() const { return by_orig_.empty(); }
  // The number the table keeps for `orig` in `category` (the first token of
  // that category it holds), or 0 when it keeps none.
  uint64_t number_of(std::string_view orig, model::EntityCategory category) const;
  // The `n`-th number (from 1) that new tokens of `category` take: after
  // the highest held number up to kHighestCountedNumber, passing over every
  // number the table holds.
  uint64_t new_number(model::EntityCategory category, uint64_t n) const;

 private:
  struct Kept {
    model::EntityCategory category;
    uint64_t number;
  };
  std::unordered_map<std::string_view, std::vector<Kept>> by_orig_;
  std::array<uint64_t, model::kEntityCategoryCount> highest_{};
  // Per category, the held numbers above highest_, ascending.
  std::array<std::vector<uint64_t>, model::kEntityCategoryCount> held_above_;
};

}  // namespace tr::redactor
