// The UTF-8 helpers of src/base that the engine relies on.
#include "base/utf8.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tr
