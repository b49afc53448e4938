/*
 * Checks the Unicode helpers on raw UTF-8: trimming and counting by the White_Space property, and
 * validation that reports the byte offset of the first bad sequence.
 */
#include "formats/unicode_text.h"

#include <gtest/gtest.h>

namespace tr::formats {
namespace {

TEST(UnicodeTextTest, WhiteSpaceTrimAndCount) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC2\xA0 a b\t\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80"), "");
  // Counts characters, not bytes: 中, 文 and x make 3, while U+3000, the blank and U+0085 are
  // skipped.
  EXPECT_EQ(count_non_white_space("\xE3\x80\x80中 文\xC2\x85x"), 3u);
  EXPECT_TRUE(is_white_space(0x205F));
  EXPECT_FALSE(is_white_space(0x200B));  // zero-width space is not White_Space
}

TEST(UnicodeTextTest, Utf8Check) {
  EXPECT_TRUE(check_utf8("abc中文\xF0\x9F\x98\x80").ok());
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"ab\xC0\x80", "invalid UTF-8 sequence at byte 2"},      // overlong
      {"\xED\xA0\x80", "invalid UTF-8 sequence at byte 0"},    // surrogate
      {"12345678\xF4\x90\x80\x80", "invalid UTF-8 sequence at byte 8"},  // above U+10FFFF
      {"\xE4\xB8", "invalid UTF-8 sequence at byte 0"},        // truncated
  };
  // The offset names the start of the bad sequence: eight digits before F4 give byte 8.
  for (const Case& c : cases) EXPECT_EQ(check_utf8(c.bytes).error(), c.error);
}

}  // namespace
}  // namespace tr::formats
