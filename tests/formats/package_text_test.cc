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
      // `val` keeps enumerations, style names and style references, except for a few elements.
      {"word/document.xml",
       "<w:style w:type=\"paragraph\" w:styleId=\"Jane\"><w:name w:val=\"Jane\"/><w:jc w:val=\"center\"/>"
       "<w:pStyle w:val=\"Jane\"/><w:tag w:val=\"secret\"/></w:style>"
       "<w:ffData><w:name w:val=\"Field\"/><w:helpText w:type=\"text\" w:val=\"Help\"/></w:ffData>",
       {"secret", "Field", "Help"}},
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

TEST(PackageTextTest, CheckFailsNamingThePartThatStillHoldsAnOriginal) {
  const SegmentTransform transform = [](std::string_view in) {
    std::string s(in);
    for (size_t pos; (pos = s.find("Jane")) != std::string::npos;) s.replace(pos, 4, "〔人01〕");
    return s;
  };
  struct Case {
    const char* name;
    std::string content;
    const char* error;  // "" for none
  } cases[] = {
      {"word/document.xml", "<w:p><w:r><w:t>〔人01〕 and Ja</w:t></w:r><w:r><w:t>ne</w:t></w:r></w:p>",
       "脱敏校验失败: word/document.xml 中仍有未替换的原文"},
      {"word/document.xml", "<w:p><w:r><w:t>〔人01〕</w:t></w:r></w:p><w:p><w:r><w:t>Ja</w:t></w:r></w:p>"
                            "<w:p><w:r><w:t>ne</w:t></w:r></w:p>",
       ""},
      {"docProps/custom.xml", "<vt:lpwstr>Jane</vt:lpwstr>", "脱敏校验失败: docProps/custom.xml 中仍有未替换的原文"},
      {"word/comments.xml", "<w:comment w:author=\"Jane\"/>", "脱敏校验失败: word/comments.xml 中仍有未替换的原文"},
      {"word/_rels/document.xml.rels",
       "<Relationship Id=\"r\" Target=\"mailto:Jane@x.cn\" TargetMode=\"External\"/>",
       "脱敏校验失败: word/_rels/document.xml.rels 中仍有未替换的原文"},
      {"xl/_rels/workbook.xml.rels", "<Relationship Id=\"r\" Target=\"Jane.xml\"/>", ""},
      {"[Content_Types].xml", "<Override PartName=\"/Jane.xml\"/>", ""},
      {"word/media/image1.png", "\x89PNG Jane", ""},
      {"word/footer1.xml", "<w:p>Jane</w:q>", "脱敏校验失败: 无法解析 word/footer1.xml: mismatched end tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Status s = check_entry_redacted(c.name, c.content, transform);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().substr(0, std::string(c.error).size()), c.error);
    }
  }
}

}  // namespace
}  // namespace tr::formats
