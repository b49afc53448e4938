/*
 * Checks resolve_span_overlaps in two ways: against results written by hand, and against a slower
 * reference on random lists. Both sides go through describe, so one string comparison covers
 * order, range, source and category, and a failure prints both lists. The reference decides what
 * is right in the random tests, so it has to stay independent of the code under test. The
 * generators have fixed seeds, so a failing round comes back on the next run.
 */
#include "redactor/span.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tr::redactor {
namespace {

using model::EntityCategory;
using model::MatchSource;

RedactSpan span(size_t s, size_t e, MatchSource src, EntityCategory c = EntityCategory::kOrg) {
  return RedactSpan{"", std::nullopt, s, e, src, c};
}

// The category is printed as its enum number, so "[0,6)model1 " below relies on kPerson being 1.
// The optional field is left out, and the last span is followed by a space too.
std::string describe(const std::vector<RedactSpan>& spans) {
  std::string out;
  for (const RedactSpan& s : spans) {
    out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")" +
           std::string(model::match_source_name(s.source)) + std::to_string(static_cast<int>(s.category)) + " ";
  }
  return out;
}

// The plain form: compare each candidate with every kept span.
std::vector<RedactSpan> reference(std::vector<RedactSpan> spans) {
  // With the best span first, one greedy pass is enough: a span can lose only to one already kept.
  // The sort must be stable so that of fully equal spans the first in the input wins.
  std::stable_sort(spans.begin(), spans.end(), [](const RedactSpan& a, const RedactSpan& b) {
    if (a.source != b.source) return static_cast<int>(a.source) > static_cast<int>(b.source);
    if (a.length() != b.length()) return a.length() > b.length();
    return a.start < b.start;
  });
  std::vector<RedactSpan> kept;
  for (const RedactSpan& s : spans) {
    bool clash = false;
    // The ranges are half-open: [0,6) and [6,12) do not clash, as 6 < 6 is false. An empty [5,5)
    // clashes with [0,10), since 5 < 10 and 0 < 5.
    for (const RedactSpan& k : kept) clash = clash || (s.start < k.end && k.start < s.end);
    if (!clash) kept.push_back(s);
  }
  // Kept spans share a start only when an empty one is among them, such as [5,5) beside [5,9);
  // these stay in priority order.
  std::stable_sort(kept.begin(), kept.end(), [](const RedactSpan& a, const RedactSpan& b) { return a.start < b.start; });
  return kept;
}

TEST(ResolveSpanOverlapsTest, PriorityCases) {
  const auto D = MatchSource::kDict, R = MatchSource::kRegex, M = MatchSource::kModel;
  struct Case {
    const char* name;
    std::vector<RedactSpan> in;
    std::string want;
  } cases[] = {
      {"empty", {}, ""},
      {"one", {span(3, 5, M)}, "[3,5)model0 "},
      {"word list beats a longer rule span", {span(6, 30, R), span(0, 12, D)}, "[0,12)dict0 "},
      {"longer model span wins", {span(0, 9, M), span(3, 15, M)}, "[3,15)model0 "},
      {"equal length: earlier wins", {span(3, 9, M), span(0, 6, M)}, "[0,6)model0 "},
      {"same range: first in input wins",
       {span(0, 6, M, EntityCategory::kPerson), span(0, 6, M, EntityCategory::kOrg)},
       "[0,6)model1 "},
      {"touching spans both kept", {span(6, 12, R), span(0, 6, R)}, "[0,6)regex0 [6,12)regex0 "},
      {"zero length of higher priority blocks the span around it", {span(0, 10, R), span(5, 5, D)}, "[5,5)dict0 "},
      {"zero length at a border is kept", {span(0, 10, R), span(10, 10, M)}, "[0,10)regex0 [10,10)model0 "},
      {"rule beats a model of higher confidence",
       {RedactSpan{"", 0.99f, 0, 20, M, EntityCategory::kPerson}, span(5, 8, R)},
       "[5,8)regex0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(resolve_span_overlaps(c.in)), c.want);
  }
}

TEST(ResolveSpanOverlapsTest, MatchesPlainScanOnRandomSpans) {
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    std::vector<RedactSpan> spans;
    int n = static_cast<int>(rng() % 20);
    for (int k = 0; k < n; ++k) {
      size_t s = rng() % 30;
      size_t e = s + rng() % 8;
      // Now and then one span too long for the packed sort keys.
      if (round % 10 == 0 && k == 0) e = s + (size_t{1} << 22) + rng() % 3;
      auto src = static_cast<MatchSource>(1 + rng() % 3);
      // Spans fewer than 15 places apart get different categories, so a wrong pick among equal
      // ranges shows in the text.
      spans.push_back(span(s, e, src, static_cast<EntityCategory>(k % 15)));
    }
    ASSERT_EQ(describe(resolve_span_overlaps(spans)), describe(reference(spans)));
  }
}

// Long lists take the linear sorts: several digits of start and length,
// equal keys (the input order decides) and empty spans.
TEST(ResolveSpanOverlapsTest, MatchesPlainScanOnLongLists) {
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    std::vector<RedactSpan> spans;
    const size_t n = 256 + rng() % 1500;
    // Rounds 0, 3, 6 and 9 crowd the starts into 0 to 399; the others widen from 2^13 in round 1
    // to 2^23 in round 11.
    const size_t range = round % 3 == 0 ? 400 : size_t{1} << (12 + round);
    for (size_t k = 0; k < n; ++k) {
      const size_t s = rng() % range;
      const size_t e = s + (k % 50 == 0 ? 5000 + rng() % 3 : rng() % 40);
      spans.push_back(span(s, e, static_cast<MatchSource>(1 + rng() % 3), static_cast<EntityCategory>(k % 15)));
    }
    ASSERT_EQ(describe(resolve_span_overlaps(spans)), describe(reference(spans))) << round;
  }
}

}  // namespace
}  // namespace tr::redactor
