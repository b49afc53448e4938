// The text values of package parts, and the final check of a redacted export.
#include "formats/package_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tr::formats {
namespace {

std::vector<std::string> values_of(std::string_view name, std::string_view xml_text) {
  std::vector<std::string> out;
  Status s = for_each_text_value(name, xml_text, [&](std::string_view v) {
    if (v.find_first_not_of(" \n") != std::string_view::npos) out.emplace_back(v);
    return true;
  });
  EXPECT_TRUE(s.ok()) << s.error();
  return out;
}

TEST(PackageTextTest, ValuesAreTheTextsTheWritersTransform) {
  struct Case {
    const char* name;
    const char* xml;
    std::vector<std::string> values;
  } cases[] = {
      // Runs of one paragraph form one value; a break or a tab cuts it.
      {"word/document.xml", "<w:p><w:r><w:t>Da</w:t></w:r><w:r><w:t>vid</w:t></w:r></w:p>", {"David"}},
      {"word/document.xml", "<w:p><w:r><w:t>A</w:t><w:br/><w:t>B</w:t><w:tab/><w:t>C</w:t></w:r></w:p>",
       {"A", "B", "C"}},
      // Deleted text and field codes are joined apart from the visible text.
      {"word/document.xml",
       "<w:p><w:r><w:instrText>HYPERLINK \"mailto:a@</w:instrText></w:r><w:r><w:t>mail</w:t></w:r>"
       "<w:r><w:instrText>b.cn\"</w:instrText></w:r><w:del><w:r><w:delText>old</w:delText></w:r></w:del></w:p>",
       {"old", "HYPERLINK \"mailto:a@b.cn\"", "mail"}},
      // A nested paragraph (text box) cuts its enclosing paragraph.
      {"word/document.xml", "<w:p><w:r><w:t>a</w:t><w:txbxContent><w:p><w:t>in</w:t></w:p></w:txbxContent>"
                            "<w:t>b</w:t></w:r></w:p>",
       {"a", "in", "b"}},
      // Outside paragraphs each text is a value; references are resolved.
      {"xl/worksheets/sheet1.xml", "<c><f>A1&amp;B1</f><v>13812345678</v></c>", {"A1&B1", "13812345678"}},
      {"xl/sharedStrings.xml", "<si><r><t>Ja</t></r><r><t>ne</t></r></si><si><t>x</t></si>", {"Jane", "x"}},
      // Attributes that hold text do; ids, shape names, namespaces and compatibility lists do not.
      {"word/document.xml",
       "<w:document xmlns:w=\"urn:w\" mc:Ignorable=\"w14\"><wp:docPr id=\"1\" name=\"Pic\" descr=\"Jane&apos;s\" "
       "xsi:type=\"x\"/></w:document>",
       {"Jane's"}},
      // `val` keeps enumerations, style ids and style references, except
      // for a few elements; the names a style is shown by are text.
      {"word/styles.xml",
       "<w:style w:type=\"paragraph\" w:styleId=\"Jane\"><w:name w:val=\"Jane\"/><w:aliases w:val=\"J,D\"/>"
       "<w:jc w:val=\"center\"/><w:pStyle w:val=\"Jane\"/><w:tag w:val=\"secret\"/></w:style>"
       "<w:ffData><w:name w:val=\"Field\"/><w:helpText w:type=\"text\" w:val=\"Help\"/></w:ffData>",
       {"Jane", "J,D", "secret", "Field", "Help"}},
      {"xl/styles.xml", "<cellStyles><cellStyle name=\"北辰标题\" xfId=\"1\" builtinId=\"3\"/></cellStyles>",
       {"北辰标题"}},
      // A number cell's value as the reader shows it; other values as stored.
      {"xl/worksheets/sheet1.xml",
       "<c r=\"A1\"><v>0.14000000000000001</v></c><c r=\"A2\" t=\"n\"><v>1E+20</v></c>"
       "<c r=\"A3\" t=\"str\"><f>B1</f><v>0.10000000000000001</v></c>",
       {"0.14", "1e+20", "B1", "0.10000000000000001"}},
      // A declared entity's replacement text, besides the declaration as written.
      {"xl/sharedStrings.xml", "<!DOCTYPE sst [<!ENTITY p \"138&#49;2345678\"><!ENTITY s SYSTEM \"x.dtd\">]>"
                               "<sst><si><t>电话&p;</t></si></sst>",
       {"<!DOCTYPE sst [<!ENTITY p \"138&#49;2345678\"><!ENTITY s SYSTEM \"x.dtd\">]>",
        "<!DOCTYPE sst [<!ENTITY p \"13812345678\"><!ENTITY s SYSTEM \"x.dtd\">]>", "13812345678", "电话"}},
      // Relationships: only the targets of external ones.
      {"word/_rels/document.xml.rels",
       "<Relationships xmlns=\"urn:r\"><Relationship Id=\"rId1\" Type=\"urn:t/image\" Target=\"media/Jane.png\"/>"
       "<Relationship Id=\"rId2\" Type=\"urn:t/hyperlink\" Target=\"mailto:jane@x.cn\" TargetMode=\"External\"/>"
       "</Relationships>",
       {"mailto:jane@x.cn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(values_of(c.name, c.xml), c.values);
  }
}

// A case of the final check: an entry and the error it gives ("": none;
// a parse error is compared by its beginning).
struct CheckCase {
  const char* name;
  std::string content;
  const char* error;
};
void expect_check(const CheckCase& c, const Status& s) {
  SCOPED_TRACE(c.content);
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(s.ok()) << s.error();
  } else {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().substr(0, std::string(c.error).size()), c.error);
  }
}

TEST(PackageTextTest, CheckFailsNamingThePartThatStillHoldsAnOriginal) {
  const SegmentTransform transform = [](std::string_view in) {
    std::string s(in);
    for (size_t pos; (pos = s.find("Jane")) != std::string::npos;) s.replace(pos, 4, "〔人01〕");
    return s;
  };
  const CheckCase cases[] = {
      {"word/document.xml", "<w:p><w:r><w:t>〔人01〕 and Ja</w:t></w:r><w:r><w:t>ne</w:t></w:r></w:p>",
       "脱敏校验失败：「Jane」仍在 正文（word/document.xml）"},
      {"word/header2.xml", "<w:p><w:r><w:t>Jane Doe and Jane</w:t></w:r></w:p>",
       "脱敏校验失败：「Jane」仍在 页眉（word/header2.xml）"},
      {"word/document.xml", "<w:txbxContent><w:p><w:r><w:t>Jane</w:t></w:r></w:p></w:txbxContent>",
       "脱敏校验失败：「Jane」仍在 文本框（word/document.xml）"},
      {"xl/worksheets/sheet1.xml", "<headerFooter><oddFooter>&amp;LJane</oddFooter></headerFooter>",
       "脱敏校验失败：「Jane」仍在 页脚（xl/worksheets/sheet1.xml）"},
      {"word/document.xml", "<w:p><w:r><w:t>〔人01〕</w:t></w:r></w:p><w:p><w:r><w:t>Ja</w:t></w:r></w:p>"
                            "<w:p><w:r><w:t>ne</w:t></w:r></w:p>",
       ""},
      {"docProps/custom.xml", "<vt:lpwstr>Jane</vt:lpwstr>", "脱敏校验失败：「Jane」仍在 文档属性（docProps/custom.xml）"},
      {"word/comments.xml", "<w:comment w:author=\"Jane\"/>", "脱敏校验失败：「Jane」仍在 作者（word/comments.xml）"},
      {"word/comments.xml", "<w:comment><w:p><w:r><w:t>Jane</w:t></w:r></w:p></w:comment>",
       "脱敏校验失败：「Jane」仍在 批注（word/comments.xml）"},
      {"word/_rels/document.xml.rels",
       "<Relationship Id=\"r\" Target=\"mailto:Jane@x.cn\" TargetMode=\"External\"/>",
       "脱敏校验失败：「Jane」仍在 超链接（word/_rels/document.xml.rels）"},
      {"xl/_rels/workbook.xml.rels", "<Relationship Id=\"r\" Target=\"Jane.xml\"/>", ""},
      {"[Content_Types].xml", "<Override PartName=\"/Jane.xml\"/>", ""},
      {"word/media/image1.png", "\x89PNG Jane", ""},
      {"word/footer1.xml", "<w:p>Jane</w:q>", "脱敏校验失败: 无法解析 word/footer1.xml: mismatched end tag"},
  };
  for (const CheckCase& c : cases) expect_check(c, check_entry_redacted(c.name, c.content, transform));
}

// The finder sees what the detection sees: numbers as shown, declared
// entities, never the rules over a formula. The string literals of formulas,
// which the reader never shows, are searched for the originals.
TEST(PackageTextTest, CheckRunsTheRulesWhereTheDetectionWould) {
  const SegmentTransform same = [](std::string_view in) { return std::string(in); };
  const TextFinder finder = [](std::string_view text, bool with_rules) -> std::optional<std::string> {
    if (text.find("王五") != std::string_view::npos) return "王五";  // the word list
    const size_t at = text.find("13812345678");
    if (!with_rules || at == std::string_view::npos) return std::nullopt;
    if (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9') return std::nullopt;
    return "13812345678";
  };
  const CheckCase cases[] = {
      {"xl/worksheets/sheet1.xml", "<c r=\"A1\"><v>13812345678</v></c>",
       "脱敏校验失败：「13812345678」仍在 单元格（xl/worksheets/sheet1.xml）"},
      {"xl/worksheets/sheet1.xml", "<c r=\"A1\" t=\"str\"><f>\"电话\"&amp;\"13812345678\"</f></c>",
       "脱敏校验失败：「13812345678」仍在 公式（xl/worksheets/sheet1.xml）"},
      // The rules read "$9" in the literal as an amount: not an original.
      {"xl/worksheets/sheet1.xml", "<c r=\"A1\"><f>INDIRECT(\"$B$9\")</f><v>0</v></c>", ""},
      {"xl/workbook.xml", "<definedNames><definedName name=\"n\">\"a\"\"13812345678\"</definedName></definedNames>",
       "脱敏校验失败：「13812345678」仍在 公式（xl/workbook.xml）"},
      {"xl/worksheets/sheet1.xml", "<c r=\"A1\"><f>13812345678+'13812345678'!A1</f><v>1</v></c>", ""},
      {"xl/tables/table1.xml", "<tableColumn><calculatedColumnFormula>13812345678*$B$3</calculatedColumnFormula>"
                               "<totalsRowFormula>SUBTOTAL(109,13812345678)</totalsRowFormula></tableColumn>",
       ""},
      {"xl/worksheets/sheet1.xml", "<dataValidation><formula1>13812345678</formula1></dataValidation>"
                                   "<conditionalFormatting><cfRule><formula>A1=13812345678</formula></cfRule>"
                                   "</conditionalFormatting>",
       ""},
      // The word list runs over a whole formula.
      {"xl/worksheets/sheet1.xml", "<c r=\"A1\"><f>王五!A1</f><v>1</v></c>",
       "脱敏校验失败：「王五」仍在 公式（xl/worksheets/sheet1.xml）"},
      {"xl/sharedStrings.xml", "<!DOCTYPE sst [<!ENTITY p \"13812345678\">]><sst><si><t>电话&p;</t></si></sst>",
       "脱敏校验失败：「13812345678」仍在 文档类型声明（xl/sharedStrings.xml）"},
  };
  const OriginalBytesSearch literals({"13812345678"}, kFormulaLiteralConditions);
  for (const CheckCase& c : cases) {
    expect_check(c, check_entry_redacted(c.name, c.content, same, finder, {}, nullptr, {}, &literals));
  }
  // "$9" is found by the rules alone: outside a formula it counts.
  const TextFinder amounts = [](std::string_view text, bool with_rules) -> std::optional<std::string> {
    if (!with_rules || text.find("$9") == std::string_view::npos) return std::nullopt;
    return "$9";
  };
  expect_check({"xl/worksheets/sheet1.xml", "<c r=\"A1\"><f>INDIRECT(\"$B$9\")</f><v>0</v></c>", ""},
               check_entry_redacted("xl/worksheets/sheet1.xml", "<c r=\"A1\"><f>INDIRECT(\"$B$9\")</f><v>0</v></c>",
                                    same, amounts));
  expect_check({"xl/sharedStrings.xml", "<sst><si><t>$9</t></si></sst>",
                "脱敏校验失败：「$9」仍在 "},
               check_entry_redacted("xl/sharedStrings.xml", "<sst><si><t>$9</t></si></sst>", same, amounts));
}

// Markup that no transform rewrites is searched for the originals, as
// binary parts are: an original there fails the check, naming where.
TEST(PackageTextTest, CheckFindsOriginalsLeftInMarkup) {
  const SegmentTransform same = [](std::string_view in) { return std::string(in); };
  const OriginalBytesSearch markup({"北辰科技", "Jane", "24", "13800138000"}, kMarkupConditions, {"北辰科技园"});
  const CheckCase cases[] = {
      {"word/document.xml", "<w:bookmarkStart w:id=\"0\" w:name=\"北辰科技简介\"/>",
       "脱敏校验失败：「北辰科技」仍在 书签（word/document.xml）"},
      {"word/document.xml", "<w:hyperlink w:anchor=\"Jane_CV\"/>", "脱敏校验失败：「Jane」仍在 书签（word/document.xml）"},
      {"word/styles.xml", "<w:style w:styleId=\"北辰科技标题\"><w:name w:val=\"标题\"/></w:style>",
       "脱敏校验失败：「北辰科技」仍在 样式名称（word/styles.xml）"},
      {"xl/workbook.xml", "<bookViews><workbookView activeTab=\"13800138000\"/></bookViews>",
       "脱敏校验失败：「13800138000」仍在 文档结构（xl/workbook.xml）"},
      // Sizes and ids, longer words, namespaces, relationships and
      // whitelisted texts are not content.
      {"word/document.xml", "<w:sz w:val=\"24\"/><w:p w:rsidR=\"JaneDoe\" w14:paraId=\"01380013800009\"/>", ""},
      {"word/document.xml", "<w:document xmlns:w=\"urn:Jane\" xmlns=\"urn:北辰科技\"/>", ""},
      {"word/_rels/document.xml.rels", "<Relationship Id=\"Jane\" Target=\"Jane.xml\"/>", ""},
      {"word/document.xml", "<w:bookmarkStart w:name=\"北辰科技园\"/>", ""},
  };
  for (const CheckCase& c : cases) expect_check(c, check_entry_redacted(c.name, c.content, same, {}, {}, &markup));
  // A part of an embedded package is named by its whole path.
  EXPECT_EQ(check_entry_redacted("word/document.xml", "<w:bookmarkStart w:name=\"Jane\"/>", same, {},
                                 "word/embeddings/a.docx/word/document.xml", &markup)
                .error(),
            "脱敏校验失败：「Jane」仍在 嵌入文档（word/embeddings/a.docx/word/document.xml）");
}

}  // namespace
}  // namespace tr::formats
