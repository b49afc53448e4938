// The four document commands through build/tredaction-invoke, as the page
// calls them: loading, metadata inspection and the two exports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/user_file.h"
#include "commands/document_commands.h"
#include "formats/docx.h"
#include "formats/xlsx.h"
#include "formats/zip_archive.h"
#include "testsupport/temp_dir.h"
#include "tools/invoke_testutil.h"

namespace {

using tr::testing::read_test_file;
using tr::testing::TempDir;
using tr::testing::write_test_file;

using Answer = tr::testing::InvokeOutcome;

// Packs the entries in the given order into a ZIP in memory. Word and Excel files are both ZIP
// packages, so the workbook tests use this as well. The package holds just the parts a test names,
// without the content types and relationships a real one has.
std::string docx_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto writer = tr::formats::ZipWriter::create();
  for (const auto& [name, content] : entries) EXPECT_TRUE(writer->add_file(name, content).ok());
  return *writer->finish();
}

std::string word_document(const std::string& paragraphs) {
  // The prefix is bound to the made-up namespace "w", so these tests do not depend on the real
  // WordprocessingML one.
  return "<w:document xmlns:w=\"w\"><w:body>" + paragraphs + "</w:body></w:document>";
}

// A one-page PDF showing `text` (ASCII) in Helvetica.
std::string pdf_bytes(const std::string& text) {
  // Shows the text in 12 point at 72, 700, one inch from the left edge and near the top of the 612
  // by 792 page. `text` goes between the parentheses unescaped, so it must not hold a backslash or
  // an unmatched parenthesis.
  std::string content = "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The cross-reference table needs the byte position at which each object starts, so it is
    // taken just before the object is appended.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // Entry 0 is the head of the list of free objects, followed by one line for each of the five
  // objects: hence 6 here and /Size 6 in the trailer. Another object would change both numbers.
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // An entry has to be exactly 20 bytes long: 10 digits, a space, 5 digits, a space, the letter
    // n, then a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Keeps inputs and results apart: tests write their files below files() and look for exports below
// home(). file() gives a path as text that is pasted straight into JSON, which works as long as
// the name needs no escaping.
class DocumentInvokeTest : public tr::testing::InvokeFixture {
 protected:
  Answer invoke(const std::string& name, const std::string& args) { return run_invoke({name, args}); }

  std::filesystem::path files() const { return dir_.path() / "files"; }
  std::filesystem::path export_root() const { return home() / "岑昕文档脱敏专家/导出"; }
  std::string file(const std::string& name) const { return (files() / name).string(); }
};

// The session table most of these tests share. It is JSON text and not a list of objects, so it
// can be pasted into a request; one test cuts off its last bracket to add entries.
const char kMappings[] =
    "[{\"token\":\"〔人01〕\",\"orig\":\"张三\",\"category\":\"person\",\"source\":\"dict\"},"
    "{\"token\":\"〔企01〕\",\"orig\":\"岑昕科技\",\"category\":\"org\",\"source\":\"dict\"}]";

TEST_F(DocumentInvokeTest, LoadFilesChoosesTheReaderByExtension) {
  // A name without an extension is read as txt. The three bytes in front are a UTF-8 byte order
  // mark, which must not reach the content.
  write_test_file(files() / "说明", "\xEF\xBB\xBF纯文本");
  write_test_file(files() / "Report.PDF", pdf_bytes("Annual report 2024"));
  write_test_file(files() / "旧文件.doc", "never opened");
  // The name 张三 is split over two runs, and an empty paragraph lies between the two with text. The
  // expected content joins the runs and shows no blank line: 甲方张三, a line break, 乙方.
  write_test_file(files() / "合同.docx",
                  docx_bytes({{"word/document.xml",
                               word_document("<w:p><w:r><w:t>甲方张</w:t></w:r><w:r><w:t>三</w:t></w:r></w:p><w:p/>"
                                             "<w:p><w:r><w:t>乙方</w:t></w:r></w:p>")}}));
  write_test_file(files() / "表.xlsx",
                  docx_bytes({{"xl/sharedStrings.xml", "<sst><si><t>岑昕科技</t></si></sst>"}}));

  EXPECT_EQ(invoke("cmd_load_files", "{\"paths\":[]}").out, "ok []\n");
  // Nine paths in one call: four that can be read and five that cannot. A failure takes the place
  // of its file in the answer, in the order asked, and the call as a whole still succeeds. 表.XLS,
  // 草稿. and a.rtf are not created at all, so their messages show that the extension is judged
  // before the file is opened. Report.PDF and 表.XLS also check that capitals in an extension make
  // no difference.
  Answer a = invoke("cmd_load_files", "{\"paths\":[\"" + file("说明") + "\",\"" + file("Report.PDF") + "\",\"" +
                                          file("合同.docx") + "\",\"" + file("表.xlsx") + "\",\"" +
                                          file("missing.md") + "\",\"" + file("旧文件.doc") + "\",\"" +
                                          file("表.XLS") + "\",\"" + file("草稿.") + "\",\"" + file("a.rtf") + "\"]}");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out,
            "ok [{\"Ok\":{\"name\":\"说明\",\"ext\":\"txt\",\"path\":\"" + file("说明") +
                "\",\"content\":\"纯文本\",\"warning\":null}},"
                "{\"Ok\":{\"name\":\"Report.PDF\",\"ext\":\"pdf\",\"path\":\"" + file("Report.PDF") +
                "\",\"content\":\"Annual report 2024\",\"warning\":\"文字版 PDF 脱敏后将导出为 .md 供 AI 使用，不覆盖原 PDF 排版。\"}},"
                "{\"Ok\":{\"name\":\"合同.docx\",\"ext\":\"docx\",\"path\":\"" + file("合同.docx") +
                "\",\"content\":\"甲方张三\\n乙方\",\"warning\":null}},"
                "{\"Ok\":{\"name\":\"表.xlsx\",\"ext\":\"xlsx\",\"path\":\"" + file("表.xlsx") +
                "\",\"content\":\"岑昕科技\",\"warning\":null}},"
                "{\"Err\":\"读取文件失败: 文件不存在 (os error 2)\"},"
                "{\"Err\":\"暂未检测到本地 LibreOffice 无头转换环境，请先用 WPS/Office 将 .doc 另存为 .docx 后导入。\"},"
                "{\"Err\":\"暂未检测到本地 LibreOffice 无头转换环境，请先用 WPS/Office 将 .xls 另存为 .xlsx 后导入。\"},"
                "{\"Err\":\"暂不支持的文件格式: .\"},"
                "{\"Err\":\"暂不支持的文件格式: .rtf\"}]\n");
}

TEST_F(DocumentInvokeTest, InspectReportsHiddenPropertiesOfOfficeFilesOnly) {
  write_test_file(files() / "a.docx",
                  docx_bytes({{"word/document.xml", word_document("")},
                              {"docProps/core.xml", "<cp:coreProperties><dc:creator>张三</dc:creator></cp:coreProperties>"},
                              {"word/comments.xml", "<w:comments><w:comment w:id=\"1\"></w:comment></w:comments>"}}));
  write_test_file(files() / "b.txt", "text");
  write_test_file(files() / "c.xlsx", "not a package");
  // The four paths stand for four outcomes: properties found, a format that has none, a file that
  // is gone and a broken package. Only the last becomes a read_error item; the missing file
  // answers with an empty list, just like the text file.
  Answer a = invoke("cmd_inspect_documents_metadata", "{\"paths\":[\"" + file("a.docx") + "\",\"" + file("b.txt") +
                                                          "\",\"" + file("gone.docx") + "\",\"" + file("c.xlsx") + "\"]}");
  EXPECT_EQ(a.out,
            "ok [{\"docPath\":\"" + file("a.docx") + "\",\"docName\":\"a.docx\",\"items\":["
            "{\"kind\":\"author\",\"label\":\"作者\",\"detail\":\"作者「张三」\"},"
            "{\"kind\":\"comments\",\"label\":\"批注\",\"detail\":\"批注 1 条\"}],\"totalCount\":2},"
            "{\"docPath\":\"" + file("b.txt") + "\",\"docName\":\"b.txt\",\"items\":[],\"totalCount\":0},"
            "{\"docPath\":\"" + file("gone.docx") + "\",\"docName\":\"gone.docx\",\"items\":[],\"totalCount\":0},"
            "{\"docPath\":\"" + file("c.xlsx") + "\",\"docName\":\"c.xlsx\",\"items\":[{\"kind\":\"read_error\","
            "\"label\":\"无法读取\",\"detail\":\"解压 XLSX 失败: 不是有效的 ZIP 文件（可能已损坏，或并非此格式）\"}],\"totalCount\":1}]\n");
}

TEST_F(DocumentInvokeTest, RedactedExportWritesEachItemInItsOwnFormat) {
  const std::string dir = (export_root() / "已脱敏").string();
  // With no items the folder is still created and named in the answer, but there is no file to
  // show, so nothing is revealed although autoOpenFolder is true.
  Answer a = invoke("cmd_export_redacted", "{\"req\":{\"items\":[],\"mappings\":[],\"autoOpenFolder\":true}}");
  EXPECT_EQ(a.out, "ok {\"outputDir\":\"" + dir + "\",\"exportedPaths\":[]}\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(a.err.find("call reveal"), std::string::npos);

  // The company name crosses from a plain into a bold run, so it can be found only in the joined
  // text of the paragraph. The author in the properties stays out of the way here, since the
  // request turns scrubbing off.
  write_test_file(files() / "合同.docx",
                  docx_bytes({{"word/document.xml",
                               word_document("<w:p><w:r><w:t>岑昕</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
                                             "<w:t>科技与张三</w:t></w:r></w:p>")},
                              {"docProps/core.xml", "<cp:coreProperties><dc:creator>张三</dc:creator></cp:coreProperties>"}}));
  // Three ways to write an item. A docx whose source exists is rewritten from that package, so
  // "unused" must not show up; one whose source is gone falls back to its redactedText as .txt; a
  // pdf is written as .md. The first two items share a name and still get files of their own,
  // because their extensions differ.
  a = invoke("cmd_export_redacted",
             std::string("{\"req\":{\"items\":[") +
                 "{\"name\":\"合同.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + file("合同.docx") + "\",\"redactedText\":\"unused\"}," +
                 "{\"name\":\"合同.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + file("gone.docx") + "\",\"redactedText\":\"〔人01〕\"}," +
                 "{\"name\":\"年报.pdf\",\"ext\":\"pdf\",\"redactedText\":\"# 〔企01〕\\n\"}]," +
                 "\"mappings\":" + kMappings + ",\"autoOpenFolder\":true,\"scrubOfficeMetadata\":false}}");
  // ASSERT and not EXPECT: the lines below dereference what is read from the exported files, which
  // makes sense only after a successful export.
  ASSERT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(a.out, "ok {\"outputDir\":\"" + dir + "\",\"exportedPaths\":[\"" + dir + "/合同_已脱敏.docx\",\"" + dir +
                       "/合同_已脱敏.txt\",\"" + dir + "/年报_已脱敏.md\"]}\n");
  // Of the three exported files it is the first that is revealed.
  EXPECT_NE(a.err.find("call reveal " + dir + "/合同_已脱敏.docx"), std::string::npos) << a.err;
  EXPECT_EQ(*tr::formats::read_docx_text(dir + "/合同_已脱敏.docx"), "〔企01〕与〔人01〕");
  EXPECT_EQ(read_test_file(dir + "/合同_已脱敏.txt"), "〔人01〕");  // source gone: plain text, named so
  EXPECT_EQ(read_test_file(dir + "/年报_已脱敏.md"), "# 〔企01〕\n");
}

// The final check of a text export knows the session's terms as it knows the
// word list's: a text that still holds one is not written.
TEST_F(DocumentInvokeTest, RedactedTextExportChecksTheSessionTerms) {
  // Ends after the rules object with the request still open, so that either the session terms or
  // just the closing braces can follow. The two calls then differ in nothing else. The mapping
  // list is empty, which leaves sessionTerms as the one place that names 青岚计划.
  const std::string item =
      "{\"req\":{\"items\":[{\"name\":\"剪贴板文本_1.txt\",\"ext\":\"txt\",\"redactedText\":\"项目代号青岚计划。\"}],"
      "\"mappings\":[],\"autoOpenFolder\":false,\"rules\":{\"orgPerson\":true,\"contact\":true,\"amount\":true,"
      "\"tech\":true,\"sharedMapping\":true,\"placeholderStyle\":\"hex\",\"keepAmountUnit\":true}";
  Answer a = invoke("cmd_export_redacted",
                    item + ",\"sessionTerms\":[{\"primary\":\"青岚计划\",\"category\":\"project\"}]}}");
  EXPECT_EQ(a.status, 1) << a.out;
  // Only the part of the message that names the term is compared.
  EXPECT_NE(a.out.find("「青岚计划」仍在"), std::string::npos) << a.out;
  EXPECT_FALSE(std::filesystem::exists(export_root() / "已脱敏" / "剪贴板文本_1_已脱敏.txt"));
  // Without the term the same text is written.
  a = invoke("cmd_export_redacted", item + "}}");
  EXPECT_EQ(a.status, 0) << a.out;
}

TEST_F(DocumentInvokeTest, RestoredExportRoundTripsAnOfficeFile) {
  const std::string original =
      word_document("<w:p><w:r><w:t>甲方：岑昕</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>科技，联系人张三</w:t></w:r></w:p>");
  write_test_file(files() / "合同.docx",
                  docx_bytes({{"word/document.xml", original}, {"word/styles.xml", "<w:styles/>"}}));
  // redactedText is empty because the source package exists and supplies the text.
  Answer a = invoke("cmd_export_redacted",
                    "{\"req\":{\"items\":[{\"name\":\"合同.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + file("合同.docx") +
                        "\",\"redactedText\":\"\"}],\"mappings\":" + kMappings + ",\"autoOpenFolder\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  // The redacted file becomes the source of the restore below, as when the same document comes
  // back after use.
  const std::string redacted = (export_root() / "已脱敏/合同_已脱敏.docx").string();
  EXPECT_EQ(*tr::formats::read_docx_text(redacted), "甲方：〔企01〕，联系人〔人01〕");

  // An unconfirmed tolerant match in any item blocks the whole batch before the folder exists.
  const std::string items =
      "[{\"docId\":\"d1\",\"name\":\"合同.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + redacted +
      "\",\"aiText\":\"〔人01〕\",\"fuzzyConfirmed\":false},"
      "{\"docId\":\"d2\",\"name\":\"回复.txt\",\"ext\":\"txt\",\"aiText\":\"请联系 [人 01]\",\"fuzzyConfirmed\":";
  a = invoke("cmd_export_restored", "{\"req\":{\"items\":" + items + "false}],\"mappings\":" + kMappings +
                                        ",\"autoOpenFolder\":true}}");
  EXPECT_EQ(a.out, "err \"存在未确认的疑似被 AI 改写标记，已拦截批量导出，请先复核确认。\"\n");
  EXPECT_EQ(a.status, 1);
  EXPECT_FALSE(std::filesystem::exists(export_root() / "已还原"));

  a = invoke("cmd_export_restored", "{\"req\":{\"items\":" + items + "true}],\"mappings\":" + kMappings +
                                        ",\"autoOpenFolder\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  const std::string dir = (export_root() / "已还原").string();
  EXPECT_EQ(a.out, "ok {\"outputDir\":\"" + dir + "\",\"exportedPaths\":[\"" + dir + "/合同_已还原.docx\",\"" + dir +
                       "/回复_已还原.txt\"]}\n");
  // Restored from the redacted package and not from aiText, which holds nothing but 〔人01〕.
  EXPECT_EQ(*tr::formats::read_docx_text(dir + "/合同_已还原.docx"), "甲方：岑昕科技，联系人张三");
  EXPECT_EQ(read_test_file(dir + "/回复_已还原.txt"), "请联系 张三");
}

// The check before a restored export also covers what a Word file's own text
// gives: a leftover of a known token in it blocks the export, and no file is
// left under the item's name.
TEST_F(DocumentInvokeTest, RestoredOfficeExportChecksTheTextItWrites) {
  // ［企1］ has full-width brackets and one digit fewer than 〔企01〕, so it counts as rewritten,
  // whereas the aiText of the item holds just an exact token. A check of aiText alone would let
  // this file through.
  write_test_file(files() / "改写.docx",
                  docx_bytes({{"word/document.xml",
                               word_document("<w:p><w:r><w:t>甲方：［企1］，联系人〔人01〕</w:t></w:r></w:p>")}}));
  const std::string item = "{\"docId\":\"d1\",\"name\":\"改写.docx\",\"ext\":\"docx\",\"sourcePath\":\"" +
                           file("改写.docx") + "\",\"aiText\":\"〔人01〕\",\"fuzzyConfirmed\":";
  Answer a = invoke("cmd_export_restored", "{\"req\":{\"items\":[" + item + "false}],\"mappings\":" + kMappings +
                                               ",\"autoOpenFolder\":false}}");
  EXPECT_EQ(a.out, "err \"存在未确认的疑似被 AI 改写标记，已拦截批量导出，请先复核确认。\"\n");
  EXPECT_FALSE(std::filesystem::exists(export_root() / "已还原" / "改写_已还原.docx"));

  a = invoke("cmd_export_restored", "{\"req\":{\"items\":[" + item + "true}],\"mappings\":" + kMappings +
                                        ",\"autoOpenFolder\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  // The confirmation given for the item also covers the mark that is found only inside its file.
  EXPECT_EQ(*tr::formats::read_docx_text((export_root() / "已还原" / "改写_已还原.docx").string()),
            "甲方：岑昕科技，联系人张三");
}

// A part the restore cannot rewrite (here an embedded object holding a
// token in UTF-16) and that still holds a token of the session fails the
// item, naming the part; no file is left under the item's name.
TEST_F(DocumentInvokeTest, RestoredOfficeExportFailsOnATokenItCannotRestore) {
  // Low byte first, so 14 30 is U+3014 and BA 4E is U+4EBA. The digits have a zero as their second
  // byte, and a string built without the length 10 would end at the first of them.
  const std::string token_utf16("\x14\x30\xBA\x4E\x30\x00\x31\x00\x15\x30", 10);  // 〔人01〕
  write_test_file(files() / "附件.docx",
                  docx_bytes({{"word/document.xml", word_document("<w:p><w:r><w:t>联系人〔人01〕</w:t></w:r></w:p>")},
                              {"word/embeddings/oleObject1.bin", "\xD0\xCF\x11\xE0" + token_utf16}}));
  // aiText is empty and the mark in the body is exact, so no fuzzy match is there to stop this
  // export. The refusal can come only from the embedded part.
  Answer a = invoke("cmd_export_restored",
                    "{\"req\":{\"items\":[{\"docId\":\"d1\",\"name\":\"附件.docx\",\"ext\":\"docx\",\"sourcePath\":\"" +
                        file("附件.docx") + "\",\"aiText\":\"\",\"fuzzyConfirmed\":false}],\"mappings\":" + kMappings +
                        ",\"autoOpenFolder\":false}}");
  EXPECT_EQ(a.out, "err \"还原失败: word/embeddings/oleObject1.bin 无法还原，其中仍有占位符 〔人01〕\"\n");
  EXPECT_FALSE(std::filesystem::exists(export_root() / "已还原" / "附件_已还原.docx"));
}

TEST_F(DocumentInvokeTest, WorkbookRoundTripKeepsEverythingButTheText) {
  // The order counts: entry i of the restored package is compared with entries[i] below. Between
  // them the parts hold a name split over two runs, an inline string with an escaped &, a formula
  // with a cached result, a comment with an author, and a company in the properties.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"客户\"/></sheets></workbook>"},
      {"xl/sharedStrings.xml",
       "<sst><si><r><t>岑昕</t></r><r><rPr><b/></rPr><t>科技</t></r></si><si><t>联系人：张三</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>张三 &amp; 岑昕科技</t></is></c>"
       "<c><f>SUM(A1:A2)</f><v>0</v></c></row></sheetData></worksheet>"},
      {"xl/styles.xml", "<styleSheet/>"},
      {"xl/comments1.xml",
       "<comments><authors><author>Shaun Kalley</author></authors><commentList><comment ref=\"A1\" authorId=\"0\">"
       "<text><r><t>Shaun Kalley:</t></r><r><t xml:space=\"preserve\">\n请张三核对</t></r></text></comment>"
       "</commentList></comments>"},
      {"docProps/app.xml", "<Properties><Company>岑昕科技</Company></Properties>"}};
  write_test_file(files() / "客户.xlsx", docx_bytes(entries));
  Answer a = invoke("cmd_export_redacted",
                    "{\"req\":{\"items\":[{\"name\":\"客户.xlsx\",\"ext\":\"xlsx\",\"sourcePath\":\"" + file("客户.xlsx") +
                        "\",\"redactedText\":\"\"}],\"mappings\":" + kMappings +
                        ",\"autoOpenFolder\":false,\"scrubOfficeMetadata\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  const std::string redacted = (export_root() / "已脱敏/客户_已脱敏.xlsx").string();
  // The formula's cached result is read as well.
  EXPECT_EQ(*tr::formats::read_xlsx_shared_strings(redacted),
            "〔企01〕\n联系人：〔人01〕\n〔人01〕 & 〔企01〕\n0\nShaun Kalley:\n请〔人01〕核对");
  a = invoke("cmd_export_restored",
             "{\"req\":{\"items\":[{\"docId\":\"x\",\"name\":\"客户.xlsx\",\"ext\":\"xlsx\",\"sourcePath\":\"" + redacted +
                 "\",\"aiText\":\"\",\"fuzzyConfirmed\":false}],\"mappings\":" + kMappings + ",\"autoOpenFolder\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  const std::string restored = (export_root() / "已还原/客户_已还原.xlsx").string();
  // Compares the text only. How it is spread over the runs of the shared strings is left open, so
  // that part is passed over in the byte comparison below.
  EXPECT_EQ(*tr::formats::read_xlsx_shared_strings(restored), *tr::formats::read_xlsx_shared_strings(file("客户.xlsx")));

  auto reader = tr::formats::ZipReader::open(restored, "", "");
  ASSERT_TRUE(reader.ok());
  // Stops here on a difference, because the loop uses one index for both sides.
  ASSERT_EQ(reader->entry_count(), entries.size());
  for (uint64_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].first);
    EXPECT_EQ(*reader->entry_name(i), entries[i].first);
    std::string content = *reader->read_bytes(i);
    if (entries[i].first == "docProps/app.xml") {
      // The restored export always scrubs the properties, and only them:
      // comments keep their author and their author line.
      EXPECT_EQ(content, "<Properties><Company></Company></Properties>");
    } else if (entries[i].first == "xl/worksheets/sheet1.xml") {
      // The text of this sheet was rewritten twice and has been compared above through the reader;
      // as bytes only the formula and its result are looked at.
      EXPECT_NE(content.find("<f>SUM(A1:A2)</f><v>0</v>"), std::string::npos);
    } else if (entries[i].first != "xl/sharedStrings.xml") {
      // Covers the workbook, the styles and the comments. The comment's text was redacted and
      // restored in between and must still equal its source to the byte.
      EXPECT_EQ(content, entries[i].second);
    }
  }
}

// A workbook's redacted export replaces what its preview shows: numbers
// written as plain integers keep every digit, a known phone stays inside a
// decimal number, and of the session table only the entries the item's own
// answer uses are applied (a term since removed from the word list stays).
TEST_F(DocumentInvokeTest, RedactedWorkbookReplacesWhatItsPreviewShows) {
  // A1 holds an 18-digit number, more than a double can keep exactly, so a reader going through
  // floating point would change its last digits. B1 has the digits of a phone number inside a
  // decimal, C1 has the same phone in a text, and D1 a name that is in the session table but not
  // among the item's own entries.
  write_test_file(files() / "名单.xlsx",
                  docx_bytes({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"名单\"/></sheets></workbook>"},
                              {"xl/worksheets/sheet1.xml",
                               "<worksheet><sheetData><row>"
                               "<c r=\"A1\"><v>320102198512310029</v></c>"
                               "<c r=\"B1\"><v>0.13812345678</v></c>"
                               "<c r=\"C1\" t=\"inlineStr\"><is><t>电话13812345678</t></is></c>"
                               "<c r=\"D1\" t=\"inlineStr\"><is><t>联系人张三</t></is></c>"
                               "</row></sheetData></worksheet>"}}));
  // What the page read from the file, and the entries of its answer.
  auto source = tr::formats::ZipReader::open(file("名单.xlsx"), "", "");
  ASSERT_TRUE(source.ok());
  // Part 1 is the sheet, the second one packed above.
  auto read = tr::formats::collect_sheet_texts(*source->read_bytes(1));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (std::vector<std::string>{"320102198512310029", "0.13812345678", "电话13812345678", "联系人张三"}));
  // The entries of the item's own answer: the number and the phone. 张三 is left out on purpose.
  const std::string own =
      "[{\"token\":\"〔证01〕\",\"orig\":\"320102198512310029\",\"category\":\"id_card\",\"source\":\"regex\"},"
      "{\"token\":\"〔号01〕\",\"orig\":\"13812345678\",\"category\":\"phone\",\"source\":\"regex\"}]";
  // Joins two JSON lists as text: kMappings without its closing bracket, a comma, then `own`
  // without its opening bracket. The result has four entries.
  const std::string table = std::string(kMappings).substr(0, std::string(kMappings).size() - 1) + "," + own.substr(1);
  Answer a = invoke("cmd_export_redacted",
                    "{\"req\":{\"items\":[{\"name\":\"名单.xlsx\",\"ext\":\"xlsx\",\"sourcePath\":\"" +
                        file("名单.xlsx") + "\",\"redactedText\":\"\",\"mappings\":" + own + "}],\"mappings\":" + table +
                        ",\"autoOpenFolder\":false,\"scrubOfficeMetadata\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  const std::string redacted = (export_root() / "已脱敏/名单_已脱敏.xlsx").string();
  // D1 keeps 张三 although the table passed along has an entry for it, because the item's own list
  // goes before the table. B1 is unchanged even though the phone is in both lists.
  EXPECT_EQ(*tr::formats::read_xlsx_shared_strings(redacted), "〔证01〕\n0.13812345678\n电话〔号01〕\n联系人张三");

  // Without entries of its own an item still gets the whole table.
  std::filesystem::remove(redacted);
  a = invoke("cmd_export_redacted",
             "{\"req\":{\"items\":[{\"name\":\"名单.xlsx\",\"ext\":\"xlsx\",\"sourcePath\":\"" + file("名单.xlsx") +
                 "\",\"redactedText\":\"\"}],\"mappings\":" + table + ",\"autoOpenFolder\":false,\"scrubOfficeMetadata\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  // The only difference from the first export is the last cell, where 张三 is now replaced from the
  // table.
  EXPECT_EQ(*tr::formats::read_xlsx_shared_strings(redacted),
            "〔证01〕\n0.13812345678\n电话〔号01〕\n联系人〔人01〕");
}

// Digits stored as text (inline and shared strings) and numbers that hold a
// phone or a card go through a redacted and a restored export: every part
// of the restored workbook but its properties equals the source, so each
// cell keeps its value and its type.
TEST_F(DocumentInvokeTest, RestoredWorkbookEqualsItsSourceCellByCell) {
  // The same two values in three forms: inline strings in A1 and B1, shared strings in C1 and D1,
  // and numbers in E1 and F1. A restore that turned a number into a text, or a text into a number,
  // would change the sheet. C1 points to string 0, the card, and D1 to string 1, the phone.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"号码\"/></sheets></workbook>"},
      {"xl/sharedStrings.xml", "<sst><si><t>6222021234567894</t></si><si><t>13812345678</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
       "<c r=\"A1\" t=\"inlineStr\"><is><t>13812345678</t></is></c><c r=\"B1\" t=\"inlineStr\"><is>"
       "<t>6222021234567894</t></is></c><c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"D1\" t=\"s\"><v>1</v></c>"
       "<c r=\"E1\"><v>13812345678</v></c><c r=\"F1\"><v>6222021234567894</v></c></row></sheetData></worksheet>"}};
  const std::string mappings =
      "[{\"token\":\"〔号01〕\",\"orig\":\"13812345678\",\"category\":\"phone\",\"source\":\"regex\"},"
      "{\"token\":\"〔卡01〕\",\"orig\":\"6222021234567894\",\"category\":\"bank_card\",\"source\":\"regex\"}]";
  write_test_file(files() / "号码.xlsx", docx_bytes(entries));
  Answer a = invoke("cmd_export_redacted",
                    "{\"req\":{\"items\":[{\"name\":\"号码.xlsx\",\"ext\":\"xlsx\",\"sourcePath\":\"" + file("号码.xlsx") +
                        "\",\"redactedText\":\"\"}],\"mappings\":" + mappings +
                        ",\"autoOpenFolder\":false,\"scrubOfficeMetadata\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  const std::string redacted = (export_root() / "已脱敏/号码_已脱敏.xlsx").string();
  // Six lines for six cells, but not one for one: the two shared strings come first, then A1, B1,
  // E1 and F1. C1 and D1 hold only indexes.
  EXPECT_EQ(*tr::formats::read_xlsx_shared_strings(redacted),
            "〔卡01〕\n〔号01〕\n〔号01〕\n〔卡01〕\n〔号01〕\n〔卡01〕");
  a = invoke("cmd_export_restored",
             "{\"req\":{\"items\":[{\"docId\":\"x\",\"name\":\"号码.xlsx\",\"ext\":\"xlsx\",\"sourcePath\":\"" +
                 redacted + "\",\"aiText\":\"\",\"fuzzyConfirmed\":false}],\"mappings\":" + mappings +
                 ",\"autoOpenFolder\":false}}");
  ASSERT_EQ(a.status, 0) << a.out;
  auto reader = tr::formats::ZipReader::open((export_root() / "已还原/号码_已还原.xlsx").string(), "", "");
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(reader->entry_count(), entries.size());
  // A text the export rewrote keeps its spaces (xml:space), as in any export.
  auto without_space = [](std::string text) {
    const std::string attribute = " xml:space=\"preserve\"";
    // Erases one attribute and searches again from the start; the text gets shorter each time, so
    // the loop ends. The sources above have no such attribute, so what is removed was added by an
    // export.
    for (size_t at; (at = text.find(attribute)) != std::string::npos;) text.erase(at, attribute.size());
    return text;
  };
  for (uint64_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].first);
    EXPECT_EQ(*reader->entry_name(i), entries[i].first);
    // This package has no property parts, so all its parts can be compared whole, the number cells
    // included.
    EXPECT_EQ(without_space(*reader->read_bytes(i)), entries[i].second);
  }
}

// The redacted export's final check with the request's word list and rules:
// text the detection never read (here a tracked deletion) and the bytes of
// binary parts fail the export, and nothing is left under the item's name.
TEST_F(DocumentInvokeTest, RedactedOfficeExportFailsOnOriginalsTheDetectionNeverSaw) {
  const std::string utf16_name("\x20\x5F\x09\x4E", 4);  // 张三 in UTF-16LE
  // Four characters in eight bytes, long enough for a hit in a binary part to count, unlike the
  // two-character name above.
  const std::string utf16_company("\x91\x5C\x15\x66\xD1\x79\x80\x62", 8);  // 岑昕科技 in UTF-16LE
  struct Case {
    const char* what;
    // Put into a tracked deletion (w:del) after the visible text; empty leaves the element out.
    std::string deletion;
    std::string dict;  // the request's dictRaw; empty: not given
    // The bytes of word/vbaProject.bin; empty: the package has no such part.
    std::string binary;
    std::string error;  // empty: exported
  } cases[] = {
      {"word-list term in a deletion", "删除的王五", "王五", "", "脱敏校验失败：「王五」仍在 修订删除内容（word/document.xml）"},
      {"phone number in a deletion", "电话13812345678", "", "",
       "脱敏校验失败：「13812345678」仍在 修订删除内容（word/document.xml）"},
      {"deletion without findings", "删除的王五", "", "", ""},
      {"original in a binary part", "", "", "VBA" + utf16_company, "脱敏校验失败：「岑昕科技」仍在 宏代码（word/vbaProject.bin）"},
      // Two characters turn up in any binary by chance.
      {"short original in a binary part", "", "", "VBA" + utf16_name, ""},
      {"binary part without originals", "", "", "VBA", ""},
  };
  // The same deletion 删除的王五 appears in two rows: it is refused when the word list names 王五 and
  // passes when there is no list, so a deletion as such is no reason to refuse. The phone row
  // needs no list, because a rule finds the number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The visible text is the same in every row and can be replaced from the table, so a refusal
    // comes from the deletion or the binary part.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"word/document.xml",
         word_document("<w:p><w:r><w:t>联系人张三</w:t></w:r>" +
                       (c.deletion.empty() ? std::string()
                                           : "<w:del w:author=\"x\"><w:r><w:delText>" + c.deletion +
                                                 "</w:delText></w:r></w:del>") +
                       "</w:p>")}};
    if (!c.binary.empty()) entries.emplace_back("word/vbaProject.bin", c.binary);
    write_test_file(files() / "修订.docx", docx_bytes(entries));
    // Without a word list the key is left out of the request instead of being sent empty.
    const std::string dict = c.dict.empty() ? "" : ",\"dictRaw\":\"" + c.dict + "\"";
    Answer a = invoke("cmd_export_redacted",
                      "{\"req\":{\"items\":[{\"name\":\"修订.docx\",\"ext\":\"docx\",\"sourcePath\":\"" +
                          file("修订.docx") + "\",\"redactedText\":\"\"}],\"mappings\":" + kMappings +
                          ",\"autoOpenFolder\":false" + dict + "}}");
    const std::filesystem::path out = export_root() / "已脱敏/修订_已脱敏.docx";
    if (c.error.empty()) {
      ASSERT_EQ(a.status, 0) << a.out;
      EXPECT_EQ(*tr::formats::read_docx_text(out.string()), "联系人〔人01〕");
      // All rows export to one name; a file left here would make the check of a later refusal
      // fail.
      std::filesystem::remove(out);
    } else {
      EXPECT_EQ(a.out, "err \"" + c.error + "\"\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// The final check reads what the detection reads: numbers as shown,
// declared entities, never the rules over a formula (its string literals are
// not shown; the word list and the session's originals are looked for
// there); what lies inside a whitelisted text is no finding, as in
// redaction. Refusals name what was found and where.
TEST_F(DocumentInvokeTest, RedactedOfficeExportChecksWhatTheDetectionSees) {
  // The rows put their cells between these two pieces. The row on conditional formats closes the
  // sheet data itself, since its rules come after that element.
  const std::string sheet_head = "<worksheet><sheetData><row r=\"1\">";
  const std::string sheet_tail = "</row></sheetData></worksheet>";
  struct Case {
    const char* what;
    // Decides which reader and which output name the row gets.
    std::string ext;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string dict;       // the request's dictRaw; empty: not given
    std::string whitelist;  // JSON list
    std::string error;      // empty: exported
  } cases[] = {
      {"phone in a number cell", "xlsx",
       {{"xl/worksheets/sheet1.xml", sheet_head + "<c r=\"A1\"><v>13812345678</v></c>" + sheet_tail}}, "", "[]",
       "脱敏校验失败：「13812345678」仍在 单元格（xl/worksheets/sheet1.xml）"},
      {"phone no session holds in a formula's string literal", "xlsx",
       {{"xl/worksheets/sheet1.xml",
         sheet_head + "<c r=\"A1\" t=\"str\"><f>\"电话\"&amp;\"13812345678\"</f></c>" + sheet_tail}},
       "", "[]", ""},
      {"cell reference in a formula's string literal", "xlsx",
       {{"xl/worksheets/sheet1.xml", sheet_head + "<c r=\"A1\"><f>INDIRECT(\"$B$9\")</f><v>0</v></c>" + sheet_tail}},
       "", "[]", ""},
      {"word-list term in a formula's string literal", "xlsx",
       {{"xl/worksheets/sheet1.xml",
         sheet_head + "<c r=\"A1\" t=\"str\"><f>\"联系人\"&amp;\"王五\"</f></c>" + sheet_tail}},
       "王五 => 人", "[]", "脱敏校验失败：「王五」仍在 公式（xl/worksheets/sheet1.xml）"},
      {"table and conditional-format formulas", "xlsx",
       {{"xl/worksheets/sheet1.xml",
         sheet_head + "<c r=\"A1\"><v>1</v></c>" + "</row></sheetData><conditionalFormatting sqref=\"A1\">"
                                                  "<cfRule type=\"expression\"><formula>$A$1&gt;$B$3</formula></cfRule>"
                                                  "</conditionalFormatting></worksheet>"},
        {"xl/tables/table1.xml",
         "<table name=\"T\" displayName=\"T\" ref=\"A1:B3\"><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"a\"/>"
         "<tableColumn id=\"2\" name=\"b\"><calculatedColumnFormula>[a]*$B$3</calculatedColumnFormula></tableColumn>"
         "</tableColumns></table>"}},
       "", "[]", ""},
      {"term inside a whitelisted name", "docx",
       {{"word/document.xml", word_document("<w:p><w:r><w:t>国家电网公司，联系人张三</w:t></w:r></w:p>")}}, "电网 => 企",
       "[\"国家电网公司\"]", ""},
      {"phone inside a whitelisted text", "docx",
       {{"word/document.xml", word_document("<w:p><w:r><w:t>客服热线13800138000</w:t></w:r></w:p>")}}, "",
       "[\"客服热线13800138000\"]", ""},
      {"the same phone elsewhere", "docx",
       {{"word/document.xml", word_document("<w:p><w:r><w:t>热线13800138000</w:t></w:r></w:p>")}}, "",
       "[\"客服热线13800138000\"]", "脱敏校验失败：「13800138000」仍在 正文（word/document.xml）"},
      {"phone in a declared entity", "xlsx",
       {{"xl/sharedStrings.xml", "<!DOCTYPE sst [<!ENTITY p \"13812345678\">]><sst><si><t>电话&p;</t></si></sst>"}}, "",
       "[]", "脱敏校验失败：「13812345678」仍在 文档类型声明（xl/sharedStrings.xml）"},
      {"phone in a header", "docx",
       {{"word/document.xml", word_document("<w:p/>")},
        {"word/header1.xml", "<w:hdr xmlns:w=\"w\"><w:p><w:r><w:t>13812345678</w:t></w:r></w:p></w:hdr>"}},
       "", "[]", "脱敏校验失败：「13812345678」仍在 页眉（word/header1.xml）"},
  };
  // The phone rows show how the whitelist works. 客服热线13800138000 is listed as a whole, so the
  // number inside it is no finding; in 热线13800138000 the listed text does not occur, and the same
  // digits are refused. The formula rows draw a similar line: a phone in a string literal passes,
  // as the rules do not run over formulas, while 王五 from the word list is refused there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "检查." + c.ext;
    write_test_file(files() / name, docx_bytes(c.entries));
    const std::string dict = c.dict.empty() ? "" : ",\"dictRaw\":\"" + c.dict + "\"";
    // The table goes along in every row, which is why 张三 beside the whitelisted company name is
    // replaced and does not end that export. The whitelist is pasted without quotes, being JSON
    // already.
    Answer a = invoke("cmd_export_redacted",
                      "{\"req\":{\"items\":[{\"name\":\"" + name + "\",\"ext\":\"" + c.ext + "\",\"sourcePath\":\"" +
                          file(name) + "\",\"redactedText\":\"\"}],\"mappings\":" + kMappings +
                          ",\"autoOpenFolder\":false,\"whitelist\":" + c.whitelist + dict + "}}");
    const std::filesystem::path out = export_root() / ("已脱敏/检查_已脱敏." + c.ext);
    if (c.error.empty()) {
      EXPECT_EQ(a.status, 0) << a.out;
      // Rows with the same extension share an output name, so an exported file must be gone before
      // the next refusal is checked.
      std::filesystem::remove(out);
    } else {
      EXPECT_EQ(a.out, "err \"" + c.error + "\"\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST_F(DocumentInvokeTest, RedactedTextExportRunsTheFinalCheck) {
  struct Case {
    const char* what;
    const char* name;
    // Pasted into the request as it stands: the \\n in a row reaches the command as the JSON
    // escape for a line break.
    const char* text;       // the item's redactedText (JSON)
    const char* mappings;   // JSON list
    const char* whitelist;  // JSON list
    // Given separately because it does not follow from the name: a docx without its package is
    // written as .txt.
    const char* written;    // the exported file's name
    std::string error;      // empty: exported
  } cases[] = {
      {"the source text as its redacted text", "说明.txt", "联系人张三，电话13812345678", kMappings, "[]",
       "说明_已脱敏.txt", "脱敏校验失败：「张三」仍在 正文（说明_已脱敏.txt）"},
      {"the source text before any answer", "说明.md", "# 联系人\\n电话13812345678", "[]", "[]", "说明_已脱敏.md",
       "脱敏校验失败：「13812345678」仍在 正文（说明_已脱敏.md）"},
      {"an Office item without its package", "合同.docx", "甲方岑昕科技", kMappings, "[]", "合同_已脱敏.txt",
       "脱敏校验失败：「岑昕科技」仍在 正文（合同_已脱敏.txt）"},
      {"a table", "名单.csv", "姓名,电话\\n〔人01〕,13812345678\\n", kMappings, "[]", "名单_已脱敏.csv",
       "脱敏校验失败：「13812345678」仍在 正文（名单_已脱敏.csv）"},
      {"a redacted text", "说明.txt", "联系人〔人01〕，〔企01〕", kMappings, "[]", "说明_已脱敏.txt", ""},
      {"a whitelisted text", "说明.md", "客服热线13800138000，联系人张三", kMappings, "[\"客服热线13800138000\", \"张三\"]",
       "说明_已脱敏.md", ""},
  };
  // The first row is refused for an original the table knows. The second has an empty table, so
  // its phone number can be found only by a rule. The last one shows that a whitelisted text
  // passes even when the table holds it: 张三 is in both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.name;
    // The part after the last dot; all names in the rows have one.
    const std::string ext = name.substr(name.rfind('.') + 1);
    // The source path names a file that does not exist, so the docx row has to be written from its
    // redactedText.
    Answer a = invoke("cmd_export_redacted", "{\"req\":{\"items\":[{\"name\":\"" + name + "\",\"ext\":\"" + ext +
                                                 "\",\"sourcePath\":\"" + file("gone." + ext) +
                                                 "\",\"redactedText\":\"" + c.text + "\"}],\"mappings\":" +
                                                 c.mappings + ",\"autoOpenFolder\":false,\"whitelist\":" +
                                                 c.whitelist + "}}");
    const std::filesystem::path out = export_root() / "已脱敏" / c.written;
    if (c.error.empty()) {
      EXPECT_EQ(a.status, 0) << a.out;
      EXPECT_TRUE(std::filesystem::exists(out));
      // Several rows write to 说明_已脱敏.txt or 说明_已脱敏.md, so a file must not outlive its row.
      std::filesystem::remove(out);
    } else {
      EXPECT_EQ(a.out, "err \"" + c.error + "\"\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST_F(DocumentInvokeTest, FailingItemEndsTheExportAndLeavesNothingUnderItsName) {
  write_test_file(files() / "ok.txt", "x");
  write_test_file(files() / "broken.docx", "not a zip archive at all");
  // A good item, a broken one and another good one. The file written before the failure stays, the
  // broken item leaves nothing, and the third is not reached.
  Answer a = invoke("cmd_export_redacted",
                    "{\"req\":{\"items\":[{\"name\":\"一.txt\",\"ext\":\"txt\",\"redactedText\":\"1\"},"
                    "{\"name\":\"二.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + file("broken.docx") +
                        "\",\"redactedText\":\"2\"},"
                        "{\"name\":\"三.txt\",\"ext\":\"txt\",\"redactedText\":\"3\"}],\"mappings\":[],\"autoOpenFolder\":true}}");
  EXPECT_EQ(a.out, "err \"解压源 DOCX 失败: 不是有效的 ZIP 文件（可能已损坏，或并非此格式）\"\n");
  EXPECT_EQ(a.status, 1);
  const std::filesystem::path dir = export_root() / "已脱敏";
  EXPECT_TRUE(std::filesystem::exists(dir / "一_已脱敏.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "二_已脱敏.docx"));
  EXPECT_FALSE(std::filesystem::exists(dir / "三_已脱敏.txt"));
  // autoOpenFolder is true and one file was written, yet a failed export reveals nothing.
  EXPECT_EQ(a.err.find("call reveal"), std::string::npos);
}

TEST_F(DocumentInvokeTest, ExportDocumentCreatesItsFolderFirst) {
  // Takes the place of a redaction or a restore and changes nothing, so the test is about folders
  // and files only.
  const tr::formats::SegmentTransform same = [](std::string_view s) { return std::string(s); };
  // Two levels are missing, so the parent has to be created along with the folder.
  const std::filesystem::path gone = dir_.path() / "gone" / "已脱敏";
  auto written = tr::commands::export_document(std::nullopt, "txt", "正文", same, gone, "a_已脱敏", "txt", false);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_test_file(*written), "正文");

  // No folder can be created below a regular file; the system answers with error 20, "Not a
  // directory", even for root.
  write_test_file(dir_.path() / "blocker", "a file where a folder should be");
  for (const char* ext : {"txt", "docx"}) {
    SCOPED_TRACE(ext);
    // The source none.docx does not exist either. The error expected is the folder's for both
    // extensions, so it has to come before anything that depends on the source.
    auto failed = tr::commands::export_document(file("none.docx"), ext, "x", same, dir_.path() / "blocker" / "sub",
                                                "a_已脱敏", ext, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "创建输出目录失败: Not a directory (os error 20)");
  }
}

// Every command that reads a path the user gave refuses a FIFO, a device and
// a file past its size bound at once, instead of blocking the command thread
// or running out of memory; the export leaves no file behind.
TEST_F(DocumentInvokeTest, SpecialAndHugeFilesAreRefusedWithoutBlocking) {
  std::filesystem::create_directories(files());
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here, so a command that opened one like an ordinary file would hang. The extensions lead to
  // the different readers.
  for (const char* name : {"pipe.txt", "pipe.docx", "pipe.qmap", "pipe.json", "pipe.toml"}) {
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
  }
  {
    // A sparse file one byte past the bound for documents.
    std::ofstream big(file("big.txt"));
    // Seeking to the bound and writing one byte makes the file one byte too long while taking up
    // hardly any disk space. The block around it closes the stream, so the size is final before a
    // command looks at the file.
    big.seekp(static_cast<std::streamoff>(tr::kMaxDocumentFileBytes));
    big.put('x');
  }
  // The commands share this reason and put their own words in front of it, which the expected
  // answers spell out.
  const std::string not_regular = "not a regular file";
  const struct {
    std::string command;
    std::string args;
    std::string want;
  } cases[] = {
      {"cmd_load_files",
       "{\"paths\":[\"" + file("pipe.txt") + "\",\"/dev/zero\",\"" + file("pipe.docx") + "\",\"" +
           file("big.txt") + "\"]}",
       "ok [{\"Err\":\"读取文件失败: " + not_regular + "\"},{\"Err\":\"读取文件失败: " + not_regular +
           "\"},{\"Err\":\"打开 DOCX 失败: " + not_regular +
           "\"},{\"Err\":\"读取文件失败: file is larger than the 1024 MiB limit\"}]\n"},
      {"cmd_inspect_documents_metadata", "{\"paths\":[\"" + file("pipe.docx") + "\"]}",
       "ok [{\"docPath\":\"" + file("pipe.docx") + "\",\"docName\":\"pipe.docx\",\"items\":[{\"kind\":\"read_error\","
       "\"label\":\"无法读取\",\"detail\":\"打开 DOCX 失败: " + not_regular + "\"}],\"totalCount\":1}]\n"},
      {"cmd_export_redacted",
       "{\"req\":{\"items\":[{\"name\":\"p.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + file("pipe.docx") +
           "\",\"redactedText\":\"x\"}],\"mappings\":[],\"autoOpenFolder\":false}}",
       "err \"打开源 DOCX 失败: " + not_regular + "\"\n"},
      {"cmd_import_qmap", "{\"path\":\"" + file("pipe.qmap") + "\",\"passphrase\":\"12345678\"}",
       "err \"读取 .qmap 失败: " + not_regular + "\"\n"},
      {"cmd_import_department_toml", "{\"path\":\"" + file("pipe.toml") + "\"}",
       "err \"「pipe.toml」读取 TOML 配置文件失败: " + not_regular + "\"\n"},
      {"cmd_import_profile_json", "{\"path\":\"" + file("pipe.json") + "\"}",
       "err \"读取词库包文件失败: " + not_regular + "\"\n"},
  };
  // The first row takes four bad paths in one call and expects four errors in the same order.
  // /dev/zero is there because it has no end: reading it until it stops would fill the memory. The
  // big file is refused by its size and gets a different reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = invoke(c.command, c.args);
    EXPECT_EQ(a.out, c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(export_root() / "已脱敏" / "p_已脱敏.docx"));
}

// The system's calls take a path only up to a NUL byte: "a\0.docx" would
// name the file "a". Every command given a path refuses one holding a NUL
// before it reads, writes or shows anything.
TEST_F(DocumentInvokeTest, PathsHoldingANulByteAreRefused) {
  // A valid Word package under the shortened name "a". A command that let the NUL through to the
  // system would find and open it, so a missing file cannot be what makes these calls fail.
  write_test_file(files() / "a", docx_bytes({{"word/document.xml", word_document("<w:p><w:r><w:t>甲方</w:t></w:r></w:p>")}}));
  const std::string cut = file("a") + "\\u0000";  // JSON for a NUL after ".../a"
  const struct {
    std::string command;
    std::string args;
    std::string key;     // the argument refused
    std::string member;  // the member of the record given there
  } cases[] = {
      {"cmd_load_files", "{\"paths\":[\"" + cut + ".txt\"]}", "paths", ""},
      {"cmd_inspect_documents_metadata", "{\"paths\":[\"" + cut + ".docx\"]}", "paths", ""},
      {"cmd_reveal_path", "{\"path\":\"" + cut + ".docx\"}", "path", ""},
      {"cmd_import_profile_json", "{\"path\":\"" + cut + ".json\"}", "path", ""},
      {"cmd_import_department_toml", "{\"path\":\"" + cut + ".toml\"}", "path", ""},
      {"cmd_import_qmap", "{\"path\":\"" + cut + ".qmap\",\"passphrase\":\"12345678\"}", "path", ""},
      {"cmd_import_offline_model", "{\"modelId\":\"m\",\"sourcePath\":\"" + cut + ".onnx\"}", "sourcePath", ""},
      {"cmd_export_redacted",
       "{\"req\":{\"items\":[{\"name\":\"p.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + cut +
           ".docx\",\"redactedText\":\"x\"}],\"mappings\":[],\"autoOpenFolder\":false}}",
       "req", "sourcePath"},
      {"cmd_export_restored",
       "{\"req\":{\"items\":[{\"docId\":\"d\",\"name\":\"p.docx\",\"ext\":\"docx\",\"sourcePath\":\"" + cut +
           ".docx\",\"aiText\":\"x\",\"fuzzyConfirmed\":true}],\"mappings\":[],\"autoOpenFolder\":false}}",
       "req", "sourcePath"},
      {"cmd_save_settings", "{\"settings\":{\"customExportDir\":\"" + cut + "\"}}", "settings", "customExportDir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = invoke(c.command, c.args);
    // A path given directly is refused with the reason alone. One inside a record has its member
    // in front, so the export rows expect "sourcePath: the path holds a NUL byte" for the argument
    // `req`.
    const std::string inner = (c.member.empty() ? "" : c.member + ": ") + "the path holds a NUL byte";
    EXPECT_EQ(a.out, "err \"invalid args `" + c.key + "` for command `" + c.command + "`: " + inner + "\"\n");
    EXPECT_EQ(a.err.find("call reveal"), std::string::npos) << a.err;
  }
  // Checked once after the loop, which is enough: anything a row had written would still be there.
  // The export folder stands for the two exports, settings.json for the settings command.
  EXPECT_FALSE(std::filesystem::exists(export_root()));
  EXPECT_FALSE(std::filesystem::exists(data() / "settings.json"));
}

}  // namespace
