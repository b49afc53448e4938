#include "redactor/term_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tr::redactor {
namespace {

using Matches = std::vector<TermMatcher::Match>;

// The reference: at each position from the left, the longest pattern that
// matches there (the first index among equal ones); jump past it.
Matches brute_force(const std::vector<std::string>& patterns, std::string_view text) {
  Matches out;
  size_t pos = 0;
  while (pos < text.size()) {
    bool found = false;
    for (size_t start = pos; start < text.size() && !found; ++start) {
      size_t best_len = 0;
      uint32_t best = 0;
      for (uint32_t k = 0; k < patterns.size(); ++k) {
        const std::string& p = patterns[k];
        if (p.empty() || p.size() <= best_len) continue;
        if (text.compare(start, p.size(), p) == 0 && start + p.size() <= text.size()) {
          best_len = p.size();
          best = k;
        }
      }
      if (best_len > 0) {
        out.push_back({best, start, start + best_len});
        pos = start + best_len;
        found = true;
      }
    }
    if (!found) break;
  }
  return out;
}

std::string describe(const Matches& ms) {
  std::string s;
  for (const auto& m : ms) s += "[" + std::to_string(m.start) + "," + std::to_string(m.end) + ")#" + std::to_string(m.pattern) + " ";
  return s;
}

void expect_same(const std::vector<std::string>& patterns, const TermMatcher& m, std::string_view text) {
  Matches want = brute_force(patterns, text);
  Matches got, bare;
  m.find(text, &got);
  m.find_without_filter_for_testing(text, &bare);
  ASSERT_EQ(describe(want), describe(got)) << "text: " << text;
  ASSERT_EQ(describe(want), describe(bare)) << "text: " << text;
}

std::unique_ptr<TermMatcher> build(const std::vector<std::string>& patterns) {
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  auto built = TermMatcher::build(views);
  EXPECT_TRUE(built.ok());
  return std::move(*built);
}

TEST(TermMatcherTest, EdgeCasesOfLeftmostLongest) {
  struct Case {
    std::vector<std::string> patterns;
    std::string text;
    std::string want;
  } cases[] = {
      {{"AB", "ABC"}, "xABCx", "[1,4)#1 "},
      {{"AB", "BCD"}, "ABCD", "[0,2)#0 "},
      {{"bc", "abcd"}, "abce", "[1,3)#0 "},
      {{"bc", "abcd"}, "abcd", "[0,4)#1 "},
      {{"Alpha"}, "alpha Alpha", "[6,11)#0 "},
      {{"a", "a"}, "aa", "[0,1)#0 [1,2)#0 "},
      {{"", "x"}, "xx", "[0,1)#1 [1,2)#1 "},
      {{"甲单位", "甲司"}, "由甲司与甲单位签署", "[3,9)#1 [12,21)#0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = build(c.patterns);
    Matches got;
    m->find(c.text, &got);
    EXPECT_EQ(describe(got), c.want);
    expect_same(c.patterns, *m, c.text);
  }
}

TEST(TermMatcherTest, NoPatternsFindNothing) {
  auto m = build({});
  Matches got;
  m->find("anything", &got);
  EXPECT_TRUE(got.empty());
}

// Every text of length 0 to 8 over {a,b,c} against several pattern sets,
// including ones with shared prefixes, suffixes and patterns inside others.
TEST(TermMatcherTest, ExhaustiveSmallAlphabet) {
  const std::vector<std::vector<std::string>> sets = {
      {"a"},
      {"ab", "bc", "abc"},
      {"aa", "aaa", "aab"},
      {"abcabc", "bca", "cab", "c"},
      {"b", "ab", "aab", "aaab"},
      {"abcab", "bcabc", "ca", "abcb"},
      {"acb", "cb", "b", "bb", "bbb", "bbbbbbb"},
      {"aaaaaa", "aaaaaab", "ab"},  // longer than the filter's window
  };
  for (const auto& patterns : sets) {
    auto m = build(patterns);
    std::string text;
    for (int len = 0; len <= 8; ++len) {
      int total = 1;
      for (int k = 0; k < len; ++k) total *= 3;
      for (int code = 0; code < total; ++code) {
        text.clear();
        int c = code;
        for (int k = 0; k < len; ++k) {
          text += static_cast<char>('a' + c % 3);
          c /= 3;
        }
        expect_same(patterns, *m, text);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Seeded random UTF-8 texts and terms drawn from a small set of characters of
// one to four bytes, so that multi-byte terms overlap and share bytes.
TEST(TermMatcherTest, RandomUtf8AgainstReference) {
  const std::vector<std::string> alphabet = {"a", "b", "é", "ß", "甲", "乙", "单", "位", "司", "😀", "﹝"};
  std::mt19937 rng(20241216);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns;
    int count = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < count; ++k) {
      std::string p;
      int len = 1 + static_cast<int>(rng() % 4);
      for (int j = 0; j < len; ++j) p += alphabet[rng() % alphabet.size()];
      patterns.push_back(p);
    }
    auto m = build(patterns);
    for (int t = 0; t < 20; ++t) {
      std::string text;
      int len = static_cast<int>(rng() % 40);
      for (int j = 0; j < len; ++j) text += alphabet[rng() % alphabet.size()];
      expect_same(patterns, *m, text);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Only long patterns: the sampling grid in front of the filter is in use,
// with grams of four bytes when the shortest pattern has six, else of six.
TEST(TermMatcherTest, LongPatternsAgainstReference) {
  const std::vector<std::string> alphabet = {"a", "b", "甲", "乙", "司"};
  for (size_t shortest : {7, 6}) {
    SCOPED_TRACE(shortest);
    std::mt19937 rng(31337);
    for (int round = 0; round < 300; ++round) {
      std::vector<std::string> patterns;
      int count = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < count; ++k) {
        std::string p;
        while (p.size() < shortest + rng() % 12) p += alphabet[rng() % alphabet.size()];
        patterns.push_back(p);
      }
      auto m = build(patterns);
      for (int t = 0; t < 20; ++t) {
        std::string text;
        int len = static_cast<int>(rng() % 80);
        for (int j = 0; j < len; ++j) {
          // Plant patterns now and then so that matches are common.
          if (rng() % 10 == 0) {
            text += patterns[rng() % patterns.size()];
          } else {
            text += alphabet[rng() % alphabet.size()];
          }
        }
        expect_same(patterns, *m, text);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// find_all: every occurrence, ordered by end and then longest first.
TEST(TermMatcherTest, FindAllAgainstReference) {
  const std::vector<std::string> alphabet = {"a", "b", "王", "建"};
  std::mt19937 rng(555);
  for (int round = 0; round < 600; ++round) {
    std::vector<std::string> patterns;
    int count = 1 + static_cast<int>(rng() % 6);
    // Every other round patterns of three to six CJK characters only, which
    // the start filter samples.
    const bool long_only = round % 2 == 1;
    for (int k = 0; k < count; ++k) {
      std::string p;
      int len = long_only ? 3 + static_cast<int>(rng() % 4) : 1 + static_cast<int>(rng() % 3);
      for (int j = 0; j < len; ++j) p += alphabet[long_only ? 2 + rng() % 2 : rng() % alphabet.size()];
      patterns.push_back(p);
    }
    auto m = build(patterns);
    std::string text;
    int len = static_cast<int>(rng() % (long_only ? 60 : 30));
    for (int j = 0; j < len; ++j) text += alphabet[rng() % alphabet.size()];
    Matches want;
    for (size_t end = 1; end <= text.size(); ++end) {
      // Longest first; of equal patterns the first index.
      std::vector<std::pair<size_t, uint32_t>> here;
      for (uint32_t k = 0; k < patterns.size(); ++k) {
        const std::string& p = patterns[k];
        if (p.size() > end || text.compare(end - p.size(), p.size(), p) != 0) continue;
        bool earlier_equal = false;
        for (uint32_t j = 0; j < k; ++j) earlier_equal = earlier_equal || patterns[j] == p;
        if (!earlier_equal) here.emplace_back(p.size(), k);
      }
      std::sort(here.begin(), here.end(), [](auto& x, auto& y) { return x.first > y.first; });
      for (auto& [l, k] : here) want.push_back({k, end - l, end});
    }
    Matches got;
    m->find_all(text, &got);
    ASSERT_EQ(describe(got), describe(want)) << text;
  }
}

TEST(TermMatcherTest, ManyPatternsWithDenseStates) {
  // Enough siblings that states switch to full rows.
  std::vector<std::string> patterns;
  std::mt19937 rng(7);
  for (int k = 0; k < 2000; ++k) {
    std::string p;
    int len = 1 + static_cast<int>(rng() % 7);
    for (int j = 0; j < len; ++j) p += static_cast<char>('a' + rng() % 20);
    patterns.push_back(p);
  }
  auto m = build(patterns);
  for (int t = 0; t < 50; ++t) {
    std::string text;
    for (int j = 0; j < 200; ++j) text += static_cast<char>('a' + rng() % 22);
    expect_same(patterns, *m, text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tr::redactor
