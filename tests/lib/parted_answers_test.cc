/*
 * Checks the store that holds the parts of long answers until they are fetched by id and part
 * number, both given as text. A part can be taken once, the last one taken removes its answer, and
 * old answers give way to new ones. An ask that fails yields an empty string.
 */
#include "lib/parted_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tr::shell {
namespace {

TEST(PartedAnswers, EachPartIsHandedOverOnceAndTheAnswerLetGoWithItsLast) {
  PartedAnswers answers;
  answers.keep(7, {"p1", "p2", "p3"});
  answers.keep(8, {});  // a one-part answer keeps nothing
  EXPECT_EQ(answers.size(), 1u);
  // Part numbers start at 1, so "2" is the second entry.
  EXPECT_EQ(answers.take("7", "2"), "p2");
  EXPECT_EQ(answers.take("7", "2"), "");
  EXPECT_EQ(answers.take("7", "1"), "p1");
  EXPECT_EQ(answers.take("7", "3"), "p3");
  EXPECT_EQ(answers.size(), 0u);
  EXPECT_EQ(answers.take("7", "1"), "");
}

TEST(PartedAnswers, AsksForNoSuchPartGetNothing) {
  PartedAnswers answers;
  answers.keep(3, {"p1", "p2"});
  // The numbers must match in full, without signs or trailing characters. The long id is 2^64 + 3
  // and would become 3 if it wrapped.
  const std::vector<std::pair<std::string, std::string>> asks = {
      {"3", "0"}, {"3", "3"}, {"4", "1"}, {"", "1"}, {"3", ""}, {"3", "-1"}, {"-3", "1"},
      {"3x", "1"}, {"3", "1 "}, {"3", "1e0"}, {"18446744073709551619", "1"},
  };
  for (const auto& [id, index] : asks) EXPECT_EQ(answers.take(id, index), "") << id << " " << index;
  // The failed asks above must not have used up the part.
  EXPECT_EQ(answers.take("3", "1"), "p1");
}

TEST(PartedAnswers, OnlyTheNewestAnswersAreKept) {
  PartedAnswers answers;
  // Two answers more than the limit, so ids 1 and 2 are pushed out and 3 is the oldest left.
  for (uint64_t id = 1; id <= PartedAnswers::kKept + 2; ++id) answers.keep(id, {"a" + std::to_string(id)});
  EXPECT_EQ(answers.size(), PartedAnswers::kKept);
  EXPECT_EQ(answers.take("1", "1"), "");
  EXPECT_EQ(answers.take("2", "1"), "");
  EXPECT_EQ(answers.take("3", "1"), "a3");
  EXPECT_EQ(answers.take(std::to_string(PartedAnswers::kKept + 2), "1"), "a" + std::to_string(PartedAnswers::kKept + 2));
}

}  // namespace
}  // namespace tr::shell
