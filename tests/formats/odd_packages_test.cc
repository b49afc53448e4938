// Packages that are valid enough for Office but unusual: what loads also
// exports, and the written package is clean.
#include <gtest/gtest.h>

#include "formats/docx.h"
#include "formats/metadata.h"
#include "formats/package_testutil.h"
#include "formats/package_text.h"
#include "formats/xlsx.h"
#include "testsupport/temp_dir.h"

namespace tr::formats {
namespace {

using testing::EntryInfo;
using testing::RawEntry;
using testing::make_raw_zip;
using testing::make_zip;
using testing::read_zip;
using testing::word_document;
using testing::word_paragraph;
using tr::testing::TempDir;
using tr::testing::write_test_file;

// An identity transform for tests that look at the package or at an error rather than at changed
// text. It returns an owning copy, as the other transforms here do.
std::string unchanged(std::string_view s) { return std::string(s); }

// Changes just the bytes from a to z, so multi-byte UTF-8 characters pass through intact and the
// length stays the same: "first" becomes "FIRST". The visible change shows that a part went
// through the transform and was not merely copied.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Keeps archive order and repeats, so comparing the result with a literal list checks which names
// were written, in what order, and that no name was written twice.
std::vector<std::string> names_of(const std::vector<EntryInfo>& entries) {
  std::vector<std::string> names;
  for (const EntryInfo& e : entries) names.push_back(e.name);
  return names;
}

// GoogleTest builds a new fixture object for each test, so dir_ belongs to the running test alone.
// The test that counts the files left in the folder depends on this.
class OddPackagesTest : public ::testing::Test {
 protected:
  // Loops call this again with a name they have already used and rely on the new bytes replacing
  // the earlier file.
  std::filesystem::path put(const std::string& name, const std::string& bytes) {
    std::filesystem::path p = dir_.path() / name;
    write_test_file(p, bytes);
    return p;
  }
  TempDir dir_;
};

TEST_F(OddPackagesTest, RepeatedNamesCountOnceInReadingAndWriting) {
  const std::string a = word_document(word_paragraph({"first"}));
  const std::string b = word_document(word_paragraph({"second"}));
  const std::string raw_name = "word/media/\x84.png";  // CP437 for "ä"
  // Holds two kinds of repetition. The main part's name occurs twice byte for byte, while the two
  // image names differ as bytes and become equal once the Unicode path field of the first is
  // applied.
  std::filesystem::path src = put(
      "dup.docx", make_raw_zip({
                      {"word/document.xml", a},
                      {"word/document.xml", b},
                      {raw_name, "old", false, testing::unicode_path_field(raw_name, "word/media/ä.png")},
                      {"word/media/ä.png", "new"},
                  }));
  Result<std::string> text = read_docx_text(src);
  ASSERT_TRUE(text.ok()) << text.error();
  // The first entry of a repeated name wins. Reading both would give a second line, and letting
  // the later one win would give "second".
  EXPECT_EQ(*text, "first");

  std::filesystem::path dst = dir_.path() / "out.docx";
  Status written = write_docx(src, dst, &upper_ascii, true);
  ASSERT_TRUE(written.ok()) << written.error();
  std::vector<EntryInfo> out = read_zip(dst);
  // Four entries come down to two, in the order in which the names first appear, and the image is
  // written under its Unicode name rather than under the raw byte.
  EXPECT_EQ(names_of(out), (std::vector<std::string>{"word/document.xml", "word/media/ä.png"}));
  EXPECT_EQ(*read_docx_text(dst), "FIRST");
  // The content has to come from the same entry as the name: "old" belongs to the first entry,
  // "new" to the repeat that is dropped.
  EXPECT_EQ(testing::entry_content(out, "word/media/ä.png"), "old");

  // Worksheets and comment parts of a workbook alike.
  const std::string sheet = "<worksheet><c t=\"inlineStr\"><is><t>cell</t></is></c></worksheet>";
  std::filesystem::path book = put("dup.xlsx", make_raw_zip({
                                                   {"xl/worksheets/sheet1.xml", sheet},
                                                   {"xl/worksheets/sheet1.xml", sheet},
                                                   {"xl/comments1.xml", "<comments><comment></comment></comments>"},
                                                   {"xl/comments1.xml", "<comments><comment></comment></comments>"},
                                               }));
  EXPECT_EQ(*read_xlsx_shared_strings(book), "cell");
  Result<std::vector<MetadataItem>> items = inspect_xlsx_metadata(book);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 1u);
  // The part holds one comment and stands in the archive twice, so an inspection that added up
  // both entries would report 2 here.
  EXPECT_EQ(items->front().detail, "批注 1 条");
  ASSERT_TRUE(write_xlsx(book, dir_.path() / "out.xlsx", &unchanged, true).ok());
  EXPECT_EQ(read_zip(dir_.path() / "out.xlsx").size(), 2u);
}

TEST_F(OddPackagesTest, CopiedEntriesKeepTheirCompressedData) {
  // The image is long and repetitive, so its deflated form differs clearly from its content and a
  // copy of the compressed bytes can be told from a recompression.
  std::string zip = make_zip({{"word/document.xml", word_document(word_paragraph({"abc"}))},
                              {"word/media/image1.png", std::string(4000, 'x') + "tail"}});
  std::filesystem::path src = put("in.docx", zip);
  const std::string raw = testing::raw_entry_data(src, "word/media/image1.png");
  // Damage the image's compressed data: its stored CRC no longer matches.
  size_t at = zip.find(raw);
  // Stops the test before npos is used as an index into the archive below.
  ASSERT_NE(at, std::string::npos);
  // Flipping one bit in place keeps the lengths and offsets in the archive valid, so the damage is
  // confined to the image's data and the package still opens.
  zip[at + raw.size() / 2] = static_cast<char>(zip[at + raw.size() / 2] ^ 0x01);
  std::filesystem::path damaged = put("damaged.docx", zip);

  // The damaged package has to export just like the intact one: the image is not decompressed on
  // the way, so nothing notices the mismatch, while the main part is still rewritten to "ABC".
  for (const std::filesystem::path& p : {src, damaged}) {
    SCOPED_TRACE(p.filename().string());
    std::filesystem::path dst = dir_.path() / ("out-" + p.filename().string());
    Status written = write_docx(p, dst, &upper_ascii, false);
    ASSERT_TRUE(written.ok()) << written.error();
    // Carried over byte for byte, never inflated and deflated again.
    EXPECT_EQ(testing::raw_entry_data(dst, "word/media/image1.png"), testing::raw_entry_data(p, "word/media/image1.png"));
    EXPECT_EQ(*read_docx_text(dst), "ABC");
  }

  // A damaged part that is read fails loading and export alike, naming it.
  std::filesystem::path bad_text = put(
      "bad.docx", make_raw_zip({{"word/document.xml", word_document(word_paragraph({"x"})), true, "", true}}));
  EXPECT_EQ(read_docx_text(bad_text).error(), "读取 word/document.xml 失败: CRC error");
  EXPECT_EQ(write_docx(bad_text, dir_.path() / "bad-out.docx", &unchanged, false).error(),
            "读取 word/document.xml 失败: CRC error");
  // A stored entry is deflated on the way, which checks it: a wrong CRC is
  // reported by name, and nothing is left under the target's name.
  std::filesystem::path bad_copy = put(
      "badcopy.docx", make_raw_zip({{"word/document.xml", word_document("")}, {"a.bin", "data", true, "", true}}));
  EXPECT_EQ(write_docx(bad_copy, dir_.path() / "copy-out.docx", &unchanged, false).error(),
            "读取 a.bin 失败: CRC error");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "copy-out.docx"));
  size_t files = 0;  // no temporary file is left behind either
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file();
  // The six are in.docx, damaged.docx, their two exports, bad.docx and badcopy.docx. Neither
  // refused export adds a file, so a leftover temporary file would make it seven.
  EXPECT_EQ(files, 6u);
}

TEST_F(OddPackagesTest, PasswordProtectedFilesAreNamedAsSuch) {
  // Office keeps a password-protected document in a compound file instead of a ZIP archive. The
  // leading signature followed by zeros is enough here, so the message must not depend on any
  // further structure of the file.
  std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  compound += std::string(1024, '\0');
  const std::string message = "文件受密码保护（已加密），请先在 Word/Excel 中取消密码并另存后再导入";
  std::filesystem::path docx = put("locked.docx", compound);
  std::filesystem::path xlsx = put("locked.xlsx", compound);
  // Loading, inspecting and exporting share the explanation but not the prefix: the export names
  // the source file in its own wording, so the user can tell which step failed.
  EXPECT_EQ(read_docx_text(docx).error(), "解压 DOCX 失败: " + message);
  EXPECT_EQ(read_xlsx_shared_strings(xlsx).error(), "解压 XLSX 失败: " + message);
  EXPECT_EQ(inspect_docx_metadata(docx).error(), "解压 DOCX 失败: " + message);
  EXPECT_EQ(write_xlsx(xlsx, dir_.path() / "o.xlsx", &unchanged, false).error(), "解压源 XLSX 失败: " + message);
  // Anything else that is not a ZIP archive keeps libzip's reason.
  EXPECT_EQ(read_docx_text(put("plain.docx", std::string(1024, 'x'))).error(), "解压 DOCX 失败: 不是有效的 ZIP 文件（可能已损坏，或并非此格式）");
}

TEST_F(OddPackagesTest, LargeImagesDoNotHideTheProperties) {
  // The image inflates from a tiny entry to 20 MiB of zeros. Inspection must neither refuse the
  // package for it nor report it, which leaves the creator as the one item.
  std::filesystem::path p = put(
      "big.docx", make_zip({{"docProps/core.xml", "<cp:coreProperties><dc:creator>张三</dc:creator></cp:coreProperties>"},
                            {"word/media/image1.bmp", std::string(20 << 20, '\0')}}));
  Result<std::vector<MetadataItem>> items = inspect_docx_metadata(p);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().detail, "作者「张三」");
}

// Replaces every "张三" by "〔人01〕", as a mapping's transform would.
std::string replace_name(std::string_view s) {
  std::string out(s);
  // The 6 is the UTF-8 length of the two-character name, three bytes each. The search resumes at
  // the start of the inserted token, which ends because the token does not contain the name.
  for (size_t at = 0; (at = out.find("张三", at)) != std::string::npos;) out.replace(at, 6, "〔人01〕");
  return out;
}

TEST_F(OddPackagesTest, EntitiesOfADocumentTypeDeclarationAreNeverExpanded) {
  // References to declared entities stand for nothing when loading; the
  // export keeps the declaration and every reference as written, also in
  // text it changes (a reference inside an original stays behind the token).
  const std::string doctype = "<!DOCTYPE sst [<!ENTITY e \"eee\"><!ENTITY f \"&e;&e;&e;&e;\">]>";
  // The three strings cover a reference beside a name, a built-in entity next to a declared one,
  // and a name split by a reference. Expanding f would insert twelve letters, since it refers to e
  // four times.
  const std::string strings = "<?xml version=\"1.0\"?>" + doctype +
                              "<sst><si><t>张三&f;签字</t></si><si><t>x&amp;y&e;</t></si><si><t>张&e;三</t></si></sst>";
  const std::string sheet =
      "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>致&f;张三</t></is></c></row></sheetData></worksheet>";
  std::filesystem::path book = put("dtd.xlsx", make_zip({{"xl/sharedStrings.xml", strings},
                                                         {"xl/worksheets/sheet1.xml", sheet}}));
  Result<std::string> text = read_xlsx_shared_strings(book);
  ASSERT_TRUE(text.ok()) << text.error();
  // A name split by a reference reads as whole, because the reference contributes nothing. The
  // sheet has no declaration of its own, and its reference is dropped in the same way.
  EXPECT_EQ(*text, "张三签字\nx&y\n张三\n致张三");

  std::filesystem::path out = dir_.path() / "dtd-out.xlsx";
  Status written = write_xlsx(book, out, &replace_name, OfficeExportOptions{.scrub = true, .redacted = true});
  ASSERT_TRUE(written.ok()) << written.error();
  std::vector<EntryInfo> entries = read_zip(out);
  // In the third string the match spans the reference: the token takes the place of the first
  // half, the second half goes, and the reference follows the token. The second string has no
  // match and so gains no xml:space.
  EXPECT_EQ(testing::entry_content(entries, "xl/sharedStrings.xml"),
            "<?xml version=\"1.0\"?>" + doctype +
                "<sst><si><t xml:space=\"preserve\">〔人01〕&f;签字</t></si><si><t>x&amp;y&e;</t></si>"
                "<si><t xml:space=\"preserve\">〔人01〕&e;</t></si></sst>");
  EXPECT_EQ(testing::entry_content(entries, "xl/worksheets/sheet1.xml"),
            "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t xml:space=\"preserve\">致&f;〔人01〕</t></is></c>"
            "</row></sheetData></worksheet>");
  EXPECT_EQ(*read_xlsx_shared_strings(out), "〔人01〕签字\nx&y\n〔人01〕\n致〔人01〕");

  // Word paragraphs alike.
  std::filesystem::path doc = put(
      "dtd.docx", make_zip({{"word/document.xml", "<!DOCTYPE w:document [<!ENTITY e \"eee\">]>" +
                                                      word_document(word_paragraph({"张三&e;来"}))}}));
  EXPECT_EQ(*read_docx_text(doc), "张三来");
  ASSERT_TRUE(write_docx(doc, dir_.path() / "dtd-out.docx", &replace_name,
                         OfficeExportOptions{.scrub = true, .redacted = true})
                  .ok());
  const std::string document = testing::entry_content(read_zip(dir_.path() / "dtd-out.docx"), "word/document.xml");
  EXPECT_NE(document.find("<!DOCTYPE w:document [<!ENTITY e \"eee\">]>"), std::string::npos);
  EXPECT_NE(document.find("〔人01〕&e;来"), std::string::npos) << document;

  // An original in the declaration itself is never carried over, spelt
  // with character references or not.
  for (const char* value : {"张三", "&#x5F20;&#19977;"}) {
    SCOPED_TRACE(value);
    std::filesystem::path leaky =
        put("leaky.xlsx", make_zip({{"xl/sharedStrings.xml", std::string("<!DOCTYPE sst [<!ENTITY e \"") + value +
                                                                  "\">]><sst><si><t>a&e;</t></si></sst>"}}));
    // The options list no originals, yet the error must name the word in plain characters, also in
    // the round where the declaration spells it as a hexadecimal and a decimal reference.
    EXPECT_EQ(write_xlsx(leaky, dir_.path() / "leaky-out.xlsx", &replace_name,
                         OfficeExportOptions{.scrub = true, .redacted = true})
                  .error(),
              "脱敏校验失败：「张三」仍在 文档类型声明（xl/sharedStrings.xml）");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "leaky-out.xlsx"));
  }
}

TEST_F(OddPackagesTest, LegacyDrawingsTheXmlReaderRefusesAreCarriedOverWithoutOriginals) {
  // Excel writes VML with unclosed <br> tags; such a part is kept byte for
  // byte unless an original stands in it in UTF-8, UTF-16LE or GB18030.
  const std::string vml_head = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:shape><div>Note<br>";
  const std::string vml_tail = "</div></v:shape></xml>";
  // The originals are listed because this drawing cannot be parsed and is searched as bytes, where
  // the words themselves are needed.
  const OfficeExportOptions redacted{.scrub = true, .redacted = true, .originals = {"张三"}};
  struct Case {
    const char* label;
    std::string inside;
    // Decides the outcome of the redacted export alone. The later export without the check has to
    // succeed for every case.
    bool holds_original;
  } cases[] = {
      {"no original", "text", false},
      {"UTF-8", "张三", true},
      {"UTF-16LE", std::string("\x20\x5F\x09\x4E", 4), true},
      {"GB18030", "\xD5\xC5\xC8\xFD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string vml = vml_head + c.inside + vml_tail;
    std::filesystem::path src =
        put("vml.xlsx", make_zip({{"xl/sharedStrings.xml", "<sst><si><t>张三</t></si></sst>"},
                                  {"xl/drawings/vmlDrawing1.vml", vml}}));
    std::filesystem::path dst = dir_.path() / "vml-out.xlsx";
    Status written = write_xlsx(src, dst, &replace_name, redacted);
    if (c.holds_original) {
      EXPECT_EQ(written.error(), "脱敏校验失败：「张三」仍在 文本框（xl/drawings/vmlDrawing1.vml）");
      EXPECT_FALSE(std::filesystem::exists(dst));
    } else {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(testing::entry_content(read_zip(dst), "xl/drawings/vmlDrawing1.vml"), vml);
      // Clears the target, so that the existence checks of the next export cannot be met by this
      // file.
      std::filesystem::remove(dst);
    }
    // Neither a restored export nor one without the check refuses it.
    EXPECT_TRUE(write_xlsx(src, dst, &replace_name, true).ok());
    // The drawing comes through unchanged even when it holds the name, since the transform cannot
    // reach text in a part that is not well-formed.
    EXPECT_EQ(testing::entry_content(read_zip(dst), "xl/drawings/vmlDrawing1.vml"), vml);
    std::filesystem::remove(dst);
  }
}

}  // namespace
}  // namespace tr::formats
