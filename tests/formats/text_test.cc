/*
 * Checks how raw bytes and PDF files become UTF-8 text. The decoding cases go from given bytes
 * straight to decode_text, while the file tests write into a temporary folder and go through the
 * readers, so that their error texts are checked too. For PDFs, a result that is too short counts
 * as a scan and is refused, and other failures share one fixed prefix. The tests share no state,
 * so their order does not matter.
 */
#include "formats/text.h"

#include <gtest/gtest.h>

#include "formats/pdf.h"
#include "formats/package_testutil.h"
#include "testsupport/temp_dir.h"

namespace tr::formats {
namespace {

// A leading mark settles the encoding, even if invalid bytes follow; those become U+FFFD. Without
// a mark, valid UTF-8 is taken as it is and the rest is read as GB18030. So 2D 4E 87 65 without a
// mark gives "-N" for the two ASCII bytes and one character for the pair 87 65.
TEST(DecodeTextTest, ChoosesTheEncoding) {
  struct Case {
    const char* name;
    // The UTF-16 cases hold zero bytes, so they pass an explicit length; a plain literal would be
    // cut at the first zero.
    std::string bytes;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"utf-8", "中文\r\nabc", "中文\r\nabc"},
      {"utf-8 with mark", "\xEF\xBB\xBF中文", "中文"},
      {"utf-8 with two marks, inner mark kept", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
      {"utf-16le with mark", std::string("\xFF\xFE\x2D\x4E\x87\x65" "a\0", 8), "中文a"},
      {"utf-16be with mark", std::string("\xFE\xFF\x4E\x2D\x65\x87", 6), "中文"},
      {"only the first utf-16 mark is skipped", std::string("\xFF\xFE\xFF\xFE" "a\0", 6), "\xEF\xBB\xBF" "a"},
      {"only the first mark of invalid utf-8 is skipped", "\xEF\xBB\xBF\xEF\xBB\xBF\xFF", "\xEF\xBB\xBF\xEF\xBF\xBD"},
      {"utf-16le without mark is gb18030", std::string("\x2D\x4E\x87\x65", 4), "-N噀"},
      {"gb18030", "\xD6\xD0\xCE\xC4", "中文"},
      {"gb18030 four-byte", "\x81\x30\x81\x30", "\xC2\x80"},
      {"valid utf-8 wins over gb18030", "\xE4\xB8\xAD", "中"},
      {"utf-8 mark then invalid bytes", "\xEF\xBB\xBF" "a\xFF" "b\xE4\xB8", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"odd utf-16 tail", std::string("\xFF\xFE" "a\0b", 5), "a\xEF\xBF\xBD"},
      {"unpaired surrogate", std::string("\xFF\xFE\x00\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.bytes), c.want);
  }
}

TEST(DecodeTextTest, LongTextsCrossTheConverterChunks) {
  // 5,000 emoji: 10,000 UTF-16 code units, so some pair straddles a chunk.
  std::string utf16 = "\xFF\xFE";
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    // Little-endian surrogate pair D83D DE00. The length is needed because the third byte is zero.
    utf16 += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600
    want += "\xF0\x9F\x98\x80";
  }
  EXPECT_EQ(decode_text(utf16), want);
  std::string gb(30000, '\0');
  // Overwrites the zero filler two bytes at a time: 30,000 bytes make 15,000 characters.
  for (size_t i = 0; i < gb.size(); i += 2) gb.replace(i, 2, "\xD6\xD0");
  std::string gb_want;
  for (int i = 0; i < 15000; ++i) gb_want += "中";
  EXPECT_EQ(decode_text(gb), gb_want);
}

TEST(ReadTextFileTest, ReadsAndReportsErrors) {
  tr::testing::TempDir dir;
  // D6 D0 is GB18030, so the expected text shows that reading also decodes.
  tr::testing::write_test_file(dir.path() / "a.csv", "\xD6\xD0,\"x\"\n");
  EXPECT_EQ(*read_text_file(dir.path() / "a.csv"), "中,\"x\"\n");
  EXPECT_EQ(read_text_file(dir.path() / "none.txt").error(),
            "读取文件失败: 文件不存在 (os error 2)");
}

TEST(PdfTextTest, TextLayerAndScannedRefusal) {
  const std::string refusal =
      "检测到扫描版或纯图片 PDF（无可选中文本层），暂不支持直接脱敏，请先转为文字版 Word/PDF。";
  struct Case {
    std::string text;
    std::string want;  // the text, or the error
  } cases[] = {
      {"ABCDE FGHIJ", "ABCDE FGHIJ"},  // ten characters that are not white space
      {"ABCD  FGHI", refusal},         // nine
      {"", refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> got = pdf_text_from_bytes(testing::make_pdf(c.text));
    EXPECT_EQ(got.ok() ? *got : got.error(), c.want);
  }
  const std::string prefix = "读取 PDF 文本层失败（可能为加密或损坏文件）: ";
  Result<std::string> damaged = pdf_text_from_bytes("%PDF-1.4\nthis is no pdf");
  ASSERT_FALSE(damaged.ok());
  // Only the start is compared, because the rest describes the particular damage. The missing file
  // below has a fixed text and is compared whole.
  EXPECT_EQ(damaged.error().rfind(prefix, 0), 0u) << damaged.error();
  tr::testing::TempDir dir;
  Result<std::string> missing = read_pdf_text(dir.path() / "none.pdf");
  EXPECT_EQ(missing.error(), prefix + "文件不存在 (os error 2)");
}

}  // namespace
}  // namespace tr::formats
