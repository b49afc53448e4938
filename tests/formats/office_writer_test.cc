// write_docx / write_xlsx: package copies with rewritten text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <zlib.h>

#include <map>
#include <tuple>

#include "formats/docx.h"
#include "formats/metadata.h"
#include "formats/package_testutil.h"
#include "formats/xlsx.h"
#include "testsupport/temp_dir.h"

namespace tr::formats {
namespace {

using testing::Entries;
using testing::EntryInfo;
using testing::entry_content;
using testing::make_zip;
using testing::read_zip;
using testing::word_document;
using testing::word_paragraph;
using tr::testing::TempDir;
using tr::testing::write_test_file;

// Stand-ins for the mapping transform and the restore transform.
SegmentTransform replacing(std::vector<std::pair<std::string, std::string>> table) {
  // The table is captured by value, so the returned transform outlives the argument. Pairs are
  // applied in order, each to the result of the one before, and an empty table gives a plain copy.
  // A key must not be empty, because find would match it at every position.
  return [table](std::string_view in) {
    std::string s(in);
    for (const auto& [from, to] : table) {
      // Continuing behind the inserted text keeps a replacement that contains its own key from
      // being matched again. One test maps a character to itself doubled and depends on this to
      // end.
      for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
      }
    }
    return s;
  };
}
// No original contains another and the tokens are distinct, so the order of the pairs does not
// matter and swapping them undoes the redaction. Several tests also take the first halves as the
// list of originals and the second halves as the list of tokens.
const std::vector<std::pair<std::string, std::string>> kMapping = {
    {"张三", "〔人01〕"}, {"岑昕科技有限公司", "〔企01〕"}, {"13800138000", "〔号01〕"}};
// Swaps each pair, turning a redaction table into the table that restores it. This undoes the
// redaction just as long as no two originals share a token.
std::vector<std::pair<std::string, std::string>> reversed(
    const std::vector<std::pair<std::string, std::string>>& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [a, b] : m) out.emplace_back(b, a);
  return out;
}

// The creator has blanks around it, so tests can see that a replacement leaves surrounding white
// space alone. The last editor is in no mapping, so that name disappears just where the scrub
// runs.
const std::string kCore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cp:coreProperties xmlns:cp=\"cp\" xmlns:dc=\"dc\" "
    "xmlns:dcterms=\"dcterms\"><dc:title>合同</dc:title><dc:creator> 张三 </dc:creator>"
    "<cp:lastModifiedBy>李四</cp:lastModifiedBy><dc:description>草稿</dc:description>"
    "<cp:lastPrinted>2024-01-01T00:00:00Z</cp:lastPrinted>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-02T03:04:05Z</dcterms:created>"
    "<cp:revision>7</cp:revision></cp:coreProperties>";
// The same part after a scrub: the people, the title, the description and the print date are
// emptied, while the creation date and the revision number stay. Elements are kept with no content
// rather than removed, so the structure does not change.
const std::string kCoreScrubbed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cp:coreProperties xmlns:cp=\"cp\" xmlns:dc=\"dc\" "
    "xmlns:dcterms=\"dcterms\"><dc:title></dc:title><dc:creator></dc:creator>"
    "<cp:lastModifiedBy></cp:lastModifiedBy><dc:description></dc:description>"
    "<cp:lastPrinted></cp:lastPrinted>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-02T03:04:05Z</dcterms:created>"
    "<cp:revision>7</cp:revision></cp:coreProperties>";
// The company is in the mapping and the manager is not, which lets one part show both what the
// transform replaces and what needs the scrub.
const std::string kApp =
    "<Properties><Application>Office</Application><Company>岑昕科技有限公司</Company>"
    "<Manager>王五</Manager><Pages>1</Pages></Properties>";
const std::string kAppScrubbed =
    "<Properties><Application>Office</Application><Company></Company>"
    "<Manager></Manager><Pages>1</Pages></Properties>";

// The package most tests start from. Originals are split over runs, placed beside a tab, put in a
// text box, a header, a comment and its author, and in bare text of the styles part. A folder
// entry, an empty paragraph and a binary image with a NUL byte, hence its explicit length of 10,
// cover the rest.
Entries docx_entries() {
  return {
      {"[Content_Types].xml", "<Types><Default Extension=\"xml\"/></Types>"},
      {"_rels/", ""},
      {"word/document.xml",
       word_document(word_paragraph({"甲方：岑昕科技", "有限公司", "，联系人张", "三"}) +
                     "<w:p><w:r><w:t>电话 13800138000</w:t><w:tab/><w:t>张三</w:t></w:r></w:p>"
                     "<w:p><w:r><w:t>外</w:t><w:drawing><w:txbxContent>" +
                     word_paragraph({"框内张三"}) +
                     "</w:txbxContent></w:drawing></w:r></w:p><w:p/>")},
      {"word/styles.xml", "<w:styles>张三 stays in styles</w:styles>"},
      {"word/header1.xml", "<w:hdr>" + word_paragraph({"岑昕科技有限公司 机密"}) + "</w:hdr>"},
      {"word/comments.xml",
       "<w:comments><w:comment w:id=\"0\" w:author=\"张三\">" + word_paragraph({"请张三确认"}) +
           "</w:comment></w:comments>"},
      {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
      {"docProps/core.xml", kCore},
      {"docProps/app.xml", kApp},
  };
}

class OfficeWriterTest : public ::testing::Test {
 protected:
  // With store set the entries are left uncompressed, for tests in which deflated output has to be
  // the writer's own doing or in which compression ratios matter. Returns the path of the package
  // in the test's folder.
  std::filesystem::path write_package(const std::string& name, const Entries& entries,
                                      bool store = false) {
    std::filesystem::path p = dir_.path() / name;
    write_test_file(p, make_zip(entries, store));
    return p;
  }
  TempDir dir_;
};

TEST_F(OfficeWriterTest, DocxRoundTripRestoresTheTextAndKeepsOtherEntries) {
  std::filesystem::path src = write_package("合同.docx", docx_entries());
  // The folder named out does not exist yet, so the first export also has to create it.
  std::filesystem::path redacted = dir_.path() / "out" / "合同_已脱敏.docx";
  std::filesystem::path restored = dir_.path() / "out" / "合同_已还原.docx";
  ASSERT_TRUE(write_docx(src, redacted, replacing(kMapping), true).ok());
  ASSERT_TRUE(write_docx(redacted, restored, replacing(reversed(kMapping)), true).ok());

  Result<std::string> original_text = read_docx_text(src);
  Result<std::string> redacted_text = read_docx_text(redacted);
  Result<std::string> restored_text = read_docx_text(restored);
  ASSERT_TRUE(original_text.ok() && redacted_text.ok() && restored_text.ok());
  // The company and the person are found although runs split them, so the transform must see the
  // joined text of a paragraph. A tab element reads as a tab character, the text box becomes a
  // line of its own after its paragraph, the empty paragraph adds no blank line, and the header
  // and the comment follow the body.
  EXPECT_EQ(*redacted_text,
            "甲方：〔企01〕，联系人〔人01〕\n电话 〔号01〕\t〔人01〕\n外\n框内〔人01〕\n"
            "〔企01〕 机密\n请〔人01〕确认");
  EXPECT_EQ(*restored_text, *original_text);

  std::vector<EntryInfo> in = read_zip(src);
  std::vector<EntryInfo> out = read_zip(restored);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(in[i].name);
    EXPECT_EQ(out[i].name, in[i].name);
    // Text parts may differ in bytes, for example by an added xml:space or by text moved between
    // runs. Their text was compared above, so they are skipped here.
    if (is_docx_text_part(in[i].name)) continue;
    if (in[i].name == "docProps/core.xml") {
      // Both exports scrub, and restoring cannot bring back what a scrub emptied. The expected
      // value is therefore the scrubbed part and not the source.
      EXPECT_EQ(out[i].content, kCoreScrubbed);
    } else if (in[i].name == "docProps/app.xml") {
      EXPECT_EQ(out[i].content, kAppScrubbed);
    } else {
      // Everything else has to return byte for byte, including the image and the folder entry. The
      // styles part holds a name as well and must come back equal after both exports.
      EXPECT_EQ(out[i].content, in[i].content);
    }
  }
}

// People's names that the scrub must find beside the usual property parts:
// core properties kept under package/services/..., person fields of custom
// XML, and custom workbook views named after their owner.
TEST_F(OfficeWriterTest, ScrubEmptiesPeopleWhereverThePackageNamesThem) {
  // The core properties lie outside docProps here, so the scrub has to find them through the
  // relationship in _rels/.rels. That relationship gives the target with a leading slash, which
  // the entry name does not have.
  const std::string psmdcp = "package/services/metadata/core-properties/40b8.psmdcp";
  // The element displayName occurs twice, once below a date and once below a person. Just the
  // second may be emptied, so the surrounding element decides and not the name alone.
  const std::string outspace =
      "<outs:outSpaceData xmlns:outs=\"o\"><outs:relatedDate><outs:displayName>Created</outs:displayName>"
      "</outs:relatedDate><outs:relatedPeople><outs:relatedPerson><outs:displayName>Frank</outs:displayName>"
      "<outs:accountName>corp\\frank</outs:accountName></outs:relatedPerson></outs:relatedPeople></outs:outSpaceData>";
  // Person fields occur here with and without a namespace prefix, and the scrub has to match both.
  // The account type, already empty, and the status are not personal and must stay as they are.
  const std::string sharepoint =
      "<p:properties xmlns:p=\"p\" xmlns:pc=\"pc\"><documentManagement><Owner><UserInfo><DisplayName>Frank Li"
      "</DisplayName><AccountId>12</AccountId><AccountType/></UserInfo></Owner><Reviewer><pc:Person><pc:DisplayName>"
      "Ann</pc:DisplayName><pc:AccountId>i:0#.w|ann</pc:AccountId></pc:Person></Reviewer><Status>Draft</Status>"
      "</documentManagement></p:properties>";
  // The folder it was saved in holds its author's name.
  const std::string saved_in =
      "<mc:AlternateContent xmlns:mc=\"m\"><mc:Choice Requires=\"x15\"><x15ac:absPath xmlns:x15ac=\"a\" "
      "url=\"C:\\Users\\Riccardo\\\"/></mc:Choice></mc:AlternateContent>";
  // The workbook names a person in two places, the saved path and the name of a personal view,
  // next to a sheet name that has to survive the scrub.
  const std::string workbook =
      "<workbook>" + saved_in + "<sheets><sheet name=\"Data\" sheetId=\"1\"/></sheets><customWorkbookViews>"
      "<customWorkbookView name=\"Riccardo - Personal View\" guid=\"{F8}\" personalView=\"1\"/>"
      "</customWorkbookViews></workbook>";
  // A shared workbook's revisions name who made each of them.
  const std::string revision_headers =
      "<headers guid=\"{A1}\"><header guid=\"{B2}\" dateTime=\"2024-01-02T10:00:00\" maxSheetId=\"2\" "
      "userName=\"Riccardo Rossi\" r:id=\"rId1\"><sheetIdMap count=\"1\"><sheetId val=\"1\"/></sheetIdMap>"
      "</header></headers>";
  const std::string revision_log =
      "<revisions><rcc rId=\"1\" sId=\"1\"><nc r=\"A1\" t=\"inlineStr\"><is><t>y</t></is></nc></rcc>"
      "<rcmt sheetId=\"1\" cell=\"A1\" guid=\"{C3}\" action=\"add\" alwaysShow=\"1\" author=\"Riccardo\" "
      "userName=\"Riccardo Rossi\"/></revisions>";
  Entries entries = {
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"R1\" Type=\"http://x/package/2006/relationships/metadata/core-properties\" "
       "Target=\"/" + psmdcp + "\"/></Relationships>"},
      {psmdcp, "<cp:coreProperties><dc:creator>Author Name</dc:creator><cp:lastModifiedBy>Author Name"
               "</cp:lastModifiedBy><dcterms:created>2014-04-15T14:26:23Z</dcterms:created></cp:coreProperties>"},
      {"customXml/item1.xml", outspace},
      {"customXml/item2.xml", sharepoint},
      {"xl/workbook.xml", workbook},
      {"xl/sharedStrings.xml", "<sst><si><t>x</t></si></sst>"},
      {"xl/revisions/revisionHeaders.xml", revision_headers},
      {"xl/revisions/revisionLog1.xml", revision_log},
  };
  std::filesystem::path src = write_package("people.xlsx", entries);
  Result<std::vector<MetadataItem>> items = inspect_xlsx_metadata(src);
  ASSERT_TRUE(items.ok()) << items.error();
  // The first three items are checked by their text below: creator, last editor and saved path.
  // The fourth is covered by the count alone.
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].detail, "作者「Author Name」");
  EXPECT_EQ((*items)[1].detail, "最后修改人「Author Name」");
  EXPECT_EQ((*items)[2].detail, "保存路径「C:\\Users\\Riccardo\\」");

  std::filesystem::path dst = dir_.path() / "people-out.xlsx";
  // The empty table changes no text, so each difference between source and output in the checks
  // that follow comes from the scrub.
  ASSERT_TRUE(write_xlsx(src, dst, replacing({}), OfficeExportOptions{.scrub = true, .redacted = true}).ok());
  std::vector<EntryInfo> out = read_zip(dst);
  EXPECT_EQ(entry_content(out, psmdcp),
            "<cp:coreProperties><dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
            "<dcterms:created>2014-04-15T14:26:23Z</dcterms:created></cp:coreProperties>");
  // The label of the date keeps its text, while both fields of the related person are emptied.
  EXPECT_EQ(entry_content(out, "customXml/item1.xml"),
            "<outs:outSpaceData xmlns:outs=\"o\"><outs:relatedDate><outs:displayName>Created</outs:displayName>"
            "</outs:relatedDate><outs:relatedPeople><outs:relatedPerson><outs:displayName></outs:displayName>"
            "<outs:accountName></outs:accountName></outs:relatedPerson></outs:relatedPeople></outs:outSpaceData>");
  EXPECT_EQ(entry_content(out, "customXml/item2.xml"),
            "<p:properties xmlns:p=\"p\" xmlns:pc=\"pc\"><documentManagement><Owner><UserInfo><DisplayName>"
            "</DisplayName><AccountId></AccountId><AccountType/></UserInfo></Owner><Reviewer><pc:Person><pc:DisplayName>"
            "</pc:DisplayName><pc:AccountId></pc:AccountId></pc:Person></Reviewer><Status>Draft</Status>"
            "</documentManagement></p:properties>");
  // The element with the saved path goes completely, leaving an empty choice in its wrapper. The
  // view's name is emptied but the attribute stays, and so do the view's other attributes and the
  // sheet.
  EXPECT_EQ(entry_content(out, "xl/workbook.xml"),
            "<workbook><mc:AlternateContent xmlns:mc=\"m\"><mc:Choice Requires=\"x15\"></mc:Choice>"
            "</mc:AlternateContent><sheets><sheet name=\"Data\" sheetId=\"1\"/></sheets><customWorkbookViews>"
            "<customWorkbookView name=\"\" guid=\"{F8}\" personalView=\"1\"/></customWorkbookViews></workbook>");
  // Builds the expected revision parts by removing names from the source, which proves at the same
  // time that nothing else in them changed. The full name has to go before the first name, or its
  // second half would be left over.
  auto without_names = [](std::string text) {
    for (const char* name : {"Riccardo Rossi", "Riccardo"}) {
      // Searches from the start again after each removal. It ends because each pass takes out one
      // occurrence and inserts nothing.
      for (size_t at; (at = text.find(name)) != std::string::npos;) text.erase(at, std::string(name).size());
    }
    return text;
  };
  EXPECT_EQ(entry_content(out, "xl/revisions/revisionHeaders.xml"), without_names(revision_headers));
  EXPECT_EQ(entry_content(out, "xl/revisions/revisionLog1.xml"), without_names(revision_log));
  // Without the scrub they stay.
  ASSERT_TRUE(write_xlsx(src, dst, replacing({}), false).ok());
  // The second export overwrites the first at the same path, and without the scrub both parts must
  // equal their source exactly.
  EXPECT_EQ(entry_content(read_zip(dst), "customXml/item2.xml"), sharepoint);
  EXPECT_EQ(entry_content(read_zip(dst), "xl/workbook.xml"), workbook);

  // A Word document's attached template keeps its file name only.
  const std::string settings_rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/relationships/attachedTemplate\" "
      "Target=\"file:///C:\\Users\\tallison\\Normal.dotm\" TargetMode=\"External\"/></Relationships>";
  std::filesystem::path doc = write_package("template.docx", {{"word/document.xml", "<w:document/>"},
                                                               {"word/_rels/settings.xml.rels", settings_rels}});
  // The template's path is reported as one item before the export. After it the bare file name
  // counts as nothing to report, which the last check of this test confirms.
  ASSERT_EQ(inspect_docx_metadata(doc)->size(), 1u);
  std::filesystem::path doc_out = dir_.path() / "template-out.docx";
  ASSERT_TRUE(write_docx(doc, doc_out, replacing({}), OfficeExportOptions{.scrub = true, .redacted = true}).ok());
  // The target is cut down to the file name behind the last backslash, and the relationship stays
  // external with its id and type, so it remains complete.
  EXPECT_EQ(entry_content(read_zip(doc_out), "word/_rels/settings.xml.rels"),
            "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/relationships/attachedTemplate\" "
            "Target=\"Normal.dotm\" TargetMode=\"External\"/></Relationships>");
  EXPECT_TRUE(inspect_docx_metadata(doc_out)->empty());
}

TEST_F(OfficeWriterTest, WithoutScrubEveryPlaceIsStillTransformed) {
  std::filesystem::path src = write_package("a.docx", docx_entries());
  std::filesystem::path dst = dir_.path() / "b.docx";
  ASSERT_TRUE(write_docx(src, dst, replacing(kMapping), false).ok());
  std::vector<EntryInfo> out = read_zip(dst);
  // Notes, properties and any other part: text and names go through the
  // transform; nothing is scrubbed.
  const std::string comments = entry_content(out, "word/comments.xml");
  // An author is an attribute and not text, but the transform covers it too when the scrub is off.
  EXPECT_NE(comments.find("w:author=\"〔人01〕\""), std::string::npos) << comments;
  // A text that was changed gains xml:space, so blanks at the ends of the new text are not lost
  // when the document is opened.
  EXPECT_NE(comments.find("<w:t xml:space=\"preserve\">请〔人01〕确认</w:t>"), std::string::npos) << comments;
  EXPECT_NE(entry_content(out, "docProps/core.xml").find("<dc:creator> 〔人01〕 </dc:creator>"), std::string::npos);
  // This name is in no mapping, so with the scrub off nothing may touch it.
  EXPECT_NE(entry_content(out, "docProps/core.xml").find("<cp:lastModifiedBy>李四</cp:lastModifiedBy>"),
            std::string::npos);
  EXPECT_EQ(entry_content(out, "docProps/app.xml"),
            "<Properties><Application>Office</Application><Company>〔企01〕</Company>"
            "<Manager>王五</Manager><Pages>1</Pages></Properties>");
  // The text stands directly in the root element, outside any paragraph, and is transformed all
  // the same.
  EXPECT_EQ(entry_content(out, "word/styles.xml"), "<w:styles>〔人01〕 stays in styles</w:styles>");
  EXPECT_NE(entry_content(out, "word/header1.xml").find("〔企01〕"), std::string::npos);
}

TEST_F(OfficeWriterTest, EveryEntryGetsTheFixedOptions) {
  // The source is stored uncompressed, so a deflated entry in the output shows the writer's choice
  // and not a setting carried over from the source.
  std::filesystem::path src = write_package("stored.docx", docx_entries(), /*store=*/true);
  std::filesystem::path dst = dir_.path() / "out.docx";
  ASSERT_TRUE(write_docx(src, dst, replacing({}), false).ok());
  for (const EntryInfo& e : read_zip(dst)) {
    SCOPED_TRACE(e.name);
    // A trailing slash marks a folder entry. Folders have no content to compress and keep the
    // stored method.
    bool dir = e.name.back() == '/';
    EXPECT_EQ(e.method, dir ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
    // A DOS date packs the years since 1980, the month and the day: 0 for the year, 1 shifted left
    // by 5, plus 1 gives 0x21, which is 1 January 1980. A fixed time stamp means that the moment
    // of the export does not show in the file.
    EXPECT_EQ(e.dos_date, 0x0021);
    EXPECT_EQ(e.dos_time, 0);
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX);
    // The upper 16 bits of the attributes hold the Unix mode: type folder with 0755, or regular
    // file with 0644.
    EXPECT_EQ(e.attributes >> 16, dir ? 040755u : 0100644u);
  }
  // An unchanged transform gives the same text parts, byte for byte.
  EXPECT_EQ(entry_content(read_zip(dst), "word/document.xml"),
            entry_content(read_zip(src), "word/document.xml"));
}

TEST_F(OfficeWriterTest, FailuresLeaveNoFileUnderTheTargetName) {
  Entries bad = docx_entries();
  // The paragraph is never closed before the footer ends, so the failure comes from parsing a part
  // after the package itself has opened without trouble.
  bad.push_back({"word/footer1.xml", "<w:ftr><w:p></w:ftr>"});
  std::filesystem::path src = write_package("bad.docx", bad);
  std::filesystem::path dst = dir_.path() / "out.docx";
  // A file is already in place under the target name, so the test can tell an untouched target
  // from one that was replaced or removed.
  write_test_file(dst, "previous export");
  Status s = write_docx(src, dst, replacing(kMapping), false);
  ASSERT_FALSE(s.ok());
  // Compares the start of the message alone, since the parser adds further detail behind it.
  EXPECT_EQ(s.error().rfind("解析 DOCX XML 失败: mismatched end tag", 0), 0u) << s.error();
  EXPECT_EQ(tr::testing::read_test_file(dst), "previous export");
  // No temporary file is left beside it either.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file();
  // The two are the source and the earlier export.
  EXPECT_EQ(files, 2u);

  // One failure for each stage: a source that does not exist, a part that is not UTF-8, a folder
  // that cannot be created because a file has its parent's name, a target name of 300 characters,
  // longer than common file systems allow, and a target that is itself a folder.
  struct Case {
    std::filesystem::path src;
    std::filesystem::path dst;
    std::string error_prefix;
  } cases[] = {
      {dir_.path() / "missing.docx", dst, "打开源 DOCX 失败: 文件不存在"},
      {write_package("x.docx", {{"word/document.xml", "\xff"}}), dst,
       "读取 word/document.xml 失败: invalid UTF-8"},
      {src, dir_.path() / "bad.docx" / "sub" / "out.docx", "创建输出目录失败: "},
      {write_package("y.docx", docx_entries()), dir_.path() / std::string(300, 'n'),
       "创建目标 DOCX 失败: "},
      {write_package("z.docx", docx_entries()), dir_.path(), "创建目标 DOCX 失败: 这是一个文件夹，不是文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_prefix);
    Status st = write_docx(c.src, c.dst, replacing(kMapping), true);
    ASSERT_FALSE(st.ok());
    // Cuts the message to the length of the expected start, because the reason from the system may
    // follow it.
    EXPECT_EQ(st.error().substr(0, c.error_prefix.size()), c.error_prefix) << st.error();
  }
}

TEST_F(OfficeWriterTest, NonUtf8CopiedEntryIsCarriedOverUnchanged) {
  Entries e = docx_entries();
  // Custom XML is normally rewritten, but these bytes are not valid UTF-8. An export without the
  // redaction check carries such a part over instead of failing.
  e.push_back({"customXml/item1.xml", "\xff\xfe<a/>"});
  std::filesystem::path src = write_package("c.docx", e);
  // Two folder levels are missing, and the export has to create both.
  std::filesystem::path dst = dir_.path() / "sub" / "dir" / "c.docx";  // folder created
  ASSERT_TRUE(write_docx(src, dst, replacing(kMapping), true).ok());
  EXPECT_EQ(entry_content(read_zip(dst), "customXml/item1.xml"), "\xff\xfe<a/>");
}

TEST_F(OfficeWriterTest, XlsxRoundTrip) {
  // The name is split over two runs of a rich string, so matching has to work on the joined text.
  // The third string is a single blank that must survive with its xml:space.
  const std::string shared =
      "<?xml version=\"1.0\"?>\n<sst count=\"3\"><si><t>岑昕科技有限公司</t></si>"
      "<si><r><rPr><b/></rPr><t>联系人张</t></r><r><t>三</t></r></si><si><t xml:space=\"preserve\"> </t></si></sst>";
  // Covers the three kinds of cell: an index into the shared strings, an inline string, and a
  // formula with its stored result.
  const std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>张三 13800138000</t></is></c>"
      "<c r=\"C1\"><f>SUM(1,2)</f><v>3</v></c></row></sheetData></worksheet>";
  const std::string comments =
      "<comments><authors><author>张三</author></authors><commentList><comment ref=\"A1\">"
      "<text><r><t>张三批注</t></r></text></comment></commentList></comments>";
  Entries entries = {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\"/></sheets></workbook>"},
                     {"xl/sharedStrings.xml", shared},
                     {"xl/worksheets/sheet1.xml", sheet},
                     {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>"},
                     {"xl/comments1.xml", comments},
                     {"docProps/core.xml", kCore}};
  std::filesystem::path src = write_package("表.xlsx", entries);
  std::filesystem::path redacted = dir_.path() / "r.xlsx";
  std::filesystem::path restored = dir_.path() / "s.xlsx";
  // The second export reads what the first one wrote, so the test also shows that a written
  // workbook can be loaded again.
  ASSERT_TRUE(write_xlsx(src, redacted, replacing(kMapping), true).ok());
  ASSERT_TRUE(write_xlsx(redacted, restored, replacing(reversed(kMapping)), true).ok());

  // The string that is a single blank gives no line, the formula's result 3 is listed as a value,
  // and the comment's text comes last. The comment's author is not part of the text.
  EXPECT_EQ(*read_xlsx_shared_strings(redacted), "〔企01〕\n联系人〔人01〕\n〔人01〕 〔号01〕\n3\n〔人01〕批注");
  EXPECT_EQ(*read_xlsx_shared_strings(restored), *read_xlsx_shared_strings(src));
  std::vector<EntryInfo> out_r = read_zip(redacted);
  // Scrubbed: the author list is emptied; the text is transformed.
  EXPECT_EQ(entry_content(out_r, "xl/comments1.xml"),
            "<comments><authors><author></author></authors><commentList><comment ref=\"A1\">"
            "<text><r><t xml:space=\"preserve\">〔人01〕批注</t></r></text></comment></commentList></comments>");
  std::vector<EntryInfo> in = read_zip(src);
  std::vector<EntryInfo> out = read_zip(restored);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(in[i].name);
    EXPECT_EQ(out[i].name, in[i].name);
    // These parts are compared through their text above. The comments could not match byte for
    // byte in any case, since the author list was emptied by the scrub.
    if (in[i].name == "xl/sharedStrings.xml" || is_xlsx_sheet_part(in[i].name) ||
        in[i].name == "xl/comments1.xml") {
      continue;
    }
    // The scrubbed properties do not come back, while the workbook part and the relationships
    // equal their source.
    EXPECT_EQ(out[i].content, in[i].name == "docProps/core.xml" ? kCoreScrubbed : in[i].content);
  }
  // The function call holds no original, so the formula and its stored result pass through both
  // exports as written.
  EXPECT_NE(entry_content(out, "xl/worksheets/sheet1.xml").find("<f>SUM(1,2)</f><v>3</v>"),
            std::string::npos);

  // Without scrubbing the comments and the properties are transformed as well.
  std::filesystem::path plain = dir_.path() / "p.xlsx";
  // Here the author is replaced by a token instead of being emptied, which shows that the scrub
  // and not the transform clears the list.
  ASSERT_TRUE(write_xlsx(src, plain, replacing(kMapping), false).ok());
  EXPECT_EQ(entry_content(read_zip(plain), "xl/comments1.xml"),
            "<comments><authors><author>〔人01〕</author></authors><commentList><comment ref=\"A1\">"
            "<text><r><t xml:space=\"preserve\">〔人01〕批注</t></r></text></comment></commentList></comments>");
  EXPECT_NE(entry_content(read_zip(plain), "docProps/core.xml").find("<dc:creator> 〔人01〕 </dc:creator>"),
            std::string::npos);
}

// Every kind of place where Word keeps text beside the body, each holding an
// original; the redacted export must leave none of them.
TEST_F(OfficeWriterTest, RedactedDocxLeavesNoOriginalInAnyPlace) {
  // Each original is put where a plain text search of the paragraphs would miss it: in attributes,
  // in field codes, or split over two runs. The author of the deletion is in no mapping and so
  // tests the scrub.
  const std::string body =
      // A hyperlink whose tooltip and target hold the address.
      "<w:p><w:hyperlink r:id=\"rId9\" w:tooltip=\"写信给张三\"><w:r><w:t>联系</w:t></w:r></w:hyperlink></w:p>"
      // A field code split over runs, and deleted text of a tracked change.
      "<w:p><w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:zhang@cenxin.cn\" \\o \"张</w:instrText>"
      "</w:r><w:r><w:instrText>三\"</w:instrText></w:r><w:del w:author=\"李四\"><w:r><w:delText>张</w:delText>"
      "</w:r><w:r><w:delText>三</w:delText></w:r></w:del></w:p>"
      // Alt text of a picture, a content control's tag and alias.
      "<w:p><w:r><w:drawing><wp:docPr id=\"1\" name=\"图片 1\" descr=\"张三的照片\" title=\"岑昕科技有限公司\"/>"
      "</w:drawing></w:r><w:sdt><w:sdtPr><w:alias w:val=\"张三\"/><w:tag w:val=\"13800138000\"/></w:sdtPr>"
      "<w:sdtContent><w:r><w:t>正文</w:t></w:r></w:sdtContent></w:sdt></w:p>";
  // Besides the text parts, the package has a preview picture referred to from two other parts,
  // core properties outside their usual folder, custom XML, document variables and a glossary.
  // Some hold mapped originals, others people's names that no mapping contains.
  Entries entries = {
      {"[Content_Types].xml",
       "<Types><Default Extension=\"xml\"/><Override PartName=\"/docProps/thumbnail.jpeg\" ContentType=\"image/jpeg\"/>"
       "<Override PartName=\"/props/core.xml\" ContentType=\"c\"/></Types>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/officeDocument\" Target=\"word/document.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://x/package/2006/relationships/metadata/thumbnail\" "
       "Target=\"docProps/thumbnail.jpeg\"/><Relationship Id=\"rId3\" "
       "Type=\"http://x/package/2006/relationships/metadata/core-properties\" Target=\"/props/core.xml\"/>"
       "</Relationships>"},
      {"word/document.xml", word_document(body)},
      {"word/_rels/document.xml.rels",
       "<Relationships><Relationship Id=\"rId9\" Type=\"http://x/hyperlink\" Target=\"mailto:zhang@cenxin.cn\" "
       "TargetMode=\"External\"/><Relationship Id=\"rId5\" Type=\"http://x/image\" Target=\"media/张三.png\"/>"
       "</Relationships>"},
      {"word/settings.xml", "<w:settings><w:docVars><w:docVar w:name=\"客户\" w:val=\"张三\"/></w:docVars></w:settings>"},
      {"word/people.xml", "<w15:people><w15:person w15:author=\"王五\"><w15:presenceInfo w15:providerId=\"None\" "
                          "w15:userId=\"王五\"/></w15:person></w15:people>"},
      {"word/glossary/document.xml", word_document(word_paragraph({"张三模板"}))},
      {"customXml/item1.xml", "<data><client>岑昕科技有限公司</client></data>"},
      {"docProps/custom.xml", "<Properties><property name=\"客户\"><vt:lpwstr>赵六</vt:lpwstr></property></Properties>"},
      {"docProps/app.xml", "<Properties><TitlesOfParts><vt:lpstr>张三的合同</vt:lpstr></TitlesOfParts></Properties>"},
      {"docProps/thumbnail.jpeg", "\xff\xd8 thumbnail of the first page"},
      {"props/core.xml", "<cp:coreProperties><dc:creator>王五</dc:creator></cp:coreProperties>"},
  };
  std::filesystem::path src = write_package("places.docx", entries);
  // The transform has to remove the mapped originals in both rounds. The scrub decides just about
  // the names that are in no mapping.
  for (bool scrub : {false, true}) {
    SCOPED_TRACE(scrub ? "scrubbed" : "not scrubbed");
    std::filesystem::path dst = dir_.path() / (scrub ? "s.docx" : "n.docx");
    std::vector<std::pair<std::string, std::string>> mapping = kMapping;
    mapping.emplace_back("zhang@cenxin.cn", "〔邮01〕");
    Status s = write_docx(src, dst, replacing(mapping), OfficeExportOptions{.scrub = scrub, .redacted = true});
    ASSERT_TRUE(s.ok()) << s.error();
    std::vector<EntryInfo> out = read_zip(dst);
    for (const EntryInfo& e : out) {
      SCOPED_TRACE(e.name);
      std::string content = e.content;
      // An internal target may keep the name, because it has to match an entry of the package, so
      // it is taken out before the search. The 16 bytes are 6 for the folder, 6 for the two
      // characters and 4 for the extension. Erase throws if the target is missing.
      if (e.name == "word/_rels/document.xml.rels") content.erase(content.find("media/张三.png"), 16);
      for (const auto& [original, token] : mapping) EXPECT_EQ(content.find(original), std::string::npos);
      // The preview shows the first page as a picture, which no transform can rewrite, so a
      // redacted export drops it even without the scrub.
      EXPECT_NE(e.name, "docProps/thumbnail.jpeg");
      // The references have to go with the picture: neither the content types nor the package
      // relationships may still mention it, or the package would point to an entry that is not
      // there.
      EXPECT_EQ(e.content.find("thumbnail"), std::string::npos);
    }
    // Internal targets are part names and stay as they are.
    EXPECT_NE(entry_content(out, "word/_rels/document.xml.rels").find("media/张三.png"), std::string::npos)
        << "internal targets are kept";
    const std::string people = entry_content(out, "word/people.xml");
    const std::string core = entry_content(out, "props/core.xml");
    const std::string custom = entry_content(out, "docProps/custom.xml");
    const std::string document = entry_content(out, "word/document.xml");
    // Each of these four lines compares two truths: the name is gone exactly when the scrub ran.
    // That also checks that the export without it leaves unmapped names alone.
    EXPECT_EQ(people.find("王五") == std::string::npos, scrub) << people;
    EXPECT_EQ(core.find("王五") == std::string::npos, scrub) << core;
    EXPECT_EQ(custom.find("赵六") == std::string::npos, scrub) << custom;
    EXPECT_EQ(document.find("李四") == std::string::npos, scrub) << document;
  }
}

TEST_F(OfficeWriterTest, RedactedExportFailsNamingAPartThatStillHoldsAnOriginal) {
  // Text in a CDATA section is not rewritten, so the final check finds it.
  Entries entries = docx_entries();
  entries.push_back({"word/footer1.xml", "<w:ftr><w:p><w:r><w:t><![CDATA[张三]]></w:t></w:r></w:p></w:ftr>"});
  std::filesystem::path src = write_package("cdata.docx", entries);
  std::filesystem::path dst = dir_.path() / "out.docx";
  // The options list no originals, so this failure does not depend on such a list being passed.
  Status s = write_docx(src, dst, replacing(kMapping), OfficeExportOptions{.scrub = true, .redacted = true});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "脱敏校验失败：「张三」仍在 页脚（word/footer1.xml）");
  // The check has to come before the file takes its final name, since the refused export leaves
  // nothing there.
  EXPECT_FALSE(std::filesystem::exists(dst));
  // A restored export is not checked.
  EXPECT_TRUE(write_docx(src, dst, replacing(kMapping), true).ok());
}

TEST_F(OfficeWriterTest, RedactedExportChecksEveryValueTheRewriteChanged) {
  // The rewrite remembers the texts its transform leaves unchanged; what it
  // changed is still checked, and a replacement that brings an original back
  // (here in one paragraph of many alike) fails the export.
  Entries entries = docx_entries();
  // Replaces the whole body, since the usual one contains the character under test in another
  // place. Twenty paragraphs are alike and need no change, so the one that does is easily lost if
  // repeated texts are skipped carelessly.
  std::string body = "<w:document><w:body>";
  for (int i = 0; i < 20; ++i) body += "<w:p w:rsidR=\"00A1\"><w:r><w:t>会议纪要</w:t></w:r></w:p>";
  body += "<w:p w:rsidR=\"00A1\"><w:r><w:t>联系人甲</w:t></w:r></w:p></w:body></w:document>";
  for (auto& e : entries) {
    if (e.first == "word/document.xml") e.second = body;
  }
  std::filesystem::path src = write_package("many.docx", entries);
  std::filesystem::path dst = dir_.path() / "out.docx";
  // The replacement doubles the character, so the changed paragraph still contains it. The
  // transform reports no error itself, which leaves the final check as the one step that can
  // refuse this.
  Status s = write_docx(src, dst, replacing({{"甲", "甲甲"}}), OfficeExportOptions{.scrub = true, .redacted = true});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "脱敏校验失败：「甲」仍在 正文（word/document.xml）");
  EXPECT_FALSE(std::filesystem::exists(dst));
  // With an ordinary token the same package exports, so the failure above came from the
  // replacement and not from the repeated paragraphs.
  EXPECT_TRUE(
      write_docx(src, dst, replacing({{"甲", "〔人01〕"}}), OfficeExportOptions{.scrub = true, .redacted = true}).ok());
}

TEST_F(OfficeWriterTest, TermsThatAreAlsoMarkupValuesChangeOnlyText) {
  // Words that Word and VML also use as values: a style type, a style id,
  // a latent style's name, an alignment and VML style keywords. Only text
  // and the attributes that hold text (a style's name, shown to the user)
  // change.
  const std::string styles =
      "<w:styles><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
      "<w:pPr><w:jc w:val=\"center\"/></w:pPr></w:style><w:latentStyles><w:lsdException w:name=\"Normal\"/>"
      "</w:latentStyles></w:styles>";
  // The style reference, the alignment and the shape's style all equal or contain terms of the
  // mapping. The string ends inside the alt attribute, whose value is the first piece of real
  // text.
  const std::string body_head =
      "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"center\"/></w:pPr><w:r><w:pict>"
      "<v:shape id=\"s1\" type=\"#rect\" style=\"position:absolute;mso-position-vertical:center\" alt=\"";
  // Closes the alt attribute and ends with an opened text element, so the body's text can be added
  // directly behind it.
  const std::string body_tail = "\"><v:textbox style=\"mso-fit-shape-to-text:t\"/></v:shape></w:pict></w:r><w:r><w:t>";
  const std::string document = word_document(body_head + "Normal paragraph at center" + body_tail +
                                             "A paragraph in Normal style, center, absolute</w:t></w:r></w:p>");
  // The last five characters of the tail are the opening text tag. They are cut off and written
  // again with xml:space, because the text that follows is changed. The head is reused as it is:
  // no value in it may change.
  const std::string expected = word_document(
      body_head + "〔词02〕 〔词01〕 at 〔词03〕" + body_tail.substr(0, body_tail.size() - 5) +
      "<w:t xml:space=\"preserve\">A 〔词01〕 in 〔词02〕 style, 〔词03〕, 〔词04〕</w:t></w:r></w:p>");
  Entries entries = {{"word/document.xml", document}, {"word/styles.xml", styles},
                     {"word/glossary/styles.xml", styles}};
  std::filesystem::path src = write_package("markup.docx", entries);
  std::filesystem::path dst = dir_.path() / "markup-out.docx";
  const SegmentTransform mapping =
      replacing({{"paragraph", "〔词01〕"}, {"Normal", "〔词02〕"}, {"center", "〔词03〕"}, {"absolute", "〔词04〕"}});
  // The export has to pass the final check although the terms still stand in markup. A check that
  // counted those values would make common words impossible to redact.
  Status s = write_docx(src, dst, mapping, OfficeExportOptions{.scrub = true, .redacted = true});
  ASSERT_TRUE(s.ok()) << s.error();
  std::vector<EntryInfo> out = read_zip(dst);
  std::string renamed = styles;
  const std::string name = "<w:name w:val=\"Normal\"/>";
  // Replaces one element in the expected styles. The style's id, its type and the latent style of
  // the same name have to stay, since references elsewhere use those values.
  renamed.replace(renamed.find(name), name.size(), "<w:name w:val=\"〔词02〕\"/>");
  EXPECT_EQ(entry_content(out, "word/styles.xml"), renamed);
  EXPECT_EQ(entry_content(out, "word/glossary/styles.xml"), renamed);
  EXPECT_EQ(entry_content(out, "word/document.xml"), expected);
}

// The root of a worksheet without namespaces once a cell of it was turned
// into text: the marks' namespace, declared ignorable.
constexpr std::string_view kMarkedRoot =
    "<worksheet xmlns:trc=\"urn:tredaction:xlsx:converted-cell\" "
    "xmlns:trcmc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" trcmc:Ignorable=\"trc\">";
TEST_F(OfficeWriterTest, StyleNamesAreRewrittenAndOriginalsLeftInMarkupFailTheExport) {
  const SegmentTransform mapping = replacing({{"北辰科技", "〔企01〕"}});
  // The originals are listed because the second half of the test looks for them in markup that the
  // transform does not see.
  const OfficeExportOptions options{.redacted = true, .originals = {"北辰科技"}};
  // The Word package with `part` holding `content`.
  auto with_part = [](const std::string& part, const std::string& content) {
    // Starts from the usual package and swaps the content of the part if it is there already.
    // Adding it a second time would make a repeated name, of which just one entry is used.
    Entries entries = docx_entries();
    bool replaced = false;
    for (auto& e : entries) {
      if (e.first == part) e.second = content, replaced = true;
    }
    if (!replaced) entries.push_back({part, content});
    return entries;
  };
  // The names a style is shown by are text.
  const Entries docx = with_part("word/styles.xml",
                  "<w:styles><w:style w:type=\"paragraph\" w:styleId=\"a5\"><w:name w:val=\"北辰科技标题\"/>"
                  "<w:aliases w:val=\"北辰科技,BC\"/><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style></w:styles>");
  std::filesystem::path dst = dir_.path() / "styles-out.docx";
  Status s = write_docx(write_package("styles.docx", docx), dst, mapping, options);
  ASSERT_TRUE(s.ok()) << s.error();
  // Both names shown to the user change, including the first of two aliases in a comma-separated
  // list. The style's id and type remain.
  EXPECT_EQ(entry_content(read_zip(dst), "word/styles.xml"),
            "<w:styles><w:style w:type=\"paragraph\" w:styleId=\"a5\"><w:name w:val=\"〔企01〕标题\"/>"
            "<w:aliases w:val=\"〔企01〕,BC\"/><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style></w:styles>");
  const Entries xlsx = {{"xl/styles.xml", "<styleSheet><cellStyles count=\"1\"><cellStyle name=\"北辰科技样式\" "
                                          "xfId=\"0\"/></cellStyles></styleSheet>"}};
  dst = dir_.path() / "styles-out.xlsx";
  s = write_xlsx(write_package("styles.xlsx", xlsx), dst, mapping, options);
  ASSERT_TRUE(s.ok()) << s.error();
  // A cell style's name is an attribute in a workbook, and it is treated as text just like a
  // style's name in a document.
  EXPECT_NE(entry_content(read_zip(dst), "xl/styles.xml").find("name=\"〔企01〕样式\""), std::string::npos);

  // An original in markup that no rewrite changes fails the export.
  struct Case {
    // The part the content is put into. The error has to name both this part and the kind of
    // place.
    std::string part;
    std::string content;
    std::string error;
  } cases[] = {
      {"word/document.xml",
       word_document("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"北辰科技简介\"/><w:bookmarkEnd w:id=\"0\"/></w:p>"),
       "脱敏校验失败：「北辰科技」仍在 书签（word/document.xml）"},
      {"word/document.xml", word_document("<w:p><w:hyperlink w:anchor=\"_北辰科技\"/></w:p>"),
       "脱敏校验失败：「北辰科技」仍在 书签（word/document.xml）"},
      {"word/styles.xml", "<w:styles><w:style w:styleId=\"北辰科技标题\"><w:name w:val=\"北辰科技标题\"/></w:style></w:styles>",
       "脱敏校验失败：「北辰科技」仍在 样式名称（word/styles.xml）"},
  };
  // The bookmark, the link to an anchor and the style id are tied to references elsewhere, so the
  // export refuses them instead of renaming them. In the style case the visible name is rewritten,
  // which leaves the id as the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    dst = dir_.path() / "markup-out.docx";
    s = write_docx(write_package("markup.docx", with_part(c.part, c.content)), dst, mapping, options);
    EXPECT_EQ(s.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(dst));
  }
}

TEST_F(OfficeWriterTest, NumberCellsWhoseValueIsReplacedBecomeText) {
  // Six cells in which digits mean different things: a plain number, a formula with a stored
  // number, a formula without an original, a shared string index, a formula giving text, and a
  // number outside the mapping. The page header holds a name between layout codes.
  const std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"2\"><v>13800138000</v></c>"
      "<c r=\"B1\"><f>A1</f><v>13800138000</v></c><c r=\"C1\"><f>SUM(1,2)</f><v>3</v></c>"
      "<c r=\"D1\" t=\"s\"><v>0</v></c><c r=\"E1\" t=\"str\"><f>\"张三\"</f><v>张三</v></c>"
      "<c r=\"F1\" t=\"n\"><v>42</v></c></row></sheetData>"
      "<headerFooter><oddHeader>&amp;L张三&amp;R机密</oddHeader></headerFooter></worksheet>";
  Entries entries = {{"xl/worksheets/sheet1.xml", sheet},
                     {"xl/sharedStrings.xml", "<sst><si><t>13800138000</t></si></sst>"}};
  std::filesystem::path src = write_package("n.xlsx", entries);
  std::filesystem::path redacted = dir_.path() / "r.xlsx";
  std::filesystem::path restored = dir_.path() / "s.xlsx";
  ASSERT_TRUE(write_xlsx(src, redacted, replacing(kMapping), OfficeExportOptions{.redacted = true}).ok());
  // A cell with a plain value becomes an inline string and keeps its style. One with a formula
  // keeps both formula and value and is just typed as a string. The shared index 0 is untouched,
  // and quotes in a formula that was rewritten come out as entities.
  EXPECT_EQ(entry_content(read_zip(redacted), "xl/worksheets/sheet1.xml"),
            std::string(kMarkedRoot) +
                "<sheetData><row r=\"1\"><c r=\"A1\" s=\"2\" t=\"inlineStr\" trc:fromNumber=\"1\"><is><t "
                "xml:space=\"preserve\">〔号01〕</t></is></c><c r=\"B1\" t=\"str\" trc:fromNumber=\"1\"><f>A1</f>"
                "<v>〔号01〕</v></c><c r=\"C1\"><f>SUM(1,2)</f><v>3</v></c>"
            "<c r=\"D1\" t=\"s\"><v>0</v></c><c r=\"E1\" t=\"str\"><f>&quot;〔人01〕&quot;</f><v>〔人01〕</v></c>"
            "<c r=\"F1\" t=\"n\"><v>42</v></c></row></sheetData>"
            "<headerFooter><oddHeader>&amp;L〔人01〕&amp;R机密</oddHeader></headerFooter></worksheet>");
  // Restored, the number comes back as text of the inline string, unless
  // the export restores numbers (as a restored export does).
  ASSERT_TRUE(write_xlsx(redacted, restored, replacing(reversed(kMapping)), true).ok());
  // A plain restore brings back the digits but leaves the cell as text, with its mark, so a later
  // export can still turn it into a number.
  EXPECT_NE(entry_content(read_zip(restored), "xl/worksheets/sheet1.xml")
                .find("<c r=\"A1\" s=\"2\" t=\"inlineStr\" trc:fromNumber=\"1\"><is><t xml:space=\"preserve\">"
                      "13800138000</t></is></c>"),
            std::string::npos);
  // Here the marked cells become numbers again, and the namespace declarations added to the root
  // disappear with the marks.
  ASSERT_TRUE(write_xlsx(redacted, restored, replacing(reversed(kMapping)),
                         OfficeExportOptions{.scrub = true, .scrub_properties_only = true, .restore_numbers = true})
                  .ok());
  std::string expected = sheet;
  // The restored formula spells its quotes as entities, which is the one difference from the
  // source. The 15 bytes are 3 and 4 for the tags, 2 for the quotes and 6 for the name.
  expected.replace(expected.find("<f>\"张三\"</f>"), 15, "<f>&quot;张三&quot;</f>");
  EXPECT_EQ(entry_content(read_zip(restored), "xl/worksheets/sheet1.xml"), expected);
}

TEST_F(OfficeWriterTest, NumbersAreSeenInTheirShortestFormAndRestoredAsNumbers) {
  // The transform sees "0.14", and a number it leaves alone keeps its stored
  // form; text that merely looks like a number stays text.
  const std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>0.14000000000000001</v></c>"
      "<c r=\"B1\"><v>0.27000000000000002</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>0.5</t></is></c>"
      "<c r=\"D1\" t=\"inlineStr\"><is><t>电话13800138000</t></is></c></row></sheetData></worksheet>";
  std::filesystem::path src = write_package("numbers.xlsx", {{"xl/worksheets/sheet1.xml", sheet}});
  // Filled through a reference in the transform below, so it has to outlive the export.
  std::vector<std::string> seen;
  const SegmentTransform mapping = [&seen](std::string_view in) {
    seen.emplace_back(in);
    // Matches the short form, which the transform would never be given if the export passed on the
    // stored digits 0.27000000000000002.
    return in == "0.27" ? std::string("〔金01〕") : replacing(kMapping)(in);
  };
  std::filesystem::path redacted = dir_.path() / "numbers-r.xlsx";
  ASSERT_TRUE(write_xlsx(src, redacted, mapping, OfficeExportOptions{.redacted = true}).ok());
  // The rewrite's calls; the final check follows.
  ASSERT_GE(seen.size(), 4u);
  // Looks at the first four calls alone, because the final check calls the transform again. The
  // numbers and texts arrive in the order of the cells.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"0.14", "0.27", "0.5", "电话13800138000"}));
  // The first number was shown to the transform as 0.14 but not changed, so its stored digits
  // stay. The second is replaced and becomes a marked inline string.
  EXPECT_EQ(entry_content(read_zip(redacted), "xl/worksheets/sheet1.xml"),
            std::string(kMarkedRoot) +
                "<sheetData><row r=\"1\"><c r=\"A1\"><v>0.14000000000000001</v></c>"
                "<c r=\"B1\" t=\"inlineStr\" trc:fromNumber=\"1\"><is><t xml:space=\"preserve\">〔金01〕</t></is></c>"
            "<c r=\"C1\" t=\"inlineStr\"><is><t>0.5</t></is></c><c r=\"D1\" t=\"inlineStr\"><is>"
            "<t xml:space=\"preserve\">电话〔号01〕</t></is></c></row></sheetData></worksheet>");
  std::filesystem::path restored = dir_.path() / "numbers-s.xlsx";
  // The restoring table gives the short form back, and that is what the cell then holds: 0.27 in
  // place of the longer digits, which stand for the same floating-point value. The text 0.5 has no
  // mark and stays text.
  ASSERT_TRUE(write_xlsx(redacted, restored, replacing({{"〔金01〕", "0.27"}, {"〔号01〕", "13800138000"}}),
                         OfficeExportOptions{.scrub = true, .scrub_properties_only = true, .restore_numbers = true})
                  .ok());
  EXPECT_EQ(entry_content(read_zip(restored), "xl/worksheets/sheet1.xml"),
            "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>0.14000000000000001</v></c><c r=\"B1\"><v>0.27</v></c>"
            "<c r=\"C1\" t=\"inlineStr\"><is><t>0.5</t></is></c><c r=\"D1\" t=\"inlineStr\"><is>"
            "<t xml:space=\"preserve\">电话13800138000</t></is></c></row></sheetData></worksheet>");
}

// Digits stored as text (inline and shared strings) stay text, and numbers
// the redaction turned into text come back as numbers: the restored
// workbook equals its source, markup included, whatever namespaces and
// ignorable prefixes its root already declares.
TEST_F(OfficeWriterTest, RestoredWorkbookKeepsEveryCellsType) {
  // The same digits occur as text and as a number, A1 against C1 and D1 against F1, so after the
  // redaction just the mark can tell them apart. E1 adds a formula with a number, and G1 is short
  // text that no mapping touches.
  const std::string cells =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>13812345678</t></is></c>"
      "<c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\" s=\"1\"><v>13812345678</v></c>"
      "<c r=\"D1\" t=\"inlineStr\"><is><t>6222021234567894</t></is></c><c r=\"E1\"><f>C1</f><v>13812345678</v></c>"
      "<c r=\"F1\"><v>6222021234567894</v></c><c r=\"G1\" t=\"inlineStr\"><is><t>42</t></is></c></row></sheetData>";
  // Holds the string that B1 refers to by its index, so a shared string of digits is tested along
  // with the inline ones.
  const std::string sst = "<sst><si><t>6222021234567894</t></si></sst>";
  const char* mc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  const struct {
    const char* name;
    // The opening tag of the sheet. The four variants matter because marking a cell means adding
    // declarations to this tag, and restoring has to remove exactly those and nothing the source
    // had.
    std::string root;
  } roots[] = {
      {"no namespaces", "<worksheet>"},
      {"ignorable list", std::string("<worksheet xmlns=\"urn:s\" ") + mc + " mc:Ignorable=\"x14ac xr\" xmlns:x14ac=\"urn:a\">"},
      {"markup compatibility without a list", std::string("<worksheet ") + mc + ">"},
      {"our prefix taken", "<worksheet xmlns:trc='urn:other'>"},
  };
  // Both tables have two pairs and mirror each other. The long card number does not contain the
  // phone number, so their order does not matter.
  const SegmentTransform redact = replacing({{"13812345678", "〔号01〕"}, {"6222021234567894", "〔卡01〕"}});
  const SegmentTransform restore = replacing({{"〔号01〕", "13812345678"}, {"〔卡01〕", "6222021234567894"}});
  for (const auto& r : roots) {
    SCOPED_TRACE(r.name);
    const std::string sheet = r.root + cells + "</worksheet>";
    std::filesystem::path src =
        write_package("types.xlsx", {{"xl/worksheets/sheet1.xml", sheet}, {"xl/sharedStrings.xml", sst}});
    std::filesystem::path redacted = dir_.path() / "types-r.xlsx";
    std::filesystem::path restored = dir_.path() / "types-s.xlsx";
    ASSERT_TRUE(write_xlsx(src, redacted, redact, OfficeExportOptions{.redacted = true}).ok());
    const std::string redacted_sheet = entry_content(read_zip(redacted), "xl/worksheets/sheet1.xml");
    // Only the number cells carry the mark.
    for (const char* cell : {"A1", "B1", "C1", "D1", "E1", "F1", "G1"}) {
      const size_t at = redacted_sheet.find(std::string("<c r=\"") + cell + "\"");
      ASSERT_NE(at, std::string::npos);
      // Looks within the cell's opening tag alone, up to its closing bracket, so a mark on a later
      // cell is not taken for this one. The prefix is left out of the search, because it has to
      // differ when the root already uses the usual one.
      const bool marked =
          redacted_sheet.substr(at, redacted_sheet.find('>', at) - at).find(":fromNumber=\"1\"") != std::string::npos;
      // C1, E1 and F1 held numbers. The other four were text before the redaction and must not be
      // marked, or restoring would turn them into numbers.
      EXPECT_EQ(marked, cell[0] == 'C' || cell[0] == 'E' || cell[0] == 'F') << cell;
    }
    ASSERT_TRUE(write_xlsx(redacted, restored, restore,
                           OfficeExportOptions{.scrub = true, .scrub_properties_only = true, .restore_numbers = true})
                    .ok());
    // A text the export rewrote keeps its spaces (xml:space), as in any export.
    auto without_space = [](std::string text) {
      // The source contains no such attribute, so removing every occurrence from the restored part
      // cannot hide a difference in it.
      const std::string attribute = " xml:space=\"preserve\"";
      for (size_t at; (at = text.find(attribute)) != std::string::npos;) text.erase(at, attribute.size());
      return text;
    };
    const std::vector<EntryInfo> back = read_zip(restored);
    // The whole sheet is compared, root tag included, so declarations left behind by the marks
    // would fail this check.
    EXPECT_EQ(without_space(entry_content(back, "xl/worksheets/sheet1.xml")), sheet);
    EXPECT_EQ(without_space(entry_content(back, "xl/sharedStrings.xml")), sst);
    // A marked cell whose text does not come back as a number stays text,
    // without its mark.
    ASSERT_TRUE(write_xlsx(redacted, restored, replacing({}),
                           OfficeExportOptions{.scrub = true, .scrub_properties_only = true, .restore_numbers = true})
                    .ok());
    // This export ran with an empty table, so the tokens stay in place and the marked cells hold
    // text that is no number.
    const std::string kept = entry_content(read_zip(restored), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(kept.find("fromNumber"), std::string::npos);
    EXPECT_NE(kept.find("<c r=\"C1\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">〔号01〕</t></is></c>"),
              std::string::npos);
    // The root has to be back in its original form even though no number was restored, since no
    // cell uses the marks any longer.
    EXPECT_EQ(kept.substr(0, r.root.size()), r.root);
  }
}

TEST_F(OfficeWriterTest, PartsThatCannotBeReadWholeAreNotExported) {
  // The first part ends in the middle of its second paragraph, the second refers to a surrogate,
  // which is no character, and the third ends before its list is closed. In each case the text
  // before the fault could be read, but exporting just that would lose content unnoticed.
  struct Case {
    const char* name;
    const char* content;
    const char* error;
  } cases[] = {
      {"word/footer1.xml", "<w:ftr><w:p><w:r><w:t>张三</w:t></w:r></w:p><w:p><w:r><w:t>李",
       "解析 DOCX XML 失败: unexpected end of input inside <w:t>"},
      {"word/footer1.xml", "<w:ftr><w:p><w:r><w:t>张三&#xD800;</w:t></w:r></w:p></w:ftr>",
       "XML 解码失败: invalid character reference &#xD800;"},
      {"word/settings.xml", "<w:settings><w:docVars><w:docVar w:val=\"张三\"/>",
       "解析 word/settings.xml 失败: unexpected end of input inside <w:docVars>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Entries entries = docx_entries();
    entries.push_back({c.name, c.content});
    std::filesystem::path src = write_package("cut.docx", entries);
    // The footers fail with the message for text parts, while the settings part is named in its
    // own message, so both ways of reading a part are covered.
    Status s = write_docx(src, dir_.path() / "out.docx", replacing(kMapping),
                          OfficeExportOptions{.scrub = true, .redacted = true});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
  }
}

// The entries of a package held in memory.
std::vector<EntryInfo> read_zip_bytes(const std::filesystem::path& scratch, const std::string& bytes) {
  // The scratch file is overwritten by each call. That is possible because the returned entries
  // hold their content in memory and no longer need the file.
  write_test_file(scratch, bytes);
  return read_zip(scratch);
}

// Every entry's content of a package and, recursively, of the packages
// embedded in it, as "outer/inner" names.
void flatten_package(const std::filesystem::path& scratch, const std::vector<EntryInfo>& entries,
                     const std::string& prefix, std::map<std::string, std::string>* out) {
  // An entry that is itself a package is recorded under its own name too, so callers that search
  // for text have to skip its compressed bytes.
  for (const EntryInfo& e : entries) {
    (*out)[prefix + e.name] = e.content;
    // ZIP data starts with the letters PK, so the test goes by the content and also finds packages
    // whose extension is unusual or written in capitals.
    if (e.content.rfind("PK", 0) == 0) {
      // The list read here is a temporary that lives until the recursive call returns, so the
      // scratch file can be used again at the next depth. The name of the package becomes part of
      // the prefix: outer/inner.
      flatten_package(scratch, read_zip_bytes(scratch, e.content), prefix + e.name + "/", out);
    }
  }
}

// Writes the low byte of each code unit first, so the letter A becomes 41 00. No byte order mark
// is added; callers that want one put it in front.
std::string utf16le(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST_F(OfficeWriterTest, EmbeddedPackagesAreRewrittenWithTheSameTransform) {
  // A Word document holding a workbook, itself holding a presentation, and
  // a presentation of its own.
  const std::string slide =
      "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>讲者张三</a:t></a:r></a:p></p:txBody></p:sp>"
      "</p:spTree></p:cSld></p:sld>";
  // The same presentation is used at two depths, directly in the document and inside the embedded
  // workbook.
  const std::string pptx = make_zip({{"[Content_Types].xml", "<Types/>"}, {"ppt/slides/slide1.xml", slide}});
  // The extension in capitals checks that embedded packages are recognised whatever the case of
  // their name.
  const std::string xlsx = make_zip({{"[Content_Types].xml", "<Types/>"},
                                     {"xl/sharedStrings.xml", "<sst><si><t>张三 13800138000</t></si></sst>"},
                                     {"xl/embeddings/Deck.PPTX", pptx}});
  // Carries the full core properties, so the test can see that the scrub also reaches into
  // embedded documents.
  const std::string inner_docx = make_zip({{"[Content_Types].xml", "<Types/>"},
                                           {"word/document.xml", word_document(word_paragraph({"附件：张三"}))},
                                           {"docProps/core.xml", kCore},
                                           {"word/embeddings/Microsoft_Excel_Worksheet.xlsx", xlsx}});
  Entries entries = docx_entries();
  entries.push_back({"word/embeddings/Microsoft_Word_Document.docx", inner_docx});
  entries.push_back({"word/embeddings/Slides.pptx", pptx});
  std::filesystem::path src = write_package("outer.docx", entries);
  std::filesystem::path redacted = dir_.path() / "r.docx";
  std::filesystem::path restored = dir_.path() / "s.docx";
  OfficeExportOptions options{.scrub = true, .redacted = true};
  // The listed originals serve the search in parts that are handled as bytes, and have to match
  // the mapping passed beside them.
  for (const auto& [original, token] : kMapping) options.originals.push_back(original);
  Status s = write_docx(src, redacted, replacing(kMapping), options);
  ASSERT_TRUE(s.ok()) << s.error();

  const std::filesystem::path scratch = dir_.path() / "scratch.zip";
  std::map<std::string, std::string> out;
  flatten_package(scratch, read_zip(redacted), "", &out);
  // The path of a part is built from the names of the packages around it, each followed by a
  // slash, in the form that flatten_package produces.
  const std::string inner = "word/embeddings/Microsoft_Word_Document.docx/";
  const std::string book = inner + "word/embeddings/Microsoft_Excel_Worksheet.xlsx/";
  EXPECT_NE(out[inner + "word/document.xml"].find("附件：〔人01〕"), std::string::npos);
  EXPECT_EQ(out[inner + "docProps/core.xml"], kCoreScrubbed);
  EXPECT_NE(out[book + "xl/sharedStrings.xml"].find("〔人01〕 〔号01〕"), std::string::npos);
  // This text lies three packages deep, in the presentation of the workbook of the embedded
  // document.
  EXPECT_NE(out[book + "xl/embeddings/Deck.PPTX/ppt/slides/slide1.xml"].find("讲者〔人01〕"), std::string::npos);
  EXPECT_NE(out["word/embeddings/Slides.pptx/ppt/slides/slide1.xml"].find("讲者〔人01〕"), std::string::npos);
  for (const auto& [name, content] : out) {
    SCOPED_TRACE(name);
    // Compressed data cannot be searched in a useful way, and the contents of these packages are
    // in the map under their own names.
    if (content.rfind("PK", 0) == 0) continue;
    for (const auto& [original, token] : kMapping) EXPECT_EQ(content.find(original), std::string::npos);
  }

  // A restored export gives the embedded text back.
  ASSERT_TRUE(write_docx(redacted, restored, replacing(reversed(kMapping)), false).ok());
  // Without this, entries of the redacted package could remain in the map and answer for ones the
  // restored package no longer has.
  out.clear();
  flatten_package(scratch, read_zip(restored), "", &out);
  EXPECT_NE(out[book + "xl/sharedStrings.xml"].find("张三 13800138000"), std::string::npos);
  EXPECT_NE(out[book + "xl/embeddings/Deck.PPTX/ppt/slides/slide1.xml"].find("讲者张三"), std::string::npos);
}

// A document holding 12 documents, each holding 12, each holding 12: 1,884
// embedded documents in all, though no package holds more than 12. An
// export rewrites at most 1,000 of them, then fails at once.
TEST_F(OfficeWriterTest, EmbeddedDocumentsOfOneExportAreBoundedInAll) {
  // The innermost document, which has no embeddings of its own.
  std::string level = make_zip({{"[Content_Types].xml", "<Types/>"},
                                {"word/document.xml", word_document(word_paragraph({"附件：张三"}))}});
  // Each round wraps twelve copies of the level before it. After three rounds the outer package
  // holds 12, 144 and 1,728 documents at its three depths, which add up to 1,884.
  for (int depth = 0; depth < 3; ++depth) {
    Entries entries = {{"[Content_Types].xml", "<Types/>"},
                       {"word/document.xml", word_document(word_paragraph({"第" + std::to_string(depth) + "层"}))}};
    for (int i = 0; i < 12; ++i) entries.push_back({"word/embeddings/d" + std::to_string(i) + ".docx", level});
    level = make_zip(entries);
  }
  const std::filesystem::path src = dir_.path() / "nested.docx";
  write_test_file(src, level);
  const std::filesystem::path target = dir_.path() / "out.docx";
  // The limit applies to a redacted export and to one with default options alike, since both
  // rewrite embedded documents.
  const struct {
    const char* name;
    OfficeExportOptions options;
  } cases[] = {{"redacted", {.scrub = true, .redacted = true}}, {"restored", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = write_docx(src, target, replacing(kMapping), c.options);
    ASSERT_FALSE(s.ok());
    // Compares the start of the message without the number of the document, which depends on the
    // order in which the export walks through them.
    EXPECT_EQ(s.error().rfind("嵌入的文档超过 1000 个，无法导出: word/embeddings/d", 0), 0u) << s.error();
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A Word package whose main part holds `body` and whose embeddings are
// `embedded` (names below word/embeddings/).
std::string docx_with(const std::string& body, const Entries& embedded = {}, bool store = false) {
  // With store set nothing is compressed, so an embedded package has the same size in the file as
  // in memory.
  Entries entries = {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", word_document(body)}};
  for (const auto& [name, bytes] : embedded) entries.push_back({"word/embeddings/" + name, bytes});
  return make_zip(entries, store);
}

// What one export decompresses and searches is bounded in bytes, at every
// depth: a small file holding many documents, or parts a redacted export
// searches as bytes, each compressed very highly is refused before any of
// them is rewritten or searched (the first document here could not even be
// read, and is never reached), also when the budget is passed only below an
// embedded document. A restored export does not search those parts. A
// document of common size with embedded sheets exports under the real
// budget.
TEST_F(OfficeWriterTest, ContentOfOneExportIsBoundedInBytes) {
  // About 1 MiB of paragraphs, deflated to a few KiB.
  std::string paragraphs;
  while (paragraphs.size() < (uint64_t{1} << 20)) paragraphs += word_paragraph({"附件：张三"});
  // Just over 1 MiB when decompressed, which the budgets below are chosen around.
  const std::string big = docx_with(paragraphs);
  const std::string broken = docx_with("<w:p><w:r><w:t>未闭合");
  // The unreadable document comes first. If the export started rewriting before adding up the
  // sizes, its parse error would appear instead of the message about the budget.
  Entries many = {{"d0.docx", broken}};
  for (int i = 1; i < 12; ++i) many.push_back({"d" + std::to_string(i) + ".docx", big});
  const std::string sheet = make_zip({{"[Content_Types].xml", "<Types/>"},
                                      {"xl/sharedStrings.xml", "<sst><si><t>张三 13800138000</t></si></sst>"}});
  // Parts of 1 MiB of zeros, which a redacted export searches as bytes.
  const std::string zeros(size_t{1} << 20, '\0');
  // A small package apart from its binary parts, so the budget is used up almost completely by
  // those.
  Entries binaries = {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", word_document("<w:p/>")}};
  for (int i = 0; i < 6; ++i) binaries.push_back({"word/media/z" + std::to_string(i) + ".bin", zeros});
  const std::string with_binaries = make_zip(binaries);
  const struct {
    const char* name;
    std::string package;
    // With 4 MiB, three embedded documents of a little over 1 MiB fit and d4 is the one that goes
    // past. With 1.5 MiB the second one does. Four binary parts make exactly 4 MiB, so the small
    // XML parts beside them tip the sum at z3.
    uint64_t budget;
    // For binary parts inside an embedded document the message names that document, while an
    // embedded document found too large is named with its whole path.
    std::string error;           // of a redacted export; empty: exported
    std::string restored_error;  // of a restored one
  } cases[] = {
      {"many at the top", docx_with("<w:p/>", many), uint64_t{4} << 20,
       "文档（含嵌入的文档）解压后共超过 4 MiB，无法导出: word/embeddings/d4.docx",
       "文档（含嵌入的文档）解压后共超过 4 MiB，无法导出: word/embeddings/d4.docx"},
      {"many one level down", docx_with("<w:p/>", {{"a.docx", docx_with("<w:p/>", {{"d1.docx", big}, {"d2.docx", big}})}}),
       (uint64_t{3} << 20) / 2,
       "文档（含嵌入的文档）解压后共超过 1.5 MiB，无法导出: word/embeddings/a.docx/word/embeddings/d2.docx",
       "文档（含嵌入的文档）解压后共超过 1.5 MiB，无法导出: word/embeddings/a.docx/word/embeddings/d2.docx"},
      {"binary parts at the top", with_binaries, uint64_t{4} << 20,
       "文档（含嵌入的文档）解压后共超过 4 MiB，无法导出: word/media/z3.bin", ""},
      {"binary parts of an embedded document", docx_with("<w:p/>", {{"a.docx", with_binaries}}), uint64_t{4} << 20,
       "文档（含嵌入的文档）解压后共超过 4 MiB，无法导出: word/embeddings/a.docx", ""},
      {"common size, real budget", docx_with(word_paragraph({"附件：张三"}), {{"Sheet1.xlsx", sheet}, {"d1.docx", big}}),
       kExportContentBudgetBytes, "", ""},
  };
  const std::filesystem::path src = dir_.path() / "embeds.docx";
  const std::filesystem::path target = dir_.path() / "out.docx";
  for (const auto& c : cases) {
    // Each package is exported both ways, since the binary parts count towards the budget just
    // when they are searched.
    for (bool redacted : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (redacted ? " redacted" : " restored"));
      write_test_file(src, c.package);
      // Clears the result of the round before, so that the existence check at the end speaks about
      // this export.
      std::filesystem::remove(target);
      OfficeExportOptions options{.scrub = redacted, .redacted = redacted};
      if (redacted) {
        for (const auto& [original, token] : kMapping) options.originals.push_back(original);
      }
      // Replaces the default limit. The last case passes the real constant, to show that the
      // default does not stand in the way of ordinary documents.
      options.content_budget = c.budget;
      // A restored export uses the swapped table. The packages contain no tokens, so it changes no
      // text, and what is left to test is the budget.
      Status s = write_docx(src, target, replacing(redacted ? kMapping : reversed(kMapping)), options);
      const std::string& error = redacted ? c.error : c.restored_error;
      EXPECT_EQ(s.ok() ? "" : s.error(), error);
      // A file may exist exactly when no error is expected, so a refusal that left a partial file
      // behind would fail here.
      EXPECT_EQ(std::filesystem::exists(target), error.empty());
    }
  }
  // A restored export that searches its binary parts for the session's
  // tokens counts them as a redacted export does.
  write_test_file(src, with_binaries);
  std::filesystem::remove(target);
  // The tokens list is what makes this restored export search its binary parts. The same package
  // went through without it in the loop above.
  OfficeExportOptions restored{.content_budget = uint64_t{4} << 20, .tokens = {"〔人01〕"}};
  Status s = write_docx(src, target, replacing(reversed(kMapping)), restored);
  EXPECT_EQ(s.ok() ? "" : s.error(), "文档（含嵌入的文档）解压后共超过 4 MiB，无法导出: word/media/z3.bin");
  EXPECT_FALSE(std::filesystem::exists(target));
}

// What an export writes, a later export must be able to read. An embedded
// document stored with a main part of 17 MiB of empty paragraphs is
// allowed; rewritten, its main part deflates far past the reader's ratio
// bound, and the export is refused with the reason rather than written.
TEST_F(OfficeWriterTest, EmbeddedDocumentTheReaderWouldRefuseIsNotWritten) {
  std::string empty_paragraphs;
  while (empty_paragraphs.size() < (uint64_t{17} << 20)) empty_paragraphs += "<w:p/>";
  // Stored without compression, the main part is as large in the archive as in memory, a ratio of
  // 1, so the source itself is well within the bound.
  const std::string inner = docx_with(empty_paragraphs, {}, true);
  const std::filesystem::path src = dir_.path() / "stored.docx";
  // The outer package is stored as well, so that the embedded one is not refused already for its
  // own ratio while being read.
  write_test_file(src, docx_with(word_paragraph({"张三"}), {{"big.docx", inner}}, true));
  const std::filesystem::path target = dir_.path() / "out.docx";
  for (bool redacted : {true, false}) {
    SCOPED_TRACE(redacted ? "redacted" : "restored");
    OfficeExportOptions options{.scrub = redacted, .redacted = redacted};
    Status s = write_docx(src, target, replacing(kMapping), options);
    ASSERT_FALSE(s.ok());
    // The start of the message names the embedded document and says that the exported form was the
    // problem, followed by the reader's own error.
    EXPECT_EQ(s.error().rfind("导出后的嵌入文档 word/embeddings/big.docx 无法再被读取，已拒绝导出: 解压源 DOCX 失败: 条目 ", 0), 0u)
        << s.error();
    // The bound is 100 times the compressed size. Paragraphs that repeat the same six characters
    // deflate far better than that.
    EXPECT_NE(s.error().find("超过压缩大小的 100 倍"), std::string::npos) << s.error();
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A restored export never carries an embedded document over unread: one it
// cannot open, or one nested too deep to rewrite, fails the export naming
// the part, as the redacted export does.
TEST_F(OfficeWriterTest, RestoredExportFailsOnAnEmbeddedDocumentItCannotRead) {
  std::string deep = docx_with(word_paragraph({"〔人01〕"}));
  // Five rounds put the document with the token five levels below the outer package.
  for (int depth = 0; depth < 5; ++depth) deep = docx_with("<w:p/>", {{"n.docx", deep}});
  // Four of these prefixes followed by the last name describe the fifth level, so four levels are
  // opened and the fifth is refused.
  const std::string nest = "word/embeddings/n.docx/";
  const struct {
    const char* name;
    std::string package;
    std::string error_start;
  } cases[] = {
      {"unreadable", docx_with("<w:p/>", {{"x.docx", std::string("PK\x03\x04", 4) + "not a package"}}),
       "word/embeddings/x.docx: 解压源 DOCX 失败: "},
      {"too deep", deep, nest + nest + nest + nest + "word/embeddings/n.docx 嵌套过深"},
  };
  const std::filesystem::path src = dir_.path() / "in.docx";
  const std::filesystem::path target = dir_.path() / "out.docx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_test_file(src, c.package);
    // Neither the redaction check nor a list of tokens is switched on, so the refusal comes from
    // the embedded document itself.
    Status s = write_docx(src, target, replacing(reversed(kMapping)), OfficeExportOptions{});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind(c.error_start, 0), 0u) << s.error();
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A restored export searches what it cannot rewrite for the session's
// tokens: an embedded document that is no ZIP archive, XML in UTF-16, a
// binary part, also inside an embedded document. One left fails the export
// naming the part with the packages it lies in; a part that cannot be read
// inside an embedded document is named with them too.
TEST_F(OfficeWriterTest, RestoredExportFailsOnATokenLeftInAPartItCannotRewrite) {
  const std::string token_utf16 = utf16le(u"〔企01〕");
  // Begins like a compound file and holds the token in UTF-16, so it is no ZIP archive even under
  // a document's name, and a search for UTF-8 text alone would miss the token.
  const std::string ole = "\xD0\xCF\x11\xE0" + std::string(8, '\0') + token_utf16;
  // The visible text has a token that can be restored, while the binary part inside keeps one that
  // cannot. Just the second may be reported.
  const std::string inner_with_ole = docx_with(word_paragraph({"〔人01〕"}), {{"oleObject1.bin", ole}});
  // A picture header with filler bytes that contain no token, for the case that has to export.
  const std::string png_pixels = "\x89PNG\r\n\x1A\n" + std::string(20, '\x07');
  const struct {
    const char* name;
    // Added to the usual package, which contains originals but no tokens, so a token found can
    // come just from these entries.
    Entries extra;
    std::string error;  // empty: exported
  } cases[] = {
      {"no token where it cannot rewrite", {{"word/embeddings/oleObject1.bin", "\xD0\xCF\x11\xE0 plain"},
                                            {"word/media/image2.png", png_pixels}}, ""},
      {"embedded document that is no ZIP", {{"word/embeddings/Document1.docx", ole}},
       "还原失败: word/embeddings/Document1.docx 无法还原，其中仍有占位符 〔企01〕"},
      {"UTF-16 XML part", {{"customXml/item1.xml", "\xFF\xFE" + utf16le(u"<r>〔号01〕</r>")}},
       "还原失败: customXml/item1.xml 无法还原，其中仍有占位符 〔号01〕"},
      {"binary part", {{"word/embeddings/oleObject1.bin", ole}},
       "还原失败: word/embeddings/oleObject1.bin 无法还原，其中仍有占位符 〔企01〕"},
      {"binary part of an embedded document", {{"word/embeddings/d.docx", inner_with_ole}},
       "还原失败: word/embeddings/d.docx/word/embeddings/oleObject1.bin 无法还原，其中仍有占位符 〔企01〕"},
      {"unreadable part of an embedded document",
       {{"word/embeddings/d.docx", make_zip({{"[Content_Types].xml", "<Types/>"},
                                              {"word/document.xml", "<w:document>\xFF</w:document>"}})}},
       "读取 word/embeddings/d.docx/word/document.xml 失败: "},
  };
  const std::filesystem::path src = dir_.path() / "in.docx";
  const std::filesystem::path target = dir_.path() / "out.docx";
  OfficeExportOptions options;
  // The second half of each pair is what a restored export must not leave behind.
  for (const auto& [original, token] : kMapping) options.tokens.push_back(token);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = docx_entries();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    write_test_file(src, make_zip(entries));
    std::filesystem::remove(target);
    Status s = write_docx(src, target, replacing(reversed(kMapping)), options);
    // Compares as many characters as the expected text has. For the case that must export that is
    // none, so the existence check below is what proves its success.
    EXPECT_EQ(s.ok() ? "" : s.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(std::filesystem::exists(target), c.error.empty());
  }
}

// Pictures built for the binary-part checks: the text chunks given hold
// `text`, the image data `pixels`.
std::string be16_bytes(size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }
// The high half comes first, as JPEG and PNG store numbers: 258 becomes 00 00 01 02. Values have
// to fit into 32 bits.
std::string be32_bytes(size_t n) { return be16_bytes(n >> 16) + be16_bytes(n & 0xFFFF); }
// The low byte comes first, as TIFF in this byte order, GIF and RIFF store numbers: 258 becomes 02
// 01.
std::string le16_bytes(size_t n) { return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }
// The low half comes first, so 8 becomes 08 00 00 00.
std::string le32_bytes(size_t n) { return le16_bytes(n & 0xFFFF) + le16_bytes(n >> 16); }

// The length in a segment counts its own two bytes but not the marker: a payload of four bytes is
// stored with 6. A payload may therefore have at most 65,533 bytes.
std::string jpeg_segment(char marker, const std::string& payload) {
  return std::string("\xFF") + marker + be16_bytes(payload.size() + 2) + payload;
}
// The given segments stand before the scan header, where a reader steps from one to the next by
// their lengths. The pixels come behind it, and a reader of text segments must not look there.
std::string jpeg(const std::string& segments, const std::string& pixels) {
  return std::string("\xFF\xD8") + jpeg_segment('\xDB', std::string(65, '\x01')) + segments +
         jpeg_segment('\xDA', std::string("\x01\x01\x00\x00\x3F\x00", 6)) + pixels + "\xFF\xD9";
}
// A little-endian TIFF structure with one directory of `fields` (tag, type,
// value), values stored after the directory.
std::string tiff(const std::vector<std::tuple<int, int, std::string>>& fields, const std::string& pixels = "") {
  // Eight bytes of header: the byte order with its magic number, then the offset of the directory,
  // which follows directly.
  std::string head = std::string("II*\0", 4) + le32_bytes(8);
  // The offset at which longer values begin: the header, two bytes for the number of fields,
  // twelve for each field and four for the link to a next directory. One field gives 26, two give
  // 38.
  const size_t directory_end = 8 + 2 + fields.size() * 12 + 4;
  std::string directory = le16_bytes(fields.size());
  std::string data;
  for (const auto& [tag, type, value] : fields) {
    directory += le16_bytes(tag) + le16_bytes(type) + le32_bytes(value.size());
    // A value of up to four bytes stands in the field itself, filled up with zeros. A longer one
    // is stored behind the directory and the field holds its offset from the start of the
    // structure, also when that lies inside a JPEG segment.
    if (value.size() <= 4) {
      directory += value + std::string(4 - value.size(), '\0');
    } else {
      directory += le32_bytes(directory_end + data.size());
      data += value;
    }
  }
  // The zero says that no further directory follows. The pixels come last, so that adding them
  // moves no offset.
  return head + directory + le32_bytes(0) + data + pixels;
}
// The length counts the data alone, not the type or the checksum. The checksum is four filler
// bytes, so the search under test has to find the text without relying on a valid one.
std::string png_chunk(const std::string& type, const std::string& data) {
  return be32_bytes(data.size()) + type + data + "CRC!";
}
// Makes a zlib stream, as a compressed PNG text chunk holds it. The size goes in as the room
// available, from compressBound, and comes back as the length used, to which the buffer is then
// cut.
std::string deflated(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                     text.size()),
            Z_OK);
  out.resize(size);
  return out;
}
// Header, given chunks, image data and end stand in the order a reader expects, so text chunks are
// found before the pixels.
std::string png(const std::string& chunks, const std::string& pixels) {
  return std::string("\x89PNG\r\n\x1A\n") + png_chunk("IHDR", std::string(13, '\x01')) + chunks +
         png_chunk("IDAT", pixels) + png_chunk("IEND", "");
}
// The pixels go into one sub-block whose length is a single byte, so they must not exceed 255
// bytes. The explicit lengths of 13 and 11 keep the NUL bytes that a plain literal would cut off.
std::string gif(const std::string& extensions, const std::string& pixels) {
  // No global colour table; one image whose LZW data is one sub-block.
  return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13) + extensions +
         std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02", 11) + static_cast<char>(pixels.size()) + pixels +
         std::string("\0\x3B", 2);
}
// One sub-block of at most 255 bytes, closed by an empty one. The label tells a comment from a
// control block.
std::string gif_extension(char label, const std::string& data) {
  return std::string("\x21") + label + static_cast<char>(data.size()) + data + std::string(1, '\0');
}
// The size counts what follows it: the four letters of the format and the chunks, but not the
// first eight bytes.
std::string webp(const std::string& chunks) {
  return "RIFF" + le32_bytes(4 + chunks.size()) + "WEBP" + chunks;
}
// An odd length is followed by a padding byte that the stored size does not count. Without it the
// next chunk would be read one byte too early.
std::string riff_chunk(const std::string& fourcc, const std::string& data) {
  return fourcc + le32_bytes(data.size()) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

TEST_F(OfficeWriterTest, RedactedExportFailsOnAnOriginalInABinaryPart) {
  // The same name in two encodings, each four bytes long. So short a sequence can turn up by
  // chance in arbitrary binary data, which is why the test expects it to be ignored there.
  const std::string name16 = utf16le(u"张三");             // two characters: 4 bytes
  const std::string name_gb = "\xd5\xc5\xc8\xfd";          // 张三 in GB18030
  const std::string company = "岑昕科技有限公司";
  // The text of the embedded document is clean of originals and the macro part inside it is not,
  // so the error has to carry the path through the embedded package.
  const std::string inner_docx = make_zip({{"[Content_Types].xml", "<Types/>"},
                                           {"word/document.xml", word_document(word_paragraph({"附件"}))},
                                           {"word/vbaProject.bin", std::string("\xd0\xcf\x11\xe0", 4) + company}});
  struct Case {
    std::string name;
    std::string content;
    // The kind of place in the message follows from the part's name and folder: macro code,
    // picture, embedded document, or simply file content.
    std::string error;  // empty: the export succeeds
  } cases[] = {
      {"word/vbaProject.bin", std::string("\xd0\xcf\x11\xe0\0", 5) + "Attribute " + company,
       "脱敏校验失败：「岑昕科技有限公司」仍在 宏代码（word/vbaProject.bin）"},
      {"word/media/image9.emf", std::string("\x01\0\0\0", 4) + utf16le(u"x岑昕科技有限公司y"),
       "脱敏校验失败：「岑昕科技有限公司」仍在 图片（word/media/image9.emf）"},
      {"word/customProperty1.bin", utf16le(u"13800138000"),
       "脱敏校验失败：「13800138000」仍在 文件内容（word/customProperty1.bin）"},
      {"word/embeddings/oleObject1.bin", "\x01" + utf16le(u"Ole10Native") + "\x02" + utf16le(u"岑昕科技有限公司"),
       "脱敏校验失败：「岑昕科技有限公司」仍在 嵌入文档（word/embeddings/oleObject1.bin）"},
      {"customXml/item9.xml", "\xff\xfe" + utf16le(u"<?xml?><a>岑昕科技有限公司</a>"),
       "脱敏校验失败：「岑昕科技有限公司」仍在 文件内容（customXml/item9.xml）"},
      {"word/embeddings/Microsoft_Word_Document.docx", inner_docx,
       "脱敏校验失败：「岑昕科技有限公司」仍在 嵌入文档（word/embeddings/Microsoft_Word_Document.docx/word/vbaProject.bin）"},
      {"word/printerSettings/printerSettings1.bin", utf16le(u"X Single Y"),
       "脱敏校验失败：「Single」仍在 文件内容（word/printerSettings/printerSettings1.bin）"},
      // Short originals and names made of letters inside longer words turn
      // up in any binary: they do not count.
      {"word/vbaProject.bin", std::string("\xd0\xcf\x11\xe0\0", 5) + name16 + name_gb + "张三", ""},
      {"word/embeddings/oleObject2.bin", "\x01" + utf16le(u"Ole10Native") + "Ole10Native 123456", ""},
      {"word/printerSettings/printerSettings2.bin", utf16le(u"HPSmartDuplexSinglePageJob"), ""},
      {"word/embeddings/oleObject3.bin", "0138001380009 x13800138000", ""},
      {"word/media/image8.emf", utf16le(u"张四 13800138001"), ""},
      // Pictures: only their text chunks count, whatever the image data holds.
      {"word/media/image1.jpeg", jpeg(jpeg_segment('\xFE', "by " + company), name16),
       "脱敏校验失败：「岑昕科技有限公司」仍在 图片（word/media/image1.jpeg）"},
      {"word/media/image2.jpeg",
       jpeg(jpeg_segment('\xE1', std::string("Exif\0\0", 6) + tiff({{0x9C9D, 1, name16 + std::string(2, '\0')}})), ""),
       "脱敏校验失败：「张三」仍在 图片（word/media/image2.jpeg）"},
      {"word/media/image3.jpeg", jpeg(jpeg_segment('\xE0', "JFIF"), name16 + name_gb + "\xFF\x00" + company), ""},
      {"word/media/image4.png", png(png_chunk("zTXt", std::string("Author\0\0", 8) + deflated("张三")), ""),
       "脱敏校验失败：「张三」仍在 图片（word/media/image4.png）"},
      {"word/media/image5.png",
       png(png_chunk("iTXt", std::string("Title\0\0\0zh\0\0", 12) + "13800138000"), ""),
       "脱敏校验失败：「13800138000」仍在 图片（word/media/image5.png）"},
      {"word/media/image6.png", png(png_chunk("tEXt", std::string("Software\0x", 10)), name16 + company), ""},
      {"word/media/image7.gif", gif(gif_extension('\xFE', "13800138000"), ""),
       "脱敏校验失败：「13800138000」仍在 图片（word/media/image7.gif）"},
      {"word/media/image10.gif", gif(gif_extension('\xF9', std::string(4, '\0')), name16 + name_gb), ""},
      {"word/media/image11.tif", tiff({{270, 2, company + '\0'}, {273, 4, le32_bytes(200)}}, name16),
       "脱敏校验失败：「岑昕科技有限公司」仍在 图片（word/media/image11.tif）"},
      {"word/media/image12.tif", tiff({{273, 4, le32_bytes(60)}}, name16 + company), ""},
      {"word/media/image13.webp", webp(riff_chunk("VP8 ", name16 + company) + riff_chunk("XMP ", "<x>张三</x>")),
       "脱敏校验失败：「张三」仍在 图片（word/media/image13.webp）"},
      {"word/media/image14.webp", webp(riff_chunk("VP8 ", name16 + company)), ""},
      {"word/media/image15.bmp", "BM" + std::string(52, '\0') + name16 + company, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = docx_entries();
    entries.push_back({c.name, c.content});
    std::filesystem::path src = write_package("bin.docx", entries);
    std::filesystem::path dst = dir_.path() / "out.docx";
    // The scrub is off, so the failures come from the check alone.
    OfficeExportOptions options{.redacted = true};
    for (const auto& [original, token] : kMapping) options.originals.push_back(original);
    // These are in no mapping and matter just for the search. The short 10 stands inside a longer
    // name, the digits 123456 are too common to count, and the word is reported when it stands
    // alone but not inside a longer run of letters.
    for (const char* more : {"10", "123456", "Single"}) options.originals.push_back(more);
    Status s = write_docx(src, dst, replacing(kMapping), options);
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error();
      // A binary part that passes the search is carried over without a change.
      EXPECT_EQ(entry_content(read_zip(dst), c.name), c.content);
      std::filesystem::remove(dst);
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(dst));
    // A restored export carries binary parts over unsearched.
    EXPECT_TRUE(write_docx(src, dst, replacing(kMapping), false).ok());
    // The restored export has just written this file, and the next case checks that nothing exists
    // under the name.
    std::filesystem::remove(dst);
  }
}

// Where an original counts is decided by the place: in the string literals
// of formulas; in markup written as content (custom XML, object names,
// comments, processing instructions, the names an author chooses) every
// original, ASCII ones with blanks and punctuation and CJK ones of two
// characters included; in the markup's own vocabulary (fonts, Office's own
// values) no ASCII word; in embedded text files every original; in binary
// parts as a whole token only (a Latin name inside a longer one, or a key
// of a PDF's dictionary, is no occurrence).
TEST_F(OfficeWriterTest, TheFinalCheckCountsAnOriginalOnlyWhereItIsContent) {
  // Four terms are rewritten in text. The other originals listed below are in no table, so the
  // transform leaves them and just the final check can notice them.
  const SegmentTransform mapping =
      replacing({{"Arial Black", "〔词01〕"}, {"Müller", "〔人02〕"}, {"Author", "〔词02〕"}, {"Links", "〔词03〕"}});
  // One listed name also stands in the ordinary text of the usual Word package and is not
  // rewritten there. The cases that must export show that the list is not applied to such text,
  // only to the places tested here.
  OfficeExportOptions options{.redacted = true,
                              .originals = {"13812345678", "Arial Black", "Müller", "Author", "Links", "张三",
                                            "110101199003074514", "li.si@corp.com", "John Smith", "zhangsan", "宋"}};
  // The cases come in opposites. Digits in a quoted formula string fail and the same digits as a
  // bare operand pass; a font name passes as a font and fails as a bookmark; a term in brackets in
  // a PDF fails and passes as a key after a slash.
  struct Case {
    std::string ext;
    std::string name;
    // Either takes the place of a part of the usual package or is added to it. The root elements
    // have to fit the part's name, since the check decides by both.
    std::string content;
    std::string error;  // empty: the export succeeds
  } cases[] = {
      {"xlsx", "xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><f>\"电话\"&amp;\"13812345678\"</f><v>0</v></c>"
       "</row></sheetData></worksheet>",
       "脱敏校验失败：「13812345678」仍在 公式（xl/worksheets/sheet1.xml）"},
      {"xlsx", "xl/workbook.xml",
       "<workbook><definedNames><definedName name=\"n\">\"13812345678\"</definedName></definedNames></workbook>",
       "脱敏校验失败：「13812345678」仍在 公式（xl/workbook.xml）"},
      {"xlsx", "xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><f>INDIRECT(\"$B$9\")+13812345678</f><v>0</v></c>"
       "</row></sheetData></worksheet>",
       ""},
      {"docx", "word/document.xml",
       word_document("<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Arial Black\" w:hAnsi=\"Arial Black\"/></w:rPr>"
                     "<w:t>Arial Black</w:t></w:r></w:p>"),
       ""},
      {"docx", "word/fontTable.xml", "<w:fonts><w:font w:name=\"Arial Black\"/></w:fonts>", ""},
      {"docx", "word/document.xml",
       word_document("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"Arial Black\"/><w:bookmarkEnd w:id=\"0\"/></w:p>"),
       "脱敏校验失败：「Arial Black」仍在 书签（word/document.xml）"},
      {"docx", "word/embeddings/oleObject1.bin", "%PDF-1.4\n<</Author (x) /Title (y)>>\n", ""},
      {"docx", "word/embeddings/oleObject2.bin", "\x01" + utf16le(u"LinksUpToDate") + "LinksUpToDate", ""},
      {"docx", "word/customProperty1.bin", utf16le(u"MüllerStraße Müllerei"), ""},
      {"docx", "word/customProperty2.bin", utf16le(u"Herr Müller, Berlin"),
       "脱敏校验失败：「Müller」仍在 文件内容（word/customProperty2.bin）"},
      {"docx", "word/embeddings/oleObject3.bin", "%PDF-1.4\n<</Title (Author)>>\n",
       "脱敏校验失败：「Author」仍在 嵌入文档（word/embeddings/oleObject3.bin）"},
      // Vocabulary: fonts (of any script) and Office's own values.
      {"docx", "word/document.xml",
       word_document("<w:p><w:pPr><w:jc w:val=\"Author\"/></w:pPr><w:r><w:rPr><w:rFonts w:eastAsia=\"宋体\"/>"
                     "</w:rPr><w:t>x</w:t></w:r></w:p>"),
       ""},
      {"docx", "customXml/itemProps1.xml",
       "<ds:datastoreItem ds:itemID=\"{1}\"><ds:schemaRefs><ds:schemaRef ds:uri=\"http://x/Links\"/>"
       "</ds:schemaRefs></ds:datastoreItem>",
       ""},
      {"xlsx", "xl/workbook.xml", "<?mso-application progid=\"Links.Sheet\"?><workbook/>", ""},
      // Content: custom XML, object names, comments, processing instructions.
      {"docx", "customXml/item1.xml", "<root mail=\"li.si@corp.com\"/>",
       "脱敏校验失败：「li.si@corp.com」仍在 文档属性（customXml/item1.xml）"},
      {"docx", "customXml/item2.xml", "<root owner=\"John Smith\"/>",
       "脱敏校验失败：「John Smith」仍在 文档属性（customXml/item2.xml）"},
      {"docx", "customXml/item3.xml", "<root who=\"张三\"/>",
       "脱敏校验失败：「张三」仍在 文档属性（customXml/item3.xml）"},
      {"docx", "word/document.xml",
       word_document("<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"John Smith\"/></wp:inline>"
                     "</w:drawing></w:r></w:p>"),
       "脱敏校验失败：「John Smith」仍在 对象名称（word/document.xml）"},
      {"docx", "word/document.xml",
       word_document("<w:p><!-- 张三 110101199003074514 li.si@corp.com --><w:r><w:t>x</w:t></w:r></w:p>"),
       "脱敏校验失败：「张三」仍在 XML 注释（word/document.xml）"},
      {"docx", "word/document.xml", word_document("<w:p><!-- 110101199003074514 li.si@corp.com --></w:p>"),
       "脱敏校验失败：「110101199003074514」仍在 XML 注释（word/document.xml）"},
      {"docx", "word/document.xml", word_document("<w:p><?note 张三 110101199003074514?></w:p>"),
       "脱敏校验失败：「张三」仍在 XML 处理指令（word/document.xml）"},
      // Embedded files: a text file is read as text; outside a PDF a name
      // after a slash is no key.
      {"docx", "word/embeddings/notes.txt", "home: /home/zhangsan\n",
       "脱敏校验失败：「zhangsan」仍在 嵌入文档（word/embeddings/notes.txt）"},
      {"docx", "word/embeddings/oleObject4.bin", std::string("\xD0\xCF\x11\xE0\0\0", 6) + "cd /zhangsan (admin)",
       "脱敏校验失败：「zhangsan」仍在 嵌入文档（word/embeddings/oleObject4.bin）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.content);
    // A workbook starts from an empty string table, so the part under test is the one place where
    // an original can be found.
    Entries entries = c.ext == "docx" ? docx_entries() : Entries{{"xl/sharedStrings.xml", "<sst/>"}};
    bool replaced = false;
    for (auto& e : entries) {
      // Swapping the content keeps the name unique. A repeated name would be read just once, and
      // the part under test would be the one left out.
      if (e.first == c.name) e.second = c.content, replaced = true;
    }
    if (!replaced) entries.push_back({c.name, c.content});
    const std::filesystem::path src = write_package("place." + c.ext, entries);
    const std::filesystem::path dst = dir_.path() / ("out." + c.ext);
    Status s = c.ext == "docx" ? write_docx(src, dst, mapping, options) : write_xlsx(src, dst, mapping, options);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      // The exact message is compared, so a case also fails when the original is found in another
      // place or is given another kind.
      EXPECT_EQ(s.error(), c.error);
    }
    std::filesystem::remove(dst);
  }
}

TEST_F(OfficeWriterTest, FinalCheckRunsTheFinderOverTextTheDetectionNeverRead) {
  // "Maang" is in no mapping: the detection never saw where it stands.
  const TextFinder finder = [](std::string_view text, bool) -> std::optional<std::string> {
    // Returns the word it found, and that word is what the error has to quote. The second argument
    // is of no interest here.
    if (text.find("Maang") == std::string_view::npos) return std::nullopt;
    return "Maang";
  };
  struct Case {
    std::string ext;
    std::string name;
    std::string content;
    // The words for the place in the message. In the first case the word is split over two deleted
    // runs, so the finder has to be given their joined text.
    std::string kind;
  } cases[] = {
      {"docx", "word/document.xml",
       word_document("<w:p><w:r><w:t>保留</w:t></w:r><w:del w:author=\"x\"><w:r><w:delText>Ma</w:delText></w:r>"
                     "<w:r><w:delText>ang 张三</w:delText></w:r></w:del></w:p>"),
       "修订删除内容"},
      {"docx", "word/glossary/document.xml", word_document(word_paragraph({"Maang 模板"})), "文档部件库"},
      {"xlsx", "xl/workbook.xml", "<workbook><sheets><sheet name=\"Maang 表\" sheetId=\"1\"/></sheets></workbook>",
       "工作表名称"},
      {"xlsx", "xl/externalLinks/externalLink1.xml",
       "<externalLink><externalBook><sheetNames><sheetName val=\"Maang\"/></sheetNames></externalBook></externalLink>",
       "外部链接"},
      {"xlsx", "xl/charts/chart1.xml",
       "<c:chartSpace><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Maang 图</a:t></a:r></a:p></c:rich></c:tx>"
       "</c:title></c:chart></c:chartSpace>",
       "图表"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No part of either base package contains the word, so the finder can answer just for the part
    // under test.
    Entries entries = c.ext == "docx" ? docx_entries() : Entries{{"xl/sharedStrings.xml", "<sst/>"}};
    bool replaced = false;
    for (auto& e : entries) {
      if (e.first == c.name) e.second = c.content, replaced = true;
    }
    if (!replaced) entries.push_back({c.name, c.content});
    std::filesystem::path src = write_package("unread." + c.ext, entries);
    std::filesystem::path dst = dir_.path() / ("out." + c.ext);
    // Hides the choice between the two writers, so that both exports below run the same way for
    // documents and workbooks.
    auto write = [&c](const std::filesystem::path& a, const std::filesystem::path& b, const SegmentTransform& t,
                      const OfficeExportOptions& o) {
      return c.ext == "docx" ? write_docx(a, b, t, o) : write_xlsx(a, b, t, o);
    };
    // No originals are listed and the mapping does not know the word, so the finder is what makes
    // this export fail.
    Status s = write(src, dst, replacing(kMapping), OfficeExportOptions{.redacted = true, .finder = finder});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "脱敏校验失败：「Maang」仍在 " + c.kind + "（" + c.name + "）");
    EXPECT_FALSE(std::filesystem::exists(dst));
    // Without a finding the export goes through.
    const TextFinder nothing = [](std::string_view, bool) { return std::optional<std::string>(); };
    // A finder that finds nothing must not block the export. With the same package and mapping,
    // this shows that the failure above was its doing.
    Status plain = write(src, dst, replacing(kMapping), OfficeExportOptions{.redacted = true, .finder = nothing});
    EXPECT_TRUE(plain.ok()) << plain.error();
    std::filesystem::remove(dst);
  }
}

TEST_F(OfficeWriterTest, ExternalLinkSheetNamesChangeAsTheFormulasNamingThem) {
  // The sheet's name contains brackets, digits and a term of the mapping, and stands in the
  // formula as well as in the list of the external workbook.
  const std::string name = "(0)泰州市金融机构本外币信贷收支合并表";
  Entries entries = {
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><f>'[1]" + name +
                                       "'!B8</f><v>3</v></c></row></sheetData></worksheet>"},
      {"xl/externalLinks/externalLink1.xml",
       "<externalLink><externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"" + name +
           "\"/></sheetNames><sheetDataSet><sheetData sheetId=\"0\"/></sheetDataSet></externalBook></externalLink>"},
  };
  std::filesystem::path src = write_package("links.xlsx", entries);
  std::filesystem::path dst = dir_.path() / "out.xlsx";
  // The replaced term is a short word in the middle of the name, so both places have to be
  // rewritten in the same way for the formula still to find its sheet.
  ASSERT_TRUE(write_xlsx(src, dst, replacing({{"金融", "〔词01〕"}}), OfficeExportOptions{.redacted = true}).ok());
  const std::vector<EntryInfo> out = read_zip(dst);
  // The number of the external workbook and the cell reference stay as they are. The quotes around
  // the name come out as entities, because the formula was rewritten.
  EXPECT_NE(entry_content(out, "xl/worksheets/sheet1.xml").find("<f>&apos;[1](0)泰州市〔词01〕机构本外币信贷收支合并表&apos;!B8</f>"),
            std::string::npos);
  // The attribute now holds the same name, character for character, as the formula above.
  EXPECT_NE(entry_content(out, "xl/externalLinks/externalLink1.xml")
                .find("<sheetName val=\"(0)泰州市〔词01〕机构本外币信贷收支合并表\"/>"),
            std::string::npos);
}

}  // namespace
}  // namespace tr::formats
