// PDF text: what the extractor gives made ready for matching, real files,
// and the bounds on documents whose content never ends.
#include "formats/pdf.h"

#include <gtest/gtest.h>

#include "formats/package_testutil.h"

namespace tr::formats {
namespace {

const std::string kExtractError = "读取 PDF 文本层失败（可能为加密或损坏文件）: ";

TEST(TidyExtractedTextTest, LigaturesBidiControlsAndGbkPairs) {
  struct Case {
    std::u16string text;
    bool legacy_gb;
    std::string want;
  } cases[] = {
      {u"The \uFB01rst \uFB02oor, o\uFB03ce, \uFB00, \uFB04, \uFB05\uFB06", false, "The first floor, office, ff, ffl, stst"},
      {u"\u0574\uFB13", false, "\u0574\u0574\u0576"},               // Armenian ligature
      {u"\u0132 \u00E6 \u0153", false, "\u0132 \u00E6 \u0153"},     // letters, not typographic ligatures
      {u"\u202B\u05E9\u05DC\u05D5\u05DD\u202C \u200Eabc\u200F \u2067x\u2069", false, "\u05E9\u05DC\u05D5\u05DD abc x"},
      // "关于" and "原则" in GBK, one byte per character; 0xAD came out as "-".
      {u"\u00B9\u00D8\u00D3\u00DA \u00D4-\u00D4\u00F2", true, "关于 原则"},
      {u"\u00A3\u00B1 \u00A1\u00AD", true, "１ …"},
      {u"\u00B9\u00D8\u00D3\u00DA", false, "\u00B9\u00D8\u00D3\u00DA"},  // only on pages set in such fonts
      {u"caf\u00E9 - x", true, "caf\u00E9 - x"},                          // no pair, left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(tidy_extracted_text(c.text, c.legacy_gb), c.want);
  }
}

TEST(TidyExtractedTextTest, LegacyGbFontNames) {
  EXPECT_TRUE(is_legacy_gb_font_name("\xCB\xCE\xCC\xE5"));  // "宋体" in GBK
  EXPECT_TRUE(is_legacy_gb_font_name("\xB7\xC2\xCB\xCE_GB2312"));
  EXPECT_TRUE(is_legacy_gb_font_name("KaiTi_gb2312"));
  EXPECT_FALSE(is_legacy_gb_font_name("Helvetica"));
  EXPECT_FALSE(is_legacy_gb_font_name("ABCDEF+SimSun"));
}

// Documents that other tools read, kept beside the sources.
class PdfCorpusTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(PdfCorpusTest, ReadsTheText) {
  const std::filesystem::path file =
      std::filesystem::path(TR_SOURCE_DIR) / ".." / "shared" / "corpus" / "pdf" / GetParam().first;
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus file " << file;
  Result<std::string> text = read_pdf_text(file);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find(GetParam().second), std::string::npos) << *text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PdfCorpusTest,
    ::testing::Values(std::pair{"two_paragraphs.pdf", "The first paragraph."},
                      std::pair{"copy_paste_ligatures.pdf", "abcdeffffiflffifflststghijklmno"},
                      std::pair{"XiaoBiaoSong.pdf", "关于红军作战的原则 ……"},
                      std::pair{"XiaoBiaoSong.pdf", "（一九三七年八月一日）"}));

TEST(PdfBoundsTest, ExpandingContentIsStoppedWithAClearError) {
  // 16^9 copies of the text: never finishes.
  const std::string endless = testing::make_nested_form_pdf(10, 16, "endless text");
  PdfLimits limits;
  limits.time = std::chrono::seconds(1);
  Result<std::string> text = pdf_text_from_bytes(endless, limits);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), kExtractError + "文本提取超过 1 秒仍未完成，已停止（页面内容可能无限展开）");

  // Long texts drawn over and over fill the memory long before the time is up.
  limits = PdfLimits{};
  limits.memory_bytes = uint64_t{32} << 20;
  text = pdf_text_from_bytes(testing::make_nested_form_pdf(10, 16, std::string(4000, 'W')), limits);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), kExtractError + "文本提取占用内存超过 32 MiB，已停止（页面内容可能无限展开）");

  // A document within the bounds reads as before.
  text = pdf_text_from_bytes(testing::make_nested_form_pdf(3, 2, "drawn four times"), limits);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->substr(0, 16), "drawn four times");
}

}  // namespace
}  // namespace tr::formats
