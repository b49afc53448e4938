// The UTF-8 helpers of src/base that the engine relies on.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8_validate.h"

namespace tr {
namespace {

TEST(Utf8Test, TrimWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000甲\u3000", "甲"},
      {"\u00a0a b\u2028", "a b"},
      {"\u200ba\u200b", "\u200ba\u200b"},  // zero-width space is not White_Space
      {"\u0085x\u205f", "x"},
      {"a\xff ", "a\xff"},  // a stray byte is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.want);
  }
}

TEST(Utf8Test, DecodeAndValidity) {
  size_t len;
  EXPECT_EQ(decode_utf8_at("甲", 0, &len), U'甲');
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(decode_utf8_at("😀", 0, &len), U'😀');
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(decode_utf8_at("\xe4\xb8", 0, &len), 0xFFFDu);  // truncated
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(decode_utf8_at("\xc0\x80", 0, &len), 0xFFFDu);  // overlong
  EXPECT_TRUE(is_valid_utf8("甲乙\u00e9😀\xef\xbf\xbd"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(utf8_prev_char_start("a甲", 4), 1u);
  std::string out;
  append_utf8(&out, U'甲');
  append_utf8(&out, 0xD800);
  EXPECT_EQ(out, "甲\xef\xbf\xbd");
}

// The length of the well-formed prefix of `s`, straight from the table of
// well-formed byte sequences.
size_t reference_valid_length(std::string_view s) {
  auto in = [&](size_t i, unsigned lo, unsigned hi) {
    return i < s.size() && static_cast<unsigned char>(s[i]) >= lo && static_cast<unsigned char>(s[i]) <= hi;
  };
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = in(i + 1, 0x80, 0xBF) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      n = in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      n = in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    if (n == 0) return i;
    i += n;
  }
  return s.size();
}

TEST(Utf8Test, ValidLengthFollowsTheTableOfWellFormedSequences) {
  // Every lead byte above ASCII with every second byte and a spread of third
  // bytes, after an ASCII run long enough for the eight-byte skip, whole and
  // cut short.
  const unsigned char thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xFF};
  for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
      for (unsigned char b2 : thirds) {
        std::string s = "abcdefgh";
        s += {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(0x80), 'z'};
        for (size_t cut = 9; cut <= s.size(); ++cut) {
          const std::string_view t(s.data(), cut);
          ASSERT_EQ(utf8_valid_length(t), reference_valid_length(t)) << b0 << " " << b1 << " " << int{b2} << " " << cut;
        }
      }
    }
  }
}

TEST(Utf8Test, ValidLengthOfLongTextsFollowsTheTableToo) {
  // Long texts take the vector check first: the same sequences inside CJK
  // text, once lying across a 64-byte block boundary and once at its start,
  // with well-formed text after them, whole and cut inside the sequence.
  const unsigned char thirds[] = {0x41, 0x80, 0xA0, 0xBF, 0xC0};
  for (const size_t lead : {62u, 64u}) {
    std::string prefix = "ab";
    while (prefix.size() + 3 <= lead) prefix += "甲";
    prefix.append(lead - prefix.size(), 'x');
    for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
      for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
        for (unsigned char b2 : thirds) {
          std::string s = prefix;
          s += {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(0x80)};
          s += "乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥";
          for (const size_t cut : {lead + 1, lead + 2, lead + 3, lead + 4, s.size()}) {
            const std::string_view t(s.data(), cut);
            ASSERT_EQ(utf8_valid_length(t), reference_valid_length(t)) << lead << " " << b0 << " " << b1 << " "
                                                                          << int{b2} << " " << cut;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tr
