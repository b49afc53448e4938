/*
 * Checks what text is taken out of a workbook, from single XML parts up to whole archives. The
 * lower tests pass XML strings to the collectors and number texts to the formatting helpers. The
 * ReadXlsxTest cases build small zip files on disk and compare the joined lines, which also fixes
 * the order of the parts. Numbers matter here because the text read must be the text a spreadsheet
 * shows, not the digits stored in the file.
 */
#include "formats/xlsx.h"

#include <gtest/gtest.h>

#include "formats/package_testutil.h"
#include "testsupport/temp_dir.h"

namespace tr::formats {
namespace {

using testing::make_zip;
using tr::testing::TempDir;
using tr::testing::write_test_file;

// Flattens the result into one string for easy comparison. The brackets make item borders and
// outer blanks visible, so "[a][b]" and "[ab]" differ, and a failure becomes "ERROR " plus its
// text.
std::string items_of(std::string_view xml_text, std::string_view item) {
  Result<std::vector<std::string>> items = collect_string_items(xml_text, item);
  if (!items.ok()) return "ERROR " + items.error();
  std::string out;
  for (const std::string& s : *items) out += "[" + s + "]";
  return out;
}

// An item is the joined text of its <t> elements, phonetic ones included. Items that are empty or
// only white space, such as a lone U+3000, are dropped, but " x " keeps its blanks. An unknown
// entity adds nothing, so "a&nbsp;" and "&lol9;b" give "ab", whereas an impossible character
// reference such as &#0; fails the whole part.
TEST(CollectStringItemsTest, Items) {
  struct Case {
    const char* name;
    const char* xml;
    const char* want;
  } cases[] = {
      {"rich text runs joined", "<sst><si><r><t>A</t></r><r><rPr/><t>B</t></r></si></sst>", "[AB]"},
      {"blank items left out, spaces kept",
       "<sst><si><t></t></si><si><t>\xE3\x80\x80</t></si><si><t xml:space=\"preserve\"> x </t></si><si/></sst>",
       "[ x ]"},
      {"line feed stays inside one item", "<sst><si><t>a\nb</t></si></sst>", "[a\nb]"},
      {"phonetic runs are part of the item", "<sst><si><t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh></si></sst>",
       "[東京トウキョウ]"},
      {"invalid character reference refused", "<sst><si><t>a&#0;</t><r><t>b</t></r></si></sst>",
       "ERROR XML 解码失败: invalid character reference &#0;"},
      {"entity references stand for nothing", "<sst><si><t>a&nbsp;</t><r><t>&lol9;b</t></r></si></sst>", "[ab]"},
      {"cut-off part refused", "<sst><si><t>a</t></si><si><t>b", "ERROR 解析 XLSX XML 失败: unexpected end of input inside <t>"},
      {"namespaced names", "<x:sst><x:si><x:t>q</x:t></x:si></x:sst>", "[q]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(items_of(c.xml, "si"), c.want);
  }
  // The element name is the caller's choice: with "is" the inline string is found and the plain
  // value 1 beside it is not.
  EXPECT_EQ(items_of("<sheetData><c t=\"inlineStr\"><is><t>in</t></is></c><c><v>1</v></c></sheetData>", "is"),
            "[in]");
  // Compares only the start, so the rest of the reader's message is left open.
  EXPECT_EQ(items_of("<sst><si><t>a</si></sst>", "si").rfind("ERROR 解析 XLSX XML 失败: mismatched", 0), 0u);
}

// The cell type decides what is text. A shared string index (t="s"), a boolean and an error value
// are left out; numbers, inline strings and formula results are kept, but not the formulas A1*2
// and B1. Header text comes with its references resolved, so &amp;L becomes &L.
TEST(CollectSheetTextsTest, ValuesInlineStringsAndHeadersButNoIndexes) {
  Result<std::vector<std::string>> texts = collect_sheet_texts(
      "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c><v>13812345678</v></c><c t=\"b\"><v>1</v></c>"
      "<c t=\"inlineStr\"><is><t>in</t></is></c><c><f>A1*2</f><v>27624691356</v></c><c t=\"str\"><f>B1</f><v>x</v></c>"
      "<c t=\"e\"><v>#N/A</v></c></row></sheetData><headerFooter><oddHeader>&amp;L张三</oddHeader></headerFooter>"
      "</worksheet>");
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_EQ(*texts, (std::vector<std::string>{"13812345678", "in", "27624691356", "x", "&L张三"}));
  // The same split as for string items: a bad character reference is an error, an unknown entity
  // adds nothing, and a part that ends early is refused.
  EXPECT_FALSE(collect_sheet_texts("<worksheet><c><v>1&#0;</v></c></worksheet>").ok());
  EXPECT_EQ(*collect_sheet_texts("<worksheet><c><v>1&nbsp;</v></c></worksheet>"), std::vector<std::string>{"1"});
  EXPECT_FALSE(collect_sheet_texts("<worksheet><c><v>1</v>").ok());
}

// Integers are handled by their digits, since a double cannot hold 18 of them exactly. Other
// numbers take the shortest text that reads back as the same double: 0.14000000000000001 becomes
// 0.14. Text that is no finite number, such as "1e999", "+-5" or only blanks, comes back
// unchanged, with any blanks it has.
TEST(ShownNumberTest, IntegersAsASpreadsheetShowsThemOthersShortestRoundTripForm) {
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"0.14000000000000001", "0.14"}, {"0.27777777777777779", "0.2777777777777778"},
      {"13800138000", "13800138000"},  {"42", "42"},
      {"-2.5E-3", "-0.0025"},          {"1E+20", "1e+20"},
      {"not a number", "not a number"}, {"1e999", "1e999"},
      {"", ""},                        {" 1", "1"},
      // An integer keeps every digit written, past a double's precision too.
      {"320102198512310029", "320102198512310029"}, {"-6222021001123456789", "-6222021001123456789"},
      {"1.0", "1"},
      // Other spellings of the number an integer cell holds: as Excel shows
      // it, without plus sign, leading zeros or blanks around it.
      {"+007", "7"},                   {"013812345678", "13812345678"},
      {"+13912345678", "13912345678"}, {" 13712345678 ", "13712345678"},
      {"\t-0042\n", "-42"},            {"-000", "0"},
      {"000", "0"},                    {" +0.50 ", "0.5"},
      {"+-5", "+-5"},                  {"1 2", "1 2"},
      {"  ", "  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(shown_number(c.stored), c.shown);
  }
  // A restored cell's text, read back as the number it holds.
  EXPECT_EQ(number_value_of(" +13912345678 "), "13912345678");
  EXPECT_EQ(number_value_of("013812345678"), "13812345678");
  // Only the plus sign goes; the trailing zero stays, whereas shown_number turns " +0.50 " into
  // "0.5".
  EXPECT_EQ(number_value_of("+2.50"), "2.50");
  EXPECT_EQ(number_value_of("320102198512310029"), "320102198512310029");
  // No value is returned for a number too large for a double, for digits mixed with other text, or
  // for blanks alone.
  EXPECT_FALSE(number_value_of("1e999"));
  EXPECT_FALSE(number_value_of("电话13912345678"));
  EXPECT_FALSE(number_value_of(" "));
  // True only if the text already is the form a double would be written in, so extra digits, a
  // leading zero or an integer beyond a double's precision make it false.
  EXPECT_TRUE(is_shortest_number("0.14"));
  EXPECT_FALSE(is_shortest_number("0.14000000000000001"));
  EXPECT_FALSE(is_shortest_number("013800138000"));
  EXPECT_FALSE(is_shortest_number("320102198512310029"));  // no double reads back as it
  EXPECT_FALSE(is_shortest_number("〔号01〕"));
  // Sheets show numbers, cached numbers of formulas included, in that form;
  // text stays as written.
  EXPECT_EQ(*collect_sheet_texts("<worksheet><c><v>0.14000000000000001</v></c><c t=\"n\"><f>A1</f>"
                                 "<v>0.27777777777777779</v></c><c t=\"str\"><v>0.10000000000000001</v></c></worksheet>"),
            (std::vector<std::string>{"0.14", "0.2777777777777778", "0.10000000000000001"}));
}

// The match is on the whole path and on case. The number may be missing, as in sheet.xml, but a
// relationship file in _rels, a capital S or a cut-off extension does not pass. Threaded comments
// are not comments parts.
TEST(XlsxNamesTest, PartTests) {
  EXPECT_TRUE(is_xlsx_sheet_part("xl/worksheets/sheet1.xml"));
  EXPECT_TRUE(is_xlsx_sheet_part("xl/worksheets/sheet.xml"));
  EXPECT_FALSE(is_xlsx_sheet_part("xl/worksheets/_rels/sheet1.xml.rels"));
  EXPECT_FALSE(is_xlsx_sheet_part("xl/worksheets/Sheet1.xml"));
  EXPECT_FALSE(is_xlsx_sheet_part("xl/worksheets/sheet.xm"));
  EXPECT_TRUE(is_xlsx_comments_part("xl/comments1.xml"));
  EXPECT_FALSE(is_xlsx_comments_part("xl/comments.xm"));
  EXPECT_FALSE(is_xlsx_comments_part("xl/threadedComments/threadedComment1.xml"));
}

// The shared strings lead although they are stored second, and the sheets follow in the order of
// the archive, so S2 comes before S1. The whole string table is read, which is why "unused"
// appears though no cell points to it.
TEST(ReadXlsxTest, SharedStringsThenInlineStringsInArchiveOrder) {
  TempDir dir;
  std::filesystem::path p = dir.path() / "a.xlsx";
  write_test_file(p, make_zip({
                         {"xl/worksheets/sheet2.xml", "<w><c><is><t>S2</t></is></c></w>"},
                         {"xl/sharedStrings.xml", "<sst><si><t>one</t></si><si><t>unused</t></si></sst>"},
                         {"xl/worksheets/sheet1.xml", "<w><c t=\"s\"><v>0</v></c><c><is><t>S1</t></is></c></w>"},
                         {"xl/workbook.xml", "<workbook/>"},
                     }));
  Result<std::string> text = read_xlsx_shared_strings(p);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "one\nunused\nS2\nS1");

  std::filesystem::path empty = dir.path() / "e.xlsx";
  write_test_file(empty, make_zip({{"xl/workbook.xml", "<workbook/>"}}));
  // A workbook without text parts is a success with empty text, not an error.
  EXPECT_EQ(*read_xlsx_shared_strings(empty), "");

  std::filesystem::path bad = dir.path() / "b.xlsx";
  // "<sst>" takes bytes 0 to 4, so the lone lead byte C3 is at offset 5.
  write_test_file(bad, make_zip({{"xl/sharedStrings.xml", "<sst>\xC3</sst>"}}));
  // The entry reader's text alone, without the entry name.
  EXPECT_EQ(read_xlsx_shared_strings(bad).error(), "invalid UTF-8 sequence at byte 5");
  EXPECT_EQ(read_xlsx_shared_strings(dir.path() / "none.xlsx").error(),
            "打开 XLSX 失败: 文件不存在 (os error 2)");
}

TEST(ReadXlsxTest, TextBoxesAndChartTextAreReadAsTheirOwnLines) {
  // A text box of a drawing and a chart's title and axis title, after the
  // comments; each paragraph a line, cut where the writer cuts segments.
  TempDir dir;
  std::filesystem::path p = dir.path() / "d.xlsx";
  // Runs within a paragraph join without a gap, so "State-" and "Owned" become one word, while
  // <a:br/> starts a new line. The second paragraph holds only a blank and gives no line.
  const std::string drawing =
      "<xdr:wsDr><xdr:twoCellAnchor><xdr:sp><xdr:txBody><a:bodyPr/><a:p><a:r><a:t>State-</a:t></a:r>"
      "<a:r><a:t>Owned</a:t></a:r><a:br/><a:r><a:t>Enterprise</a:t></a:r></a:p><a:p><a:r><a:t> </a:t></a:r></a:p>"
      "</xdr:txBody></xdr:sp></xdr:twoCellAnchor></xdr:wsDr>";
  // Only the text in <a:t> counts here; the series reference Sheet1!$A$1 and its cached value n
  // must not show up.
  const std::string chart =
      "<c:chartSpace><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Rate generator</a:t></a:r></a:p></c:rich>"
      "</c:tx></c:title><c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Frequency</a:t></a:r></a:p></c:rich></c:tx>"
      "</c:title></c:valAx><c:ser><c:tx><c:strRef><c:f>Sheet1!$A$1</c:f><c:strCache><c:pt idx=\"0\"><c:v>n</c:v>"
      "</c:pt></c:strCache></c:strRef></c:tx></c:ser></c:chart></c:chartSpace>";
  write_test_file(p, make_zip({
                         {"xl/charts/chart3.xml", chart},
                         {"xl/sharedStrings.xml", "<sst><si><t>one</t></si></sst>"},
                         {"xl/drawings/drawing1.xml", drawing},
                         {"xl/drawings/vmlDrawing1.vml", "<xml><v:textbox><div>not read</div></v:textbox></xml>"},
                         {"xl/comments1.xml", "<comments><commentList><comment><text><t>note</t></text></comment>"
                                              "</commentList></comments>"},
                     }));
  Result<std::string> text = read_xlsx_shared_strings(p);
  ASSERT_TRUE(text.ok()) << text.error();
  // The comment comes before the chart text although it is stored last. The chart precedes the
  // drawing as it does in the archive.
  EXPECT_EQ(*text, "one\nnote\nRate generator\nFrequency\nState-Owned\nEnterprise");
  EXPECT_TRUE(is_xlsx_drawing_text_part("xl/drawings/drawing1.xml"));
  EXPECT_TRUE(is_xlsx_drawing_text_part("xl/charts/chart12.xml"));
  EXPECT_FALSE(is_xlsx_drawing_text_part("xl/drawings/vmlDrawing1.vml"));
  EXPECT_FALSE(is_xlsx_drawing_text_part("xl/drawings/_rels/drawing1.xml.rels"));

  std::filesystem::path bad = dir.path() / "b.xlsx";
  write_test_file(bad, make_zip({{"xl/charts/chart1.xml", "<c:chartSpace><a:p><a:t>x</a:p>"}}));
  // The prefix is 24 bytes long: four Chinese characters of three bytes each and twelve ASCII
  // characters.
  EXPECT_EQ(read_xlsx_shared_strings(bad).error().substr(0, 24), "解析 XLSX XML 失败: ");
}

}  // namespace
}  // namespace tr::formats
