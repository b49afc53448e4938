/*
 * Checks the way from raw word-list text to matches: parse_dict_raw turns lines into groups,
 * build_dictionary_matcher turns groups and a whitelist into a matcher, and
 * find_dictionary_matches returns spans of the text. The two describe overloads flatten groups and
 * spans to strings, so that each table row can state its result in one literal. The later tests
 * cover the reuse of parsed and prepared lists: equal inputs must give back the same object, and a
 * change that matters must give a new one with the right content.
 */
#include "redactor/dictionary.h"

#include <gtest/gtest.h>

namespace tr::redactor {
namespace {

using model::DictGroup;
using model::EntityCategory;

// Gives for example "{甲单位|甲司 org}{瑞达 person auto}": primary, aliases after bars, the category
// name, then "auto" if the flag is set.
std::string describe(const std::vector<DictGroup>& groups) {
  std::string out;
  for (const DictGroup& g : groups) {
    out += "{" + g.primary;
    for (const std::string& a : g.aliases) out += "|" + a;
    out += " " + std::string(model::entity_category_name(g.category)) + (g.auto_added ? " auto" : "") + "}";
  }
  return out;
}

TEST(ParseDictRawTest, Lines) {
  // The text after the first arrow is a category only if, once trimmed, it is one character from
  // the table; anything else falls back to term. So "a => b => 人" is split at the first arrow, "b
  // => 人" is no category, and the result is {a term}. Lines left with no term give no group.
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"blank and comment lines", "  \n\t\n# note\n   #x => 人\n", ""},
      {"example", "# 单位\n甲单位 | 甲司 => 企\n乙项目 => 项", "{甲单位|甲司 org}{乙项目 project}"},
      {"no arrow", "a | b", "{a|b term}"},
      {"arrow without character", "a =>\nc =>   ", "{a term}{c term}"},
      {"two characters", "a => 企业", "{a term}"},
      {"character outside the table", "a => X", "{a term}"},
      {"no blanks", "a =>企", "{a org}"},
      {"ideographic spaces", "a =>\u3000企\u3000", "{a org}"},
      {"second arrow", "a => b => 人", "{a term}"},
      {"no term", "=> 企\n| => 人\n | |  ", ""},
      {"empty pieces", "a || b\n|a|\na | | b", "{a|b term}{a term}{a|b term}"},
      {"hash inside", "a#b => 人", "{a#b person}"},
      {"full-width hash is no comment", "＃a", "{＃a term}"},
      {"CR LF endings", "a => 企\r\nb => 人\r\n", "{a org}{b person}"},
      {"last line with CR", "x\na\r", "{x term}{a term}"},
      {"repeats stay", "a => 企\na => 人", "{a org}{a person}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(parse_dict_raw(c.text, {})), c.want);
  }
}

TEST(ParseDictRawTest, AutoAddedByPrimaryOnly) {
  // The second line has "a" only as an alias, so its group is not marked.
  EXPECT_EQ(describe(parse_dict_raw("a | b\nb | a", {"a"})), "{a|b term auto}{b|a term}");
  // The auto-added terms are compared as given: " a" does not equal the parsed "a".
  EXPECT_EQ(describe(parse_dict_raw("a", {" a"})), "{a term}");
}

TEST(RenderDictGroupsTest, RoundTrip) {
  // The three groups cover an alias, a set auto_added flag and the fallback category, which is the
  // one a line may leave out.
  std::vector<DictGroup> groups = {{"甲单位", {"甲司"}, EntityCategory::kOrg, false},
                                   {"乙项目", {}, EntityCategory::kProject, true},
                                   {"词条", {}, EntityCategory::kTerm, false}};
  const std::string text = render_dict_groups(groups);
  // The category is written out even for a plain term, and no line break follows the last group.
  EXPECT_EQ(text, "甲单位 | 甲司 => 企\n乙项目 => 项\n词条 => 词");
  // The text has no place for this flag, so it is cleared before the parsed groups are compared
  // with the originals.
  groups[1].auto_added = false;
  EXPECT_EQ(parse_dict_raw(text, {}), groups);
  EXPECT_EQ(render_dict_groups({}), "");
}

TEST(CategoryFromCharTest, Table) {
  EXPECT_EQ(category_from_char(" 域 "), EntityCategory::kDomain);
  EXPECT_EQ(category_from_char("企"), EntityCategory::kOrg);
  // No category is reported as nullopt here; falling back to term is left to the parser.
  EXPECT_EQ(category_from_char(""), std::nullopt);
  EXPECT_EQ(category_from_char("企企"), std::nullopt);
}

// Gives "[start,end)category:text " for each span, with a blank after every one, the last
// included. Offsets count bytes and the end is exclusive: in "由甲司" each character takes 3 bytes,
// so 甲司 is [3,9).
std::string describe(const std::vector<RedactSpan>& spans) {
  std::string out;
  for (const RedactSpan& s : spans) {
    out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")" +
           std::string(model::entity_category_name(s.category)) + ":" + std::string(s.text) + " ";
  }
  return out;
}

TEST(DictionaryMatcherTest, Cases) {
  // In "xABCx" both AB and ABC start at 1 and the longer one wins. In "ABCD" the earlier start
  // decides: AB takes [0,2), and the longer BCD, which starts inside it, is dropped. A whitelisted
  // term is left out on its own, while the rest of its group still matches.
  struct Case {
    const char* name;
    std::string dict;
    TextSet whitelist;
    std::string text;
    std::string want;
  } cases[] = {
      {"no groups", "", {}, "abc", ""},
      {"only whitelisted terms", "甲 | 乙", {"甲", "乙"}, "甲乙", ""},
      {"longest at the leftmost start", "AB\nABC", {}, "xABCx", "[1,4)term:ABC "},
      {"no match inside another", "AB\nBCD", {}, "ABCD", "[0,2)term:AB "},
      {"first group's category wins", "甲司 => 企\n甲司 => 人", {}, "由甲司", "[3,9)org:甲司 "},
      {"alias with its group's category", "甲单位 | 甲司 => 企", {}, "甲司", "[0,6)org:甲司 "},
      {"case-sensitive", "Alpha", {}, "alpha", ""},
      {"whitelisted alias skipped, primary kept", "甲单位 | 甲司 => 企", {"甲司"}, "甲司甲单位", "[6,15)org:甲单位 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictionaryMatcher m = build_dictionary_matcher(parse_dict_raw(c.dict, {}), c.whitelist);
    EXPECT_EQ(describe(find_dictionary_matches(m, c.text)), c.want);
  }
}

TEST(DictionaryMatcherTest, TermsAreTrimmedBeforeMatching) {
  // Groups may come from session terms, which are not trimmed by the parser.
  DictionaryMatcher m = build_dictionary_matcher({{" 华北公司\u3000", {}, EntityCategory::kOrg, false}}, {});
  // 在 takes 3 bytes and 华北公司 takes 12, hence [3,15); the blanks around the term are not part of
  // the match.
  EXPECT_EQ(describe(find_dictionary_matches(m, "在华北公司")), "[3,15)org:华北公司 ");
}

// The prepared word list is handed out again while its inputs stay the same,
// and any change of a text, category or the whitelist gives a new one that
// matches the new inputs.
TEST(PrepareWordListTest, ReusedOnlyForTheSameInputs) {
  std::vector<DictGroup> groups = {{"华北公司", {"华北"}, EntityCategory::kOrg, false}};
  std::vector<std::string> whitelist = {" 某某 "};
  auto first = prepare_word_list(whitelist, groups, true);
  ASSERT_TRUE(first->matcher);
  // The whitelist is trimmed as well: " 某某 " is stored as "某某".
  EXPECT_EQ(first->whitelist_set.count("某某"), 1u);
  // Aliases are in the term set along with primaries.
  EXPECT_EQ(first->term_set.count("华北"), 1u);
  // This compares the handles and not the contents, so it holds only if the same prepared list is
  // given out again.
  EXPECT_EQ(prepare_word_list(whitelist, groups, true), first);
  EXPECT_EQ(prepare_word_list(whitelist, groups, false), first);  // a matcher more does no harm
  // The flag has no influence on matching, so flipping it must not cause a rebuild.
  groups[0].auto_added = true;
  EXPECT_EQ(prepare_word_list(whitelist, groups, true), first);

  struct Change {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*apply)(std::vector<DictGroup>*, std::vector<std::string>*);
    const char* want;  // matches in "华北公司和南方公司"
  };
  // In the text 华北公司 covers bytes 0 to 12, 和 12 to 15 and 南方公司 15 to 27. In the whitelist row the
  // primary is left out, so its alias 华北 matches at [0,6) instead.
  const Change changes[] = {
      {"alias", [](auto* g, auto*) { (*g)[0].aliases = {"南方公司"}; }, "[0,12)org:华北公司 [15,27)org:南方公司 "},
      {"category", [](auto* g, auto*) { (*g)[0].category = EntityCategory::kTerm; }, "[0,12)term:华北公司 "},
      {"whitelist", [](auto*, auto* w) { *w = {"华北公司"}; }, "[0,6)org:华北 "},
      {"group added", [](auto* g, auto*) { g->push_back({"方公", {}, EntityCategory::kProject, false}); },
       "[0,12)org:华北公司 [18,24)project:方公 "},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Each row changes its own copy, so the rows do not build on one another.
    std::vector<DictGroup> g = groups;
    std::vector<std::string> w = whitelist;
    c.apply(&g, &w);
    auto changed = prepare_word_list(w, g, true);
    EXPECT_NE(changed, first);
    ASSERT_TRUE(changed->matcher);
    EXPECT_EQ(describe(find_dictionary_matches(*changed->matcher, "华北公司和南方公司")), c.want);
  }
  // Prepared without the matcher, then asked for it: built then.
  groups[0].primary = "南方公司";
  auto without = prepare_word_list(whitelist, groups, false);
  EXPECT_FALSE(without->matcher);
  // The inputs are the same as for `without`, but a list that lacks its matcher cannot answer this
  // call.
  auto with = prepare_word_list(whitelist, groups, true);
  ASSERT_TRUE(with->matcher);
  EXPECT_EQ(describe(find_dictionary_matches(*with->matcher, "华北公司和南方公司")), "[0,6)org:华北 [15,27)org:南方公司 ");
}


// The parsed word list is handed out again while its text, auto-added terms
// and extra groups stay the same; a change of any of them, even one that
// only flips `autoAdded`, gives the groups a fresh parse gives.
TEST(ParseWordListCachedTest, ReusedOnlyForTheSameInputs) {
  const std::string text = "华北公司 | 华北 => 企\n瑞达 => 人";
  const std::vector<std::string> auto_added = {"瑞达"};
  const std::vector<DictGroup> extra = {{"会话词", {}, EntityCategory::kTerm, false}};
  // The reference result: an uncached parse with the extra groups appended after the parsed ones.
  auto fresh = [](const std::string& t, const std::vector<std::string>& a, const std::vector<DictGroup>& e) {
    std::vector<DictGroup> g = parse_dict_raw(t, TextSet(a.begin(), a.end()));
    g.insert(g.end(), e.begin(), e.end());
    return describe(g);
  };
  auto first = parse_word_list_cached(text, auto_added, extra);
  EXPECT_EQ(describe(*first), "{华北公司|华北 org}{瑞达 person auto}{会话词 term}");
  // The arguments are copies at other addresses, so reuse has to depend on their content.
  EXPECT_EQ(parse_word_list_cached(std::string(text), std::vector<std::string>(auto_added), extra), first);

  struct Change {
    const char* name;
    std::string text;
    std::vector<std::string> auto_added;
    std::vector<DictGroup> extra;
  };
  // Each row changes one input. The flag row differs from prepare_word_list, which ignores
  // auto_added: here the flag is part of the groups handed out.
  const Change changes[] = {
      {"text", "华北公司 | 华北 => 企\n瑞达 => 企", auto_added, extra},
      {"auto-added terms", text, {"华北公司"}, extra},
      {"extra group flag", text, auto_added, {{"会话词", {}, EntityCategory::kTerm, true}}},
      {"no extra group", text, auto_added, {}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    auto changed = parse_word_list_cached(c.text, c.auto_added, c.extra);
    EXPECT_NE(changed, first);
    EXPECT_EQ(describe(*changed), fresh(c.text, c.auto_added, c.extra));
  }
}

// Groups from parse_word_list_cached prepare the matcher of their own terms,
// whichever list was prepared before.
TEST(ParseWordListCachedTest, PreparedListFollowsTheParsedGroups) {
  // "南方" is no term in either list. Whitelisting it must not suppress the longer term 南方公司.
  const std::vector<std::string> whitelist = {"南方"};
  auto a = parse_word_list_cached("华北公司 => 企", {}, {});
  auto prepared_a = prepare_word_list(whitelist, *a, true);
  EXPECT_EQ(prepare_word_list(whitelist, *a, true), prepared_a);
  auto b = parse_word_list_cached("南方公司 => 项", {}, {});
  auto prepared_b = prepare_word_list(whitelist, *b, true);
  ASSERT_TRUE(prepared_b->matcher);
  EXPECT_EQ(describe(find_dictionary_matches(*prepared_b->matcher, "华北公司和南方公司")), "[15,27)project:南方公司 ");
  // The same groups as a copy of their own: compared term by term.
  const std::vector<DictGroup> copy = *b;
  // The copy lives at another address, so recognising the groups by address alone would fail here.
  EXPECT_EQ(prepare_word_list(whitelist, copy, true), prepared_b);
  // The temporary from parse_word_list_cached lives until the end of this full expression, so the
  // reference passed on is valid during the call.
  auto again_a = prepare_word_list(whitelist, *parse_word_list_cached("华北公司 => 企", {}, {}), true);
  ASSERT_TRUE(again_a->matcher);
  // After list b was prepared, asking for a's groups again must bring back a's terms and not the
  // latest matcher.
  EXPECT_EQ(describe(find_dictionary_matches(*again_a->matcher, "华北公司和南方公司")), "[0,12)org:华北公司 ");
}

}  // namespace
}  // namespace tr::redactor
