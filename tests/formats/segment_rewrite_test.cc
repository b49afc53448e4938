/*
 * Tests how a text segment is transformed as a whole and the result spread back over the pieces it
 * came from, first on plain strings, then inside DOCX and XLSX parts. Small transform factories
 * stand in for the real replacement; some tests wrap them in recorders to see which segments are
 * passed and in what order. The part tests compare complete output strings, so they also pin down
 * which markup stays untouched. Two rules recur: new text lands in the piece where the change
 * begins, and unchanged text keeps its spelling.
 */
#include "formats/segment_rewrite.h"

#include <gtest/gtest.h>

#include <map>

#include "formats/docx.h"
#include "formats/xlsx.h"

namespace tr::formats {
namespace {

// The table is captured by value, so the transform outlives the argument. Keys are applied in
// sorted order, and a later key also sees text put in by an earlier one. Keys must not be empty,
// as an empty one would match without end.
SegmentTransform replace_all(std::map<std::string, std::string> table) {
  return [table](std::string_view in) {
    std::string s(in);
    for (const auto& [from, to] : table) {
      size_t pos = 0;
      while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Continuing after the inserted text keeps a replacement that contains its own key from
        // being replaced again.
        pos += to.size();
      }
    }
    return s;
  };
}

// Ignores its input, so a case can dictate the new text exactly. Every segment of a part gets the
// same text.
SegmentTransform constant(std::string out) {
  return [out](std::string_view) { return out; };
}

SegmentTransform identity() {
  return [](std::string_view s) { return std::string(s); };
}

// Makes piece boundaries visible in one string: {"ab", "X", "ef"} reads "ab|X|ef", and an emptied
// piece shows as nothing between bars. A missing result has its own text, which keeps it apart
// from pieces returned unchanged.
std::string join(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "(no change)";
  std::string out;
  for (size_t i = 0; i < v->size(); ++i) out += (i ? "|" : "") + (*v)[i];
  return out;
}

// The common prefix and suffix of old and new text stay in their pieces, and only the middle
// moves. For "abcdef" to "aZf" the prefix is "a" and the suffix "f", so "bcde" is removed and Z
// joins the first piece: "aZ||f". A replacement starting at a boundary goes to the piece after it
// ("ab|X|ef"), while a pure insertion there goes to the piece before ("abX|cd"). With nothing in
// common at either end, the first piece takes the whole text, even if a character in the middle is
// unchanged.
TEST(DistributeSegmentTextTest, SpreadsTheChangeOverThePieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string new_text;
    std::string want;
  } cases[] = {
      {{"ab", "cd", "ef"}, "abXef", "ab|X|ef"},
      {{"ab", "cd", "ef"}, "aZf", "aZ||f"},
      {{"ab", "cd"}, "abXcd", "abX|cd"},  // pure insertion at a boundary
      {{"ab", "cd"}, "Xabcd", "Xab|cd"},
      {{"ab", "cd"}, "abcdX", "ab|cdX"},
      {{"ab", "cd"}, "", "|"},
      {{"", "ab", ""}, "aXb", "|aXb|"},
      {{"", ""}, "new", "new|"},
      {{"张三", "和李", "四"}, "〔人01〕和〔人02〕", "〔人01〕和〔人02〕||"},
      {{"a", "b", "c", "d"}, "aXd", "a|X||d"},
      // The common prefix "王" must not be cut inside the next character:
      // 王五 and 王仁 share their first two bytes but not the character.
      {{"王五"}, "王仁", "王仁"},
      {{"王", "五先生"}, "王仁先生", "王|仁先生"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_text);
    EXPECT_EQ(join(distribute_segment_text(c.pieces, constant(c.new_text))), c.want);
  }
}

// The count shows that the transform is skipped when there are no pieces, and otherwise runs once
// on the joined text, not once for each piece.
TEST(DistributeSegmentTextTest, NoChangeWithoutPiecesOrWhenTheTextStays) {
  int calls = 0;
  SegmentTransform counting = [&calls](std::string_view s) {
    ++calls;
    return std::string(s);
  };
  EXPECT_FALSE(distribute_segment_text({}, counting).has_value());
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(distribute_segment_text({"a", "b"}, counting).has_value());
  EXPECT_EQ(calls, 1);
}

TEST(DistributeSegmentTextTest, RepeatedCharactersNeverOverlapPrefixAndSuffix) {
  // old "aa" -> new "a": prefix 1, suffix limited to 0 by the shorter text.
  EXPECT_EQ(join(distribute_segment_text({"a", "a"}, constant("a"))), "a|");
  // The other way round, the old text is the shorter one: prefix 1 uses it up, the suffix is 0,
  // and "aa" is inserted after it.
  EXPECT_EQ(join(distribute_segment_text({"a"}, constant("aaa"))), "aaa");
}

TEST(RewriteDocxPartTest, KeepsRunPropertiesAndChangesOnlyTextNodes) {
  // 张三 split over two runs with different formatting; the segment is
  // transformed as a whole and the token lands in the first run.
  const std::string part =
      "<?xml version=\"1.0\"?>\n<w:document xmlns:w=\"w\"><w:body>"
      "<w:p w:rsidR=\"00A1\"><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>甲方：张</w:t></w:r>"
      "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">三 </w:t></w:r>"
      "<w:r><w:t>签字</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>R&amp;D</w:t></w:r></w:p>"
      "</w:body></w:document>";
  // The prefix 甲方： and the suffix " 签字" survive, so only 张三 is replaced. The second run keeps just
  // its space. The third run and the second paragraph are untouched and therefore gain no
  // xml:space attribute.
  Result<std::string> out = rewrite_docx_part(part, replace_all({{"张三", "〔人01〕"}}));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out,
            "<?xml version=\"1.0\"?>\n<w:document xmlns:w=\"w\"><w:body>"
            "<w:p w:rsidR=\"00A1\"><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
            "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">甲方：〔人01〕</w:t></w:r>"
            "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"> </w:t></w:r>"
            "<w:r><w:t>签字</w:t></w:r></w:p>"
            "<w:p><w:r><w:t>R&amp;D</w:t></w:r></w:p>"
            "</w:body></w:document>");
}

// Neighbouring texts without a break between them join, as "CD" shows. The break before E and the
// empty paragraph produce no call with an empty segment.
TEST(RewriteDocxPartTest, BreaksAndTabsSeparateSegments) {
  std::vector<std::string> seen;
  SegmentTransform record = [&seen](std::string_view s) {
    seen.emplace_back(s);
    return std::string(s);
  };
  const std::string part =
      "<w:p><w:r><w:t>A</w:t><w:br/><w:t>B</w:t><w:tab/><w:t>C</w:t><w:t>D</w:t></w:r></w:p>"
      "<w:p><w:r><w:br/><w:t>E</w:t></w:r></w:p><w:p/>";
  Result<std::string> out = rewrite_docx_part(part, record);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, part);  // unchanged paragraphs come out byte for byte
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "CD", "E"}));
}

// "abcd" and "<&>" share nothing, so the first text node takes all the new text, escaped again for
// XML. The second node stays in place with empty content, because runs are never removed here.
TEST(RewriteDocxPartTest, EmptiedPieceAndEscapingOfNewText) {
  const std::string part =
      "<w:p><w:r><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:p>";
  Result<std::string> out = rewrite_docx_part(part, constant("<&>"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            "<w:p><w:r><w:t xml:space=\"preserve\">&lt;&amp;&gt;</w:t></w:r>"
            "<w:r><w:t xml:space=\"preserve\"></w:t></w:r></w:p>");
}

// The inner paragraph splits the outer one into two segments, so replacing a name before the text
// box leaves the text after it as written. The order of the calls differs from document order, but
// the output does not.
TEST(RewriteDocxPartTest, TextBoxParagraphIsRewrittenInPlace) {
  const std::string part =
      "<w:p><w:r><w:t>外张三</w:t></w:r><w:r><w:drawing><w:txbxContent>"
      "<w:p><w:r><w:t>内张三</w:t></w:r></w:p>"
      "</w:txbxContent></w:drawing></w:r><w:r><w:t>尾</w:t></w:r></w:p>";
  std::vector<std::string> seen;
  SegmentTransform t = [&seen](std::string_view s) {
    seen.emplace_back(s);
    return replace_all({{"张三", "〔人01〕"}})(s);
  };
  Result<std::string> out = rewrite_docx_part(part, t);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            "<w:p><w:r><w:t xml:space=\"preserve\">外〔人01〕</w:t></w:r><w:r><w:drawing><w:txbxContent>"
            "<w:p><w:r><w:t xml:space=\"preserve\">内〔人01〕</w:t></w:r></w:p>"
            "</w:txbxContent></w:drawing></w:r><w:r><w:t>尾</w:t></w:r></w:p>");
  // The inner paragraph first; the outer text before and after it are separate segments.
  EXPECT_EQ(seen, (std::vector<std::string>{"内张三", "外张三", "尾"}));
}

// The texts a{n} hold the name and change at every level; the texts b{n} do not, so they must come
// out without xml:space. This checks that each level's segments stay apart however deep the
// nesting goes.
TEST(RewriteDocxPartTest, TextBoxesNestedSeveralLevelsDeep) {
  // Level n holds "a{n}", then the paragraph of level n+1, then "b{n}".
  std::string part;
  std::string want;
  const int kLevels = 200;
  for (int n = 0; n < kLevels; ++n) {
    part += "<w:p><w:r><w:t>a张三" + std::to_string(n) + "</w:t></w:r><w:r><w:txbxContent>";
    want += "<w:p><w:r><w:t xml:space=\"preserve\">a〔人01〕" + std::to_string(n) + "</w:t></w:r><w:r><w:txbxContent>";
  }
  // Levels close in reverse order, which puts b{n} into the paragraph that level n opened.
  for (int n = kLevels - 1; n >= 0; --n) {
    part += "</w:txbxContent></w:r><w:r><w:t>b" + std::to_string(n) + "</w:t></w:r></w:p>";
    want += "</w:txbxContent></w:r><w:r><w:t>b" + std::to_string(n) + "</w:t></w:r></w:p>";
  }
  Result<std::string> out = rewrite_docx_part(part, replace_all({{"张三", "〔人01〕"}}));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, want);
  // With nothing to replace, the whole nested part must come back byte for byte.
  Result<std::string> same = rewrite_docx_part(part, identity());
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, part);
}

// Start tags keep their inner spacing, as in "<w:body >", while end tags are rebuilt from the
// name. Input with white space in an end tag is thus the exception to byte-for-byte output,
// whether or not its paragraph changed.
TEST(RewritePartsTest, EventsAreWrittenAsReadWithEndTagsByName) {
  // White space before the ">" of an end tag is not part of the event.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"outside paragraphs", "<w:body ><w:sectPr></w:sectPr\n></w:body >", "<w:body ><w:sectPr></w:sectPr></w:body>"},
      {"unchanged paragraph", "<w:p><w:r ><w:t a='1'>x</w:t ></w:r\t></w:p >", "<w:p><w:r ><w:t a='1'>x</w:t></w:r></w:p>"},
      {"changed paragraph", "<w:p><w:r><w:t>张三</w:t ></w:r ></w:p>",
       "<w:p><w:r><w:t xml:space=\"preserve\">〔人01〕</w:t></w:r></w:p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> out = rewrite_docx_part(c.in, replace_all({{"张三", "〔人01〕"}}));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, c.want);
  }
  // The XLSX rewriter follows the same rule.
  Result<std::string> sheet = rewrite_xlsx_part("<sst><si><t>a</t ></si ></sst >", identity());
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(*sheet, "<sst><si><t>a</t></si></sst>");
}

// The error points at the start of the offending end tag, counting columns from 1: two 5-character
// tags and "x" fill columns 1 to 11, so "</w:p>" starts at 12.
TEST(RewriteDocxPartTest, MalformedPartFails) {
  Result<std::string> out = rewrite_docx_part("<w:p><w:t>x</w:p>", constant("y"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(),
            "解析 DOCX XML 失败: mismatched end tag: expected </w:t>, found </w:p> (line 1, column 12)");
}

TEST(RewriteXlsxPartTest, ItemsAndCommentTextsAreOneSegmentEach) {
  std::vector<std::string> seen;
  SegmentTransform t = [&seen](std::string_view s) {
    seen.emplace_back(s);
    return replace_all({{"李四", "〔人02〕"}})(s);
  };
  const std::string shared =
      "<sst><si><r><rPr><b/></rPr><t>李</t></r><r><t>四</t></r><rPh><t>リ</t></rPh></si>"
      "<si><t>plain &apos;x&apos;</t></si></sst>";
  Result<std::string> out = rewrite_xlsx_part(shared, t);
  ASSERT_TRUE(out.ok());
  // The phonetic text リ belongs to the item's segment. As the common suffix it stays where it was,
  // so the token goes to the first run and the second one is emptied.
  EXPECT_EQ(*out,
            "<sst><si><r><rPr><b/></rPr><t xml:space=\"preserve\">〔人02〕</t></r>"
            "<r><t xml:space=\"preserve\"></t></r><rPh><t>リ</t></rPh></si>"
            "<si><t>plain &apos;x&apos;</t></si></sst>");
  // The transform receives resolved text, with &apos; already turned into a quote.
  EXPECT_EQ(seen, (std::vector<std::string>{"李四リ", "plain 'x'"}));

  // The runs of a comment's text are one segment, so a name split over two
  // runs is found; a cell reference is no text.
  seen.clear();
  const std::string comments =
      "<comments><commentList><comment ref=\"A1\"><text><r><t>李</t></r><r><t>四说</t></r>"
      "</text></comment><comment><text><t>李四 &amp;</t></text></comment></commentList></comments>";
  out = rewrite_xlsx_part(comments, t);
  ASSERT_TRUE(out.ok());
  // In the second comment the changed text is written anew, so the & that the transform saw is
  // escaped again.
  EXPECT_EQ(*out,
            "<comments><commentList><comment ref=\"A1\"><text><r><t xml:space=\"preserve\">〔人02〕</t></r>"
            "<r><t xml:space=\"preserve\">说</t></r></text></comment><comment><text>"
            "<t xml:space=\"preserve\">〔人02〕 &amp;</t></text></comment></commentList></comments>");
  EXPECT_EQ(seen, (std::vector<std::string>{"李四说", "李四 &"}));

  // Unchanged text keeps its escapes as written.
  const std::string escaped = "<comments><text><t>it's &#x41; \"q\" &gt;</t></text><x>&#x41;'</x></comments>";
  // The transform sees the references resolved, but since it returns the same text, the original
  // spelling is written back instead of a fresh escaping.
  out = rewrite_xlsx_part(escaped, identity());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, escaped);
}

}  // namespace
}  // namespace tr::formats
