#include "formats/original_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tr::formats {
namespace {

std::string found_or_none(const std::optional<std::string>& found) { return found.value_or("(none)"); }

// Overlapping originals, originals that are prefixes of one another and
// forms that equal another original's: every original is found wherever it
// stands, and of several the first of the list is named.
TEST(OriginalSearchTest, NamesTheFirstOriginalOfTheListThatTheBytesHold) {
  const std::string zhang_gb = "\xd5\xc5";  // 张 in GB18030; as bytes, no valid UTF-8
  struct Case {
    std::vector<std::string> originals;
    std::string bytes;
    const char* found;
  } cases[] = {
      {{"北辰科技", "科技有限"}, "北辰科技有限公司", "北辰科技"},
      {{"科技有限", "北辰科技"}, "北辰科技有限公司", "科技有限"},
      {{"有限公司", "北辰"}, "北辰科技有限公司", "有限公司"},
      {{"北辰科技有限公司", "北辰"}, "北辰科技", "北辰"},
      {{"北辰", "北辰科技有限公司"}, "北辰科技有限公司", "北辰"},
      {{"aaa", "aa"}, "xaay", "aa"},
      {{"aa", "aaa"}, "aaa", "aa"},
      {{"张", zhang_gb}, zhang_gb, "张"},
      {{zhang_gb, "张"}, zhang_gb, zhang_gb.c_str()},
      {{"张三", "张三"}, "张三", "张三"},
      {{"", "张三"}, "张三", "张三"},
      {{"北辰科技", "李四"}, "北辰科", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(found_or_none(OriginalBytesSearch(c.originals).find_in(c.bytes)), c.found ? c.found : "(none)");
  }
}

TEST(OriginalSearchTest, FindsEveryFormOfManyOriginalsInOnePass) {
  std::vector<std::string> originals;
  for (int i = 0; i < 1000; ++i) originals.push_back("岑昕项目" + std::to_string(1000 + i) + "号");
  const OriginalBytesSearch search(originals);
  for (int i : {0, 1, 499, 999}) {
    const std::string& o = originals[static_cast<size_t>(i)];
    for (const std::string& form : {o, utf8_to_utf16le(o), utf8_to_gb18030(o)}) {
      EXPECT_EQ(found_or_none(search.find_in("前文" + form + "后文")), o);
    }
  }
  EXPECT_FALSE(search.find_in("岑昕项目10000号 岑昕项目999号").has_value());
  // UTF-8 only: the other forms are not searched.
  const OriginalBytesSearch utf8 = search.under({.utf8_only = true});
  EXPECT_FALSE(utf8.find_in(utf8_to_utf16le(originals[3])).has_value());
  EXPECT_EQ(found_or_none(utf8.find_in(originals[3])), originals[3]);
}

TEST(OriginalSearchTest, ConditionsDecideWhichOccurrencesCount) {
  const OriginalBytesSearch all({"张三", "Jane", "13800138000", "2024", "Müller", "Arial Black", "Author"}, {},
                                {"张三丰"});
  const OriginalBytesSearch binary = all.under(kBinaryPartConditions);
  const OriginalBytesSearch markup = all.under(kMarkupConditions);
  const OriginalBytesSearch pdf = binary.in_pdf();
  struct Case {
    const OriginalBytesSearch* search;
    std::string bytes;
    const char* found;
  } cases[] = {
      // Inside a whitelisted text, in any form: no occurrence.
      {&all, "张三丰", nullptr},
      {&all, utf8_to_utf16le("张三丰"), nullptr},
      {&all, "张三丰张三", "张三"},
      // Without conditions every occurrence counts.
      {&all, "JaneDoe 2024 x", "Jane"},
      {&all, "/Author (x)", "Author"},
      // Two characters, four bytes: too short for a binary part.
      {&binary, utf8_to_utf16le("张三"), nullptr},
      {&binary, "2024", nullptr},
      // A Latin original stands alone: not inside a longer name, in any
      // of its forms, nor, in a PDF, as the key of a dictionary.
      {&binary, "JaneDoe", nullptr},
      {&binary, utf8_to_utf16le("MüllerStraße"), nullptr},
      {&pdf, "<</Author (x) /Title (y)>>", nullptr},
      {&pdf, "<</Author<FEFF>>>", nullptr},
      {&pdf, "<</Title (Author)>>", "Author"},
      // Outside a PDF a name after a slash is a path or a command's word.
      {&binary, "<</Author (x)>>", "Author"},
      {&binary, "cd /Author (x)", "Author"},
      {&binary, utf8_to_utf16le("Herr Müller, "), "Müller"},
      {&binary, "(Author: x)", "Author"},
      {&binary, "C:/Users/Author/x", "Author"},
      {&binary, "x13800138000", nullptr},
      {&binary, "Tel: 13800138000;", "13800138000"},
      {&binary, "Arial Blackletter", nullptr},
      {&binary, "Arial Black;", "Arial Black"},
      // In markup, ASCII originals count only in the names an author chooses.
      {&markup, "Arial Black", "Arial Black"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(found_or_none(c.search->find_in(c.bytes)), c.found ? c.found : "(none)");
  }
  EXPECT_FALSE(markup.find_in("Arial Black", /*content=*/false).has_value());
  EXPECT_FALSE(markup.find_in("Jane", /*content=*/false).has_value());
  EXPECT_EQ(found_or_none(markup.find_in("Müller", /*content=*/false)), "Müller");
  EXPECT_EQ(found_or_none(markup.find_in("13800138000", /*content=*/false)), "13800138000");
  // A two-character CJK original counts in any markup value; one of a
  // single character only in content.
  const OriginalBytesSearch short_ones({"张三", "号"}, kMarkupConditions);
  EXPECT_EQ(found_or_none(short_ones.find_in("x张三", /*content=*/false)), "张三");
  EXPECT_FALSE(short_ones.find_in("#,##0\"号\"", /*content=*/false).has_value());
  EXPECT_EQ(found_or_none(short_ones.find_in("编号")), "号");
}

TEST(OriginalSearchTest, RestrictionToAnXmlPartKeepsWhatItsValuesMaySpell) {
  const OriginalBytesSearch markup({"北辰科技", "A&B", "13800138000"}, kMarkupConditions);
  EXPECT_TRUE(markup.restricted_to_xml("<a b=\"c\"/>").find_in("北辰科技") == std::nullopt);
  EXPECT_TRUE(markup.restricted_to_xml("<a b=\"c\"/>").find_in("A&B").has_value());  // written A&amp;B
  EXPECT_FALSE(markup.restricted_to_xml("<a b=\"c\"/>").empty());
  EXPECT_TRUE(OriginalBytesSearch({"北辰科技"}, kMarkupConditions).restricted_to_xml("<a/>").empty());
  const OriginalBytesSearch held = markup.restricted_to_xml("<a b=\"北辰科技园\"/>");
  EXPECT_EQ(found_or_none(held.find_in("北辰科技")), "北辰科技");
  EXPECT_FALSE(held.find_in("13800138000").has_value());
  // Character references may spell any original.
  const OriginalBytesSearch referenced = markup.restricted_to_xml("<a b=\"&#x5317;\"/>");
  EXPECT_EQ(found_or_none(referenced.find_in("13800138000")), "13800138000");
}

}  // namespace
}  // namespace tr::formats
