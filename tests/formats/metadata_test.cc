/*
 * Checks which identifying data is reported from Office packages and what is removed from their
 * XML parts. The report tests build whole packages and compare the item list as one string, which
 * fixes order, labels and counts together. The scrub tests work on the text of single parts,
 * without a ZIP, and mostly compare the returned XML in full, so a change elsewhere in the part
 * fails as well. Some sample fragments serve both halves: a folder reported in one test is the
 * folder removed in another.
 */
#include "formats/metadata.h"

#include <gtest/gtest.h>

#include "formats/package_testutil.h"
#include "testsupport/temp_dir.h"

namespace tr::formats {
namespace {

using testing::make_zip;
using tr::testing::TempDir;
using tr::testing::write_test_file;

std::string describe(const std::vector<MetadataItem>& items) {
  std::string out;
  for (const MetadataItem& i : items) out += i.kind + "|" + i.label + "|" + i.detail + "\n";
  return out;
}

// The title is blank and the subject self-closed, so neither is reported; the description has text
// but is not among the reported fields. The creator is surrounded by an ideographic space, plain
// spaces and a line break, which the report trims off.
const char* kCore =
    "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:title>  </dc:title><dc:subject/>"
    "<cp:keywords>合同;保密</cp:keywords><dc:creator>\xE3\x80\x80 张三 \n</dc:creator>"
    "<cp:lastModifiedBy>李&amp;四</cp:lastModifiedBy><dc:description>x</dc:description></cp:coreProperties>";
const char* kApp = "<Properties><Company>岑昕科技</Company><Manager> </Manager></Properties>";
// The image relationship comes first, so the template has to be found by its type and not by its
// position.
const char* kTemplateRelationships =
    "<Relationships><Relationship Id=\"rId2\" Type=\"http://x/officeDocument/2006/relationships/image\" "
    "Target=\"media/a.png\"/><Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/attachedTemplate\" "
    "Target=\"file:///C:\\Users\\tallison\\AppData\\Normal.dotm\" TargetMode=\"External\"/></Relationships>";
const char* kSavedFolder =
    "<mc:AlternateContent xmlns:mc=\"m\"><mc:Choice Requires=\"x15\"><x15ac:absPath xmlns:x15ac=\"a\" "
    "url=\"C:\\Users\\GregWoolsey\\Documents\\\"/></mc:Choice></mc:AlternateContent>";

TEST(MetadataTest, DocxReport) {
  TempDir dir;
  std::filesystem::path p = dir.path() / "a.docx";
  write_test_file(p, make_zip({
                         {"docProps/core.xml", kCore},
                         {"docProps/app.xml", kApp},
                         {"word/comments.xml", "<w:comments><w:comment w:id=\"0\"/><w:comment w:id=\"0\"></w:comment>"
                                               "<w:comment w:id=\"5\"><w:p/></w:comment></w:comments>"},
                         {"word/footnotes.xml", "<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote>"
                                                "<w:footnote w:id=\"0\"><w:p/></w:footnote><w:footnote w:id=\"1\"><w:p/></w:footnote></w:footnotes>"},
                         {"word/endnotes.xml", "<w:endnotes><w:endnote w:id=\"-1\"></w:endnote><w:endnote w:id=\"0\"></w:endnote></w:endnotes>"},
                         {"word/_rels/settings.xml.rels", kTemplateRelationships},
                         // A template attached through another part's relationships is listed too.
                         {"word/_rels/document.xml.rels",
                          "<Relationships><Relationship Type=\"r/attachedTemplate\" "
                          "Target=\"file:///C:%5CUsers%5Cjdoe%5CT.dotx\"/></Relationships>"},
                     }));
  Result<std::vector<MetadataItem>> items = inspect_docx_metadata(p);
  ASSERT_TRUE(items.ok()) << items.error();
  // Three comment elements, two of them sharing id 0, are reported as 2. Of the footnotes -1, 0
  // and 1 just the last counts, and the endnotes hold only -1 and 0, so they get no line at all.
  // The template of the second relationship part is found although its type is the short
  // r/attachedTemplate, and its percent-encoded path is shown undecoded.
  EXPECT_EQ(describe(*items),
            "keywords|关键词|关键词「合同;保密」\n"
            "author|作者|作者「张三」\n"
            "last_modified_by|最后修改人|最后修改人「李&四」\n"
            "company|公司|公司「岑昕科技」\n"
            "template_path|模板路径|模板路径「file:///C:\\Users\\tallison\\AppData\\Normal.dotm」\n"
            "template_path|模板路径|模板路径「file:///C:%5CUsers%5Cjdoe%5CT.dotx」\n"
            "comments|批注|批注 2 条\n"
            "footnotes|脚注|脚注 1 条\n");

  std::filesystem::path bare = dir.path() / "b.docx";
  write_test_file(bare, make_zip({{"word/document.xml", "<w:document/>"},
                                  {"docProps/core.xml", "<broken><dc:creator>甲</dc:creator><x></broken>"},
                                  {"word/comments.xml", "\xff"}}));
  // A malformed part gives what was found before the fault; an unreadable one nothing.
  EXPECT_EQ(describe(*inspect_docx_metadata(bare)), "author|作者|作者「甲」\n");
  // Damage inside a part is tolerated, as above, but a package that cannot be opened is an error.
  EXPECT_EQ(inspect_docx_metadata(dir.path() / "none.docx").error(),
            "打开 DOCX 失败: 文件不存在 (os error 2)");
}

TEST(MetadataTest, XlsxReport) {
  TempDir dir;
  std::filesystem::path p = dir.path() / "a.xlsx";
  write_test_file(p, make_zip({
                         {"xl/comments2.xml", "<comments><commentList><comment ref=\"A1\"/><comment ref=\"B1\"></comment></commentList></comments>"},
                         {"xl/workbook.xml",
                          "<workbook>" + std::string(kSavedFolder) + "<sheets><sheet name=\"Sheet\"/><sheet name=\"Sheet1\" sheetId=\"1\"/>"
                          "<sheet name=\"Sheet12\"></sheet><sheet name=\" Sheet 1\"/><sheet name=\"sheet1\"/>"
                          "<sheet name=\"销售&amp;回款\"/><sheet name=\"Sheet1a\"/></sheets></workbook>"},
                         {"docProps/app.xml", kApp},
                         {"xl/comments1.xml", "<comments><commentList><comment ref=\"C1\"></comment></commentList></comments>"},
                     }));
  Result<std::vector<MetadataItem>> items = inspect_xlsx_metadata(p);
  ASSERT_TRUE(items.ok()) << items.error();
  // Sheet, Sheet1 and Sheet12 count as default names and are left out, while an inner space, a
  // lower-case s or a trailing letter keeps a name in the list; outer space is trimmed. The
  // comment count adds up both parts: B1 and C1 are counted, the self-closed A1 is not. The order
  // of the items does not follow the archive, where a comments part comes first.
  EXPECT_EQ(describe(*items),
            "company|公司|公司「岑昕科技」\n"
            "saved_path|保存路径|保存路径「C:\\Users\\GregWoolsey\\Documents\\」\n"
            "sheet_names|工作表名|工作表名（Sheet 1、sheet1、销售&回款、Sheet1a）\n"
            "comments|批注|批注 2 条\n");

  std::filesystem::path defaults = dir.path() / "d.xlsx";
  write_test_file(defaults, make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\"/></sheets></workbook>"}}));
  // With nothing but default names the sheet item is dropped altogether, not reported with an
  // empty list.
  EXPECT_TRUE(inspect_xlsx_metadata(defaults)->empty());
}

TEST(MetadataTest, ScrubKeepsElementsAndDropsIdentifyingText) {
  Result<std::string> core = scrub_core_properties(
      "<?xml version=\"1.0\"?>\n<cp:coreProperties><dc:title>T<![CDATA[x]]></dc:title>"
      "<cp:category>C</cp:category><dc:creator/><dcterms:modified>2024</dcterms:modified>"
      "<cp:contentStatus>Final</cp:contentStatus></cp:coreProperties>");
  ASSERT_TRUE(core.ok());
  // Plain text and CDATA in the title both go, while the tags and the XML declaration stay as
  // written. The self-closed creator keeps its form, and the modified time and content status keep
  // their text.
  EXPECT_EQ(*core,
            "<?xml version=\"1.0\"?>\n<cp:coreProperties><dc:title></dc:title>"
            "<cp:category></cp:category><dc:creator/><dcterms:modified>2024</dcterms:modified>"
            "<cp:contentStatus>Final</cp:contentStatus></cp:coreProperties>");
  EXPECT_EQ(*scrub_app_properties("<P><Company>A</Company><Manager>B</Manager><Pages>2</Pages></P>"),
            "<P><Company></Company><Manager></Manager><Pages>2</Pages></P>");
  // Scrubbing refuses malformed XML, where the report keeps what it found before the fault: the
  // caller gets an error in place of a partly scrubbed part.
  EXPECT_EQ(scrub_core_properties("<a><b></a>").error().rfind("解析 docProps/core.xml 失败: mismatched", 0), 0u);
  EXPECT_EQ(scrub_app_properties("<a><b></a>").error().rfind("解析 docProps/app.xml 失败: mismatched", 0), 0u);
}

// The folders a workbook was saved in and a Word template came from go;
// the template's relationship keeps its bare file name, all else stays.
TEST(MetadataTest, ScrubDropsSavedFolderAndTemplateFolder) {
  const std::string workbook = "<workbook>" + std::string(kSavedFolder) + "<sheets/></workbook>";
  // The absPath element goes as a whole, since its attribute holds the folder; the Choice around
  // it stays and is left empty.
  EXPECT_EQ(*scrub_saved_paths("xl/workbook.xml", workbook),
            "<workbook><mc:AlternateContent xmlns:mc=\"m\"><mc:Choice Requires=\"x15\"></mc:Choice>"
            "</mc:AlternateContent><sheets/></workbook>");
  // Here the prefix differs and the element has a child: the match does not depend on the prefix,
  // and everything inside the element goes with it.
  EXPECT_EQ(*scrub_saved_paths("xl/workbook.xml", "<workbook><x:absPath url=\"D:\\甲\\\"><x:y/></x:absPath></workbook>"),
            "<workbook></workbook>");
  // Only the attachedTemplate target is cut, here after its last backslash. The image target keeps
  // its folder, because package parts are found through it.
  EXPECT_EQ(*scrub_saved_paths("word/_rels/settings.xml.rels", kTemplateRelationships),
            "<Relationships><Relationship Id=\"rId2\" Type=\"http://x/officeDocument/2006/relationships/image\" "
            "Target=\"media/a.png\"/><Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/attachedTemplate\" "
            "Target=\"Normal.dotm\" TargetMode=\"External\"/></Relationships>");
  // Percent-encoded separators separate folders as well.
  EXPECT_EQ(attached_template_path(*scrub_saved_paths(
                "word/_rels/document.xml.rels",
                "<Relationships><Relationship Type=\"r/attachedTemplate\" "
                "Target=\"file:///C:%5CUsers%5Cjdoe%5c%E6%A8%A1%2FNormal.dotm\"/></Relationships>")),
            "Normal.dotm");
  // A web address keeps its last segment as well.
  EXPECT_EQ(attached_template_path(*scrub_saved_paths(
                "word/_rels/settings.xml.rels",
                "<Relationships><Relationship Type=\"r/attachedTemplate\" Target=\"https://h/a/b.dotx\"/></Relationships>")),
            "b.dotx");
  // Parts naming neither are left as they are, malformed ones included.
  EXPECT_EQ(*scrub_saved_paths("word/document.xml", "<a><b></a>"), "<a><b></a>");
  // This malformed part does name absPath, so it is not passed through untouched; the fault comes
  // back as an error that carries the part's own name.
  EXPECT_EQ(scrub_saved_paths("xl/workbook.xml", "<absPath><b></absPath>").error().rfind("解析 xl/workbook.xml 失败: ", 0),
            0u);
  // Nothing to report once scrubbed.
  EXPECT_EQ(saved_folder_path(*scrub_saved_paths("xl/workbook.xml", workbook)), "");
}

}  // namespace
}  // namespace tr::formats
