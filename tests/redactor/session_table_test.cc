#include "redactor/session_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tr::redactor {
namespace {

using model::EntityCategory;
using model::MappingEntry;
using model::MatchSource;

MappingEntry entry(std::string token, std::string orig) {
  return MappingEntry{std::move(token), std::move(orig), EntityCategory::kOrg, MatchSource::kDict, std::nullopt};
}

TEST(SessionTableTest, TokensAreReadByCategoryAndNumber) {
  const struct {
    const char* token;
    std::optional<TokenNumber> want;
  } cases[] = {
      {"〔企01〕", TokenNumber{EntityCategory::kOrg, 1}},
      {"【企01】", TokenNumber{EntityCategory::kOrg, 1}},
      {"〔企1〕", TokenNumber{EntityCategory::kOrg, 1}},
      {"〔企001〕", TokenNumber{EntityCategory::kOrg, 1}},
      {"(人12)", TokenNumber{EntityCategory::kPerson, 12}},
      {"[域7]", TokenNumber{EntityCategory::kDomain, 7}},
      {"（号03〕", TokenNumber{EntityCategory::kPhone, 3}},
      {"〔企9999999999999999999〕", TokenNumber{EntityCategory::kOrg, 9'999'999'999'999'999'999u}},
      {"〔企0009999999999999999999〕", TokenNumber{EntityCategory::kOrg, 9'999'999'999'999'999'999u}},
      {"〔企10000000000000000000〕", std::nullopt},  // twenty digits
      {"〔企00〕", std::nullopt},
      {"〔企〕", std::nullopt},
      {"〔企０１〕", std::nullopt},
      {"〔企 01〕", std::nullopt},
      {"〔甲01〕", std::nullopt},
      {"<企05>", std::nullopt},
      {"企01", std::nullopt},
      {"〔企01〕〕", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(read_token(c.token), c.want);
  }
}

// The first entry of a token holds, whatever form later entries write it in;
// an entry naming the same original again does not conflict with it.
TEST(SessionTableTest, TheFirstEntryOfATokenHolds) {
  const std::vector<MappingEntry> table = {entry("〔企001〕", "甲"), entry("〔企01〕", "乙"), entry("【企1】", "甲"),
                                           entry("x", "丙"),        entry("x", "丁"),       entry("〔企02〕", "乙"),
                                           entry("〔企2〕", "丙"),   entry("x", "丙")};
  EXPECT_EQ(entries_that_hold(table), (std::vector<bool>{true, false, true, true, false, true, false, true}));
  const SessionTable seed(table);
  EXPECT_EQ(seed.number_of("甲", EntityCategory::kOrg), 1u);
  EXPECT_EQ(seed.number_of("乙", EntityCategory::kOrg), 2u);
  EXPECT_EQ(seed.number_of("丙", EntityCategory::kOrg), 0u);
  EXPECT_EQ(seed.number_of("甲", EntityCategory::kPerson), 0u);
  EXPECT_EQ(seed.new_number(EntityCategory::kOrg, 1), 3u);
}

// New numbers go on after the highest counted number and pass over every
// held one; larger numbers stay with their originals.
TEST(SessionTableTest, NewNumbersPassOverHeldOnes) {
  const std::vector<MappingEntry> table = {entry("〔企05〕", "a"),      entry("〔企1000001〕", "b"),
                                           entry("〔企999999〕", "c"),  entry("〔企1000003〕", "d"),
                                           entry("〔企9999999999999999999〕", "e"), entry("〔人2000000〕", "f")};
  const SessionTable seed(table);
  EXPECT_EQ(seed.number_of("b", EntityCategory::kOrg), 1'000'001u);
  EXPECT_EQ(seed.number_of("e", EntityCategory::kOrg), 9'999'999'999'999'999'999u);
  const uint64_t want_org[] = {1'000'000, 1'000'002, 1'000'004, 1'000'005};
  for (uint64_t n = 1; n <= 4; ++n) EXPECT_EQ(seed.new_number(EntityCategory::kOrg, n), want_org[n - 1]);
  EXPECT_EQ(seed.new_number(EntityCategory::kPerson, 1), 1u);
  EXPECT_EQ(seed.new_number(EntityCategory::kPhone, 3), 3u);
  EXPECT_TRUE(SessionTable({entry("甲方", "乙方")}).empty());
}

}  // namespace
}  // namespace tr::redactor
