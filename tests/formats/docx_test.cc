/*
 * Checks reading text out of DOCX packages at three levels: one XML part turned into lines, part
 * names chosen by path, and whole archives read or rewritten. The part tests pass strings straight
 * to docx_part_lines; the package tests build a ZIP in a temporary folder, alter its bytes where a
 * case needs it, and hand the path to read_docx_text or write_docx. Errors are compared as text,
 * so the stage that failed (open, unzip, read an entry, parse) is part of what is checked.
 */
#include "formats/docx.h"

#include <gtest/gtest.h>

#include <map>

#include "formats/package_testutil.h"
#include "testsupport/temp_dir.h"

namespace tr::formats {
namespace {

using testing::Entries;
using testing::make_zip;
using testing::word_document;
using testing::word_paragraph;
using tr::testing::TempDir;
using tr::testing::write_test_file;

// Brackets around each line make an empty line visible as [] and keep a line break inside one
// paragraph distinct from the start of the next. A failure becomes text too, so one comparison
// covers both outcomes.
std::string lines_of(std::string_view part) {
  Result<std::vector<std::string>> lines = docx_part_lines(part);
  if (!lines.ok()) return "ERROR " + lines.error();
  std::string out;
  for (const std::string& l : *lines) out += "[" + l + "]";
  return out;
}

// A paragraph with start and end tags gives a line even when empty; a self-closed one gives none.
// A nested paragraph splits its parent: "before" is emitted when the text box begins, then the tab
// with "inner", then an empty line for the second nested paragraph, and "after" becomes a line of
// its own when the outer paragraph closes. If nothing follows the box, as with "x" and "in", the
// outer paragraph adds no further line.
TEST(DocxPartLinesTest, Paragraphs) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"split runs", word_paragraph({"张", "三", " 先生"}), "[张三 先生]"},
      {"empty paragraph and empty-element paragraph", "<w:p></w:p><w:p/>", "[]"},
      {"breaks and tabs inside runs",
       "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:tab/><w:t>c</w:t></w:r></w:p>",
       "[a\nb\n\tc]"},
      {"tab stops in paragraph properties are not text",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
       "<w:r><w:t>x</w:t></w:r></w:p>",
       "[x]"},
      {"drawing tab stops are not text either",
       "<a:p><a:pPr><a:tabLst><a:tab pos=\"1\"/></a:tabLst></a:pPr><a:r><a:t>y</a:t></a:r></a:p>", "[y]"},
      {"breaks count outside runs, tabs only inside", "<w:p><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:cr/></w:p>",
       "[ab\n\n]"},
      {"start-and-end br and tab add nothing",
       "<w:p><w:r><w:t>a</w:t><w:br></w:br><w:tab></w:tab></w:r></w:p>", "[a]"},
      {"white space inside t kept, between t ignored",
       "<w:p> <w:r>\n<w:t xml:space=\"preserve\">  a </w:t> x </w:r></w:p>", "[  a ]"},
      {"references resolved", "<w:p><w:r><w:t>R&amp;D &#x4e2d;</w:t></w:r></w:p>", "[R&D 中]"},
      {"deleted text and field codes are not read",
       "<w:p><w:del><w:r><w:delText>old</w:delText></w:r></w:del>"
       "<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>new</w:t></w:r></w:p>",
       "[new]"},
      {"text-box paragraph yields its own line",
       "<w:p><w:r><w:t>before</w:t></w:r><w:r><w:drawing><w:txbxContent>"
       "<w:p><w:r><w:tab/><w:t>inner</w:t></w:r></w:p><w:p><w:pPr><w:tabs><w:tab/></w:tabs></w:pPr></w:p>"
       "</w:txbxContent></w:drawing></w:r><w:r><w:t>after</w:t></w:r></w:p>",
       "[before][\tinner][][after]"},
      {"text box at the end of its paragraph",
       "<w:p><w:r><w:t>x</w:t><w:pict><w:p><w:r><w:t>in</w:t></w:r></w:p></w:pict></w:r></w:p>",
       "[x][in]"},
      {"math and drawing text count", "<w:p><m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath><a:r><a:t>!</a:t></a:r></w:p>",
       "[x=1!]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(word_document(c.body)), c.want);
  }
  // A part cut off inside a paragraph is refused, not read without it.
  EXPECT_EQ(lines_of("<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t>"),
            "ERROR 解析 DOCX XML 失败: unexpected end of input inside <w:r>");
}

TEST(DocxPartLinesTest, Errors) {
  // Columns count from 1: three start tags of five characters and the letter a fill columns 1 to
  // 16, so the wrong end tag starts at 17.
  EXPECT_EQ(lines_of("<w:p><w:r><w:t>a</w:r></w:p>"),
            "ERROR 解析 DOCX XML 失败: mismatched end tag: expected </w:t>, found </w:r> (line 1, column 17)");
  // U+FFFE is not a legal XML character, so the reference is rejected although its syntax is
  // correct.
  EXPECT_EQ(lines_of("<w:p><w:r><w:t>a &#xFFFE; b</w:t></w:r></w:p>"),
            "ERROR XML 解码失败: invalid character reference &#xFFFE;");
  // A declared entity is never expanded: its reference stands for nothing.
  EXPECT_EQ(lines_of("<w:p><w:r><w:t>a &bogus; b</w:t></w:r></w:p>"), "[a  b]");
}

TEST(IsDocxTextPartTest, Names) {
  for (const char* yes : {"word/document.xml", "word/comments.xml", "word/endnotes.xml",
                          "word/footnotes.xml", "word/header1.xml", "word/footer2.xml",
                          "word/header.xml"}) {
    EXPECT_TRUE(is_docx_text_part(yes)) << yes;
  }
  // The match is case-sensitive and covers the whole path, so a relationship part, another root
  // folder, an extra ending and a name without the dot before xml are all turned down.
  for (const char* no : {"word/_rels/header1.xml.rels", "word/Document.xml", "word/styles.xml",
                         "xword/document.xml", "word/header1.xml.bak", "word/headerxml"}) {
    EXPECT_FALSE(is_docx_text_part(no)) << no;
  }
}

// Overwrites the uncompressed size that every central-directory record declares.
void set_declared_sizes(std::string* zip, uint32_t size) {
  // A central-directory record starts with PK 01 02 and holds the uncompressed size as four
  // little-endian bytes at offset 24. Local headers and data stay as they were, so the declared
  // size can disagree with the real one.
  for (size_t at = zip->find("PK\x01\x02"); at != std::string::npos; at = zip->find("PK\x01\x02", at + 4)) {
    for (int k = 0; k < 4; ++k) (*zip)[at + 24 + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
  }
}

class DocxPackageTest : public ::testing::Test {
 protected:
  // The counter gives each package of a test its own file, in1.docx, in2.docx and so on, so
  // several can exist side by side.
  std::filesystem::path write_package(const Entries& entries, bool store = false) {
    std::filesystem::path p = dir_.path() / ("in" + std::to_string(++n_) + ".docx");
    write_test_file(p, make_zip(entries, store));
    return p;
  }
  TempDir dir_;
  int n_ = 0;
};

TEST_F(DocxPackageTest, ReadsTextPartsInArchiveOrder) {
  std::filesystem::path p = write_package({
      {"[Content_Types].xml", "<Types/>"},
      {"word/footer1.xml", "<w:ftr>" + word_paragraph({"页脚"}) + "</w:ftr>"},
      {"word/document.xml", word_document(word_paragraph({"A"}) + word_paragraph({"B"}))},
      {"word/media/image1.png", std::string("\x89PNG\xff\xfe", 6)},  // never decoded
      {"word/footnotes.xml",
       "<w:footnotes><w:footnote w:id=\"-1\"><w:p/></w:footnote>"
       "<w:footnote w:id=\"0\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote></w:footnotes>"},
  });
  Result<std::string> text = read_docx_text(p);
  ASSERT_TRUE(text.ok()) << text.error();
  // Four lines joined by line breaks: the footer, A, B and the empty paragraph of footnote 0,
  // which accounts for the final break. The self-closed paragraph of footnote -1 adds nothing.
  EXPECT_EQ(*text, "页脚\nA\nB\n");
}

TEST_F(DocxPackageTest, PackageWithoutTextPartsGivesEmptyText) {
  Result<std::string> text = read_docx_text(write_package({{"word/styles.xml", "<x/>"}}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");
}

TEST_F(DocxPackageTest, Errors) {
  std::string good = make_zip({{"word/document.xml", word_document(word_paragraph({"A"}))}});
  // One byte of the deflated data changed: the entry's CRC no longer matches.
  std::string damaged = good;
  // A local header takes 30 bytes and the entry name 17 more, so index 52 is the sixth byte of the
  // deflated data and the headers stay intact.
  size_t data_at = 30 + std::string("word/document.xml").size() + 5;
  damaged[data_at] = static_cast<char>(damaged[data_at] ^ 0x55);
  write_test_file(dir_.path() / "damaged.docx", damaged);
  write_test_file(dir_.path() / "notzip.docx", "PK but not really a zip archive");
  // Half of the file lacks the end record that closes a ZIP, so the list of entries cannot be
  // found.
  write_test_file(dir_.path() / "truncated.docx", good.substr(0, good.size() / 2));

  // The prefix tells which stage must fail. In the invalid UTF-8 case the byte position counts
  // from 0: the two start tags before the bad byte take up 10 bytes.
  struct Case {
    std::filesystem::path path;
    std::string prefix;
  } cases[] = {
      {dir_.path() / "missing.docx", "打开 DOCX 失败: 文件不存在 (os error 2)"},
      {dir_.path() / "notzip.docx", "解压 DOCX 失败: 不是有效的 ZIP 文件（可能已损坏，或并非此格式）"},
      {dir_.path() / "truncated.docx", "解压 DOCX 失败: "},
      {dir_.path() / "damaged.docx", "读取 word/document.xml 失败: "},
      {write_package({{"word/document.xml", "<w:p><w:t>\xff</w:t></w:p>"}}),
       "读取 word/document.xml 失败: invalid UTF-8 sequence at byte 10"},
      {write_package({{"word/header1.xml", "<w:hdr><w:p></w:hdr>"}}),
       "解析 DOCX XML 失败: mismatched end tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    Result<std::string> text = read_docx_text(c.path);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().substr(0, c.prefix.size()), c.prefix) << text.error();
  }
}

TEST_F(DocxPackageTest, BoundsApplyToTheTextPartsAlone) {
  // 20 MiB of zeros compress to about 20 KiB: over 100 times and over 16 MiB.
  const std::string zeros(20 << 20, '\0');
  // The header part is the one refused, and one such part is enough to refuse the whole package;
  // 20 << 20 is the 20971520 in the message.
  std::filesystem::path bomb = write_package({{"word/document.xml", word_document("")}, {"word/header1.xml", zeros}});
  Result<std::string> text = read_docx_text(bomb);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(),
            "解压 DOCX 失败: 条目 word/header1.xml 解压后为 20971520 字节，超过压缩大小的 100 倍，已拒绝读取");
  auto same = [](std::string_view s) { return std::string(s); };
  // Writing applies the same bound as reading, and a refused package must leave no output file
  // behind.
  EXPECT_FALSE(write_docx(bomb, dir_.path() / "out.docx", same, false).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.docx"));

  // The same expansion in an image is never decompressed: read and written.
  std::filesystem::path image = write_package(
      {{"word/document.xml", word_document(word_paragraph({"A"}))}, {"word/media/image1.bmp", zeros}});
  text = read_docx_text(image);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "A");
  Status written = write_docx(image, dir_.path() / "image.docx", same, false);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(testing::entry_content(testing::read_zip(dir_.path() / "image.docx"), "word/media/image1.bmp"), zeros);

  // Text parts that each declare 16 MiB (not suspicious alone) but 528 MiB in all.
  Entries many;
  // 33 parts of 16 MiB make 528 MiB, whereas 32 would land exactly on the 512 MiB limit. Each
  // stores just 100 bytes, so the refusal has to come from adding up the declared sizes.
  for (int i = 0; i < 33; ++i) many.push_back({"word/header" + std::to_string(i) + ".xml", std::string(100, 'x')});
  std::string zip = make_zip(many, /*store=*/true);
  // 16u << 20 is exactly 16 MiB and not over it, so no single part is refused first for its
  // expansion ratio.
  set_declared_sizes(&zip, 16u << 20);
  write_test_file(dir_.path() / "total.docx", zip);
  EXPECT_EQ(read_docx_text(dir_.path() / "total.docx").error(),
            "解压 DOCX 失败: 压缩包解压后超过 512 MiB 上限，已拒绝读取");
}

TEST_F(DocxPackageTest, EntryNeverReadPastItsDeclaredSize) {
  // The real size lies between these two values, so one declaration is too small and the other too
  // large. Both must end in a read error rather than in shortened text.
  for (uint32_t declared : {10u, 100000u}) {
    SCOPED_TRACE(declared);
    std::string zip = make_zip({{"word/document.xml", word_document(word_paragraph({"A"}))}});
    set_declared_sizes(&zip, declared);
    write_test_file(dir_.path() / "lying.docx", zip);
    Result<std::string> text = read_docx_text(dir_.path() / "lying.docx");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().rfind("读取 word/document.xml 失败: ", 0), 0u) << text.error();
  }
}

}  // namespace
}  // namespace tr::formats
