/*
 * Checks that person-name detection driven by labels and titles reports the expected byte ranges,
 * first on a table of fixed texts and then against a plain search used as a reference on random
 * texts. Both tests turn their spans into one text form, which also checks the fields the spans
 * share, so a mismatch prints as readable ranges.
 */
#include "redactor/heuristic.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tr::redactor {
namespace {

// Offsets are byte positions in UTF-8, three bytes for a Chinese character: after "联系人：" (12
// bytes) the name "王建国" is [12,21). Spans are written in the order they came and duplicates stay,
// so a comparison pins order and count too.
std::string describe(const std::vector<RedactSpan>& spans) {
  std::string out;
  for (const RedactSpan& s : spans) {
    EXPECT_EQ(s.source, model::MatchSource::kModel);
    EXPECT_EQ(s.category, model::EntityCategory::kPerson);
    EXPECT_FALSE(s.confidence.has_value());
    out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")" + std::string(s.text) + " ";
  }
  return out;
}

TEST(HeuristicPersonSpansTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    TextSet whitelist;
    std::string want;
  } cases[] = {
      {"label and later occurrence", "联系人：王建国，电话见附件。王建国负责验收。", {},
       "[12,21)王建国 [42,51)王建国 "},
      {"ASCII colon and blank", "负责人: 李明", {}, "[11,17)李明 "},
      {"at most two characters after the surname", "联系人：王小明明", {}, "[12,21)王小明 "},
      {"surname outside the class", "联系人：欧阳娜", {}, ""},
      {"title kept in the name", "王总监", {}, "[0,9)王总监 "},
      {"two characters and a title", "张明经理", {}, "[0,12)张明经理 "},
      {"whitelisted name is not searched", "联系人：王建国。王建国", {"王建国"}, ""},
      {"whitelist compares the whole name", "王建国经理", {"王建国"}, "[0,15)王建国经理 "},
      {"one range from both patterns", "联系人：王经理", {}, "[12,21)王经理 [12,21)王经理 "},
      {"same start, different end", "联系人：王建国。王建国经理来电。", {},
       "[12,21)王建国 [24,39)王建国经理 [24,33)王建国 "},
      {"occurrences do not overlap", "联系人：王王王王王王王", {}, "[12,21)王王王 [21,30)王王王 "},
      {"names without label or title", "王建国和李明参加了会议", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(heuristic_person_spans(c.text, c.whitelist)), c.want);
  }
}

}  // namespace
}  // namespace tr::redactor

namespace tr::redactor {
namespace {

// Looking for the labels and titles first must find what running both
// patterns over the whole text finds. Random texts from pieces that make,
// break and chain the patterns' matches, malformed UTF-8 among them.
TEST(HeuristicPersonSpansTest, SameAsPlainSearchOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "联系人", "负责人", "参会人员", "姓名", "人员", "：", ":", " ", "\t", "\u3000", "王", "李", "欧阳", "建国",
      "明", "经理", "主任", "总监", "经", "理", "书记", "，", "。", "a", "1", "王王", "总工", "联系", "姓",
      "\xe7\xbb", "\xff", "\x8f"};
  // The fixed seed yields the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(2718);
  // "李" and "明" are separate pieces, so the whitelisted name turns up by chance and the whitelist
  // is compared as well.
  const TextSet whitelist = {"李明"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Zero to 15 pieces; zero gives the empty text.
    const int len = static_cast<int>(rng() % 16);
    for (int k = 0; k < len; ++k) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(describe(heuristic_person_spans(text, whitelist)),
              describe(heuristic_person_spans_plain_for_testing(text, whitelist)))
        << "text: " << text;
  }
}

}  // namespace
}  // namespace tr::redactor
