/*
 * Checks the JSON forms of the rule settings, dictionary groups, mapping entries and the enum
 * names they use. Small helpers decode an input and write it back, or return the error, so tables
 * can state one expected string for either outcome. Rules and mapping entries have two readers:
 * one works on text and reports line and column, the other works on a parsed Value and reports
 * none. The two also word some refusals differently, which is why the rules have a separate table
 * for each. Outputs are always in the full object form, whatever form was read.
 */
#include "model/rules.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "model/json.h"

namespace tr::model {
namespace {

// Success and refusal share one field. They cannot be confused here, as a written-back result
// starts with a brace or a bracket and an error message with a word.
struct Case {
  const char* input;
  const char* expected;  // compact form written back, or the error text
};

// Goes through the text reader, so an error includes the position.
std::string rules_text(const char* text) {
  Result<RuleConfig> r = parse_rule_config_json(text);
  return r.ok() ? serialize_rule_config_json(*r) : r.error();
}

// Goes through a parsed Value. The parse result is dereferenced unchecked, so the input has to be
// valid JSON; malformed text belongs in the tables for the text readers.
std::string rules_value(const char* text) {
  Result<RuleConfig> r = decode_rule_config_map(*Value::parse(text));
  return r.ok() ? serialize_rule_config_json(*r) : r.error();
}

TEST(RuleConfigTest, DefaultIsAllOnWithHexBrackets) {
  RuleConfig d;
  // Shows the defaults of the struct itself. They do not fill gaps in the input: the readers below
  // refuse a text in which any of the seven members is missing.
  EXPECT_EQ(serialize_rule_config_json(d),
            R"({"orgPerson":true,"contact":true,"amount":true,"tech":true,"sharedMapping":true,)"
            R"("placeholderStyle":"hex","keepAmountUnit":true})");
  EXPECT_EQ(serialize_rule_config_pretty(d),
            "{\n  \"orgPerson\": true,\n  \"contact\": true,\n  \"amount\": true,\n  \"tech\": true,\n"
            "  \"sharedMapping\": true,\n  \"placeholderStyle\": \"hex\",\n  \"keepAmountUnit\": true\n}");
}

TEST(RuleConfigTest, Readers) {
  // Columns mark where reading stopped. Six elements end at the bracket in column 41; the unknown
  // variant is reported at the closing quote of "Hex", column 25. With contact and tech both
  // absent, contact is named, the earlier of the two. "OrgPerson" with a capital is skipped as an
  // unknown member, so orgPerson is missing. A bad value is reported at once, even though the
  // other members are absent too.
  const Case text_cases[] = {
      {R"([true,true,false,true,false,"lenticular",true])",
       R"({"orgPerson":true,"contact":true,"amount":false,"tech":true,"sharedMapping":false,)"
       R"("placeholderStyle":"lenticular","keepAmountUnit":true})"},
      {R"([true,true,false,true,false,"lenticular"])",
       "invalid length 6, expected struct RuleConfig with 7 elements at line 1 column 41"},
      {R"({"orgPerson":true,"contact":true,"amount":true,"tech":true,"sharedMapping":true,"placeholderStyle":"hex"})",
       "missing field `keepAmountUnit` at line 1 column 105"},
      {R"({"orgPerson":true,"amount":true,"sharedMapping":true,"placeholderStyle":"hex","keepAmountUnit":true})",
       "missing field `contact` at line 1 column 100"},
      {R"({"OrgPerson":true,"contact":true,"amount":true,"tech":true,"sharedMapping":true,)"
       R"("placeholderStyle":"hex","keepAmountUnit":true})",
       "missing field `orgPerson` at line 1 column 127"},
      {R"({"placeholderStyle":"Hex"})", "unknown variant `Hex`, expected `hex` or `lenticular` at line 1 column 25"},
      {R"({"placeholderStyle":1})", "expected value at line 1 column 21"},
      {R"({"orgPerson":null})", "invalid type: null, expected a boolean at line 1 column 17"},
      {"[]", "invalid length 0, expected struct RuleConfig with 7 elements at line 1 column 2"},
  };
  for (const Case& c : text_cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rules_text(c.input), c.expected);
  }
  // Same inputs where the wording differs: a number for the style is a type error here but
  // "expected value" in the text reader. A surplus eighth element is reported by its count.
  const Case value_cases[] = {
      {R"([true,true,false,true,false,"lenticular",true])",
       R"({"orgPerson":true,"contact":true,"amount":false,"tech":true,"sharedMapping":false,)"
       R"("placeholderStyle":"lenticular","keepAmountUnit":true})"},
      {R"([true,true,false,true,false,"lenticular"])", "invalid length 6, expected struct RuleConfig with 7 elements"},
      {R"([true,true,false,true,false,"hex",true,1])", "invalid length 8, expected fewer elements in array"},
      {R"({"orgPerson":true,"contact":true,"amount":true,"tech":true,"sharedMapping":true,"placeholderStyle":"hex"})",
       "missing field `keepAmountUnit`"},
      {R"({"placeholderStyle":1})", "invalid type: integer `1`, expected string or map"},
      {"null", "invalid type: null, expected struct RuleConfig"},
  };
  for (const Case& c : value_cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rules_value(c.input), c.expected);
  }
}

// Works like rules_value for a dictionary group, and likewise needs valid JSON.
std::string group_value(const char* text) {
  Result<DictGroup> g = decode_dict_group_map(*Value::parse(text));
  return g.ok() ? serialize_dict_group_json(*g) : g.error();
}

TEST(DictGroupTest, ValueReaderAndWriter) {
  // Aliases and autoAdded may be left out but are always written. Nothing is tidied: spaces around
  // the primary and repeated or empty aliases survive. Length errors give the position of the
  // first element that has no default, so ["a"] reports 2 and not 1: aliases is filled in and
  // category, at index 2, is what is lacking. The default for autoAdded covers absence only; null
  // is refused. Category names must match exactly, in lower case.
  const Case cases[] = {
      {R"({"primary":"甲公司","category":"org"})", R"({"primary":"甲公司","aliases":[],"category":"org","autoAdded":false})"},
      {R"({"primary":" a ","aliases":["b","b",""],"category":"id_card","autoAdded":true,"x":[{}]})",
       R"({"primary":" a ","aliases":["b","b",""],"category":"id_card","autoAdded":true})"},
      {R"(["a",[],"person"])", R"({"primary":"a","aliases":[],"category":"person","autoAdded":false})"},
      {R"(["a",["b"],"term",true])", R"({"primary":"a","aliases":["b"],"category":"term","autoAdded":true})"},
      {"[]", "invalid length 0, expected struct DictGroup with 4 elements"},
      {R"(["a"])", "invalid length 2, expected struct DictGroup with 4 elements"},
      {R"(["a",[]])", "invalid length 2, expected struct DictGroup with 4 elements"},
      {R"(["a",[],"org",false,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"aliases":[]})", "missing field `primary`"},
      {R"({"primary":"a"})", "missing field `category`"},
      {R"({"primary":"a","category":"ORG"})",
       "unknown variant `ORG`, expected one of `org`, `person`, `project`, `term`, `phone`, `id_card`, "
       "`bank_card`, `credit_code`, `email`, `address`, `amount`, `doc_no`, `secret`, `ip`, `domain`"},
      {R"({"primary":"a","category":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"primary":"a","category":"other"})",
       "unknown variant `other`, expected one of `org`, `person`, `project`, `term`, `phone`, `id_card`, "
       "`bank_card`, `credit_code`, `email`, `address`, `amount`, `doc_no`, `secret`, `ip`, `domain`"},
      {R"({"primary":"a","category":"org","autoAdded":null})", "invalid type: null, expected a boolean"},
      {R"("a")", "invalid type: string \"a\", expected struct DictGroup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(group_value(c.input), c.expected);
  }
}

TEST(EnumNamesTest, IndexOrderAndNames) {
  // The order matters as much as the spelling: position i must be both the index and the table
  // place of category i. A new category needs its name here in the same place.
  const char* names[] = {"org",    "person",  "project", "term",   "phone", "id_card", "bank_card", "credit_code",
                         "email",  "address", "amount",  "doc_no", "secret", "ip",     "domain"};
  // Fatal, so that the loop cannot run past the end of names, which has 15 entries.
  ASSERT_EQ(kEntityCategoryCount, 15u);
  for (size_t i = 0; i < kEntityCategoryCount; ++i) {
    EXPECT_EQ(entity_category_index(kAllEntityCategories[i]), i);
    EXPECT_EQ(entity_category_name(kAllEntityCategories[i]), names[i]);
  }
  // Fixes the numeric values as well as the names; reordering the enumerators would fail here even
  // though the JSON uses names alone.
  EXPECT_EQ(static_cast<int>(MatchSource::kModel), 1);
  EXPECT_EQ(static_cast<int>(MatchSource::kDict), 3);
  EXPECT_EQ(match_source_name(MatchSource::kRegex), "regex");
  EXPECT_EQ(placeholder_style_name(PlaceholderStyle::kLenticular), "lenticular");
}

// Value reader and single-entry writer, for valid JSON only.
std::string entry_value(const char* text) {
  Result<MappingEntry> e = decode_mapping_entry_map(*Value::parse(text));
  return e.ok() ? serialize_mapping_entry_json(*e) : e.error();
}

// Text reader for a whole list, so malformed text is allowed here and gives an error with its
// position.
std::string entries_text(const char* text) {
  Result<std::vector<MappingEntry>> l = parse_mapping_entries_json(text);
  return l.ok() ? serialize_mapping_list_json(*l) : l.error();
}

TEST(MappingEntryTest, ConfidenceIsLeftOutWhenAbsent) {
  // An explicit null reads as absent and is then left out on writing, while an integer 1 comes
  // back as 1.0. Floats at 2^53 lie 2^30 apart, so 9007199791611905 is one above the midpoint
  // 9007199791611904 and rounds up to 9007200328482816, whose shortest form is 9.0072e15. In array
  // form the confidence may be missing, but source may not: four elements pass and three are
  // refused.
  const Case cases[] = {
      {R"({"token":"〔企01〕","orig":"甲","category":"org","source":"dict"})",
       R"({"token":"〔企01〕","orig":"甲","category":"org","source":"dict"})"},
      {R"({"token":"t","orig":"o","category":"org","source":"dict","confidence":null})",
       R"({"token":"t","orig":"o","category":"org","source":"dict"})"},
      {R"({"token":"t","orig":"o","category":"person","source":"model","confidence":0.92})",
       R"({"token":"t","orig":"o","category":"person","source":"model","confidence":0.92})"},
      {R"({"token":"t","orig":"o","category":"person","source":"model","confidence":1})",
       R"({"token":"t","orig":"o","category":"person","source":"model","confidence":1.0})"},
      {R"(["t","o","ip","regex"])", R"({"token":"t","orig":"o","category":"ip","source":"regex"})"},
      {R"(["t","o","ip","regex",1e-7])", R"({"token":"t","orig":"o","category":"ip","source":"regex","confidence":1e-7})"},
      // An integer rounds once to the nearest f32 (through a double it would
      // land on a float midpoint and round down to 2^53).
      {R"(["t","o","ip","regex",9007199791611905])",
       R"({"token":"t","orig":"o","category":"ip","source":"regex","confidence":9.0072e15})"},
      {R"(["t","o","ip"])", "invalid length 3, expected struct MappingEntry with 5 elements"},
      {R"(["t","o","ip","regex",null,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"orig":"o","category":"org"})", "missing field `token`"},
      {R"({"token":"t","orig":"o","category":"org","source":"rule"})",
       "unknown variant `rule`, expected one of `model`, `regex`, `dict`"},
      {R"({"token":"t","orig":"o","category":"org","source":"Dict"})",
       "unknown variant `Dict`, expected one of `model`, `regex`, `dict`"},
      {R"({"token":"t","orig":"o","category":"org","source":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"token":"t","orig":"o","category":"org","source":"dict","confidence":"0.5"})",
       "invalid type: string \"0.5\", expected f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(entry_value(c.input), c.expected);
  }

  // NaN does not survive a round trip: it is written as null, and null reads back as no
  // confidence.
  MappingEntry nan{"t", "o", EntityCategory::kOrg, MatchSource::kModel, std::nanf("")};
  std::string written = serialize_mapping_entry_json(nan);
  EXPECT_EQ(written, R"({"token":"t","orig":"o","category":"org","source":"model","confidence":null})");
  Result<MappingEntry> back = parse_mapping_entry_json(written);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->confidence.has_value());

  // 0.9f is not exactly 0.9, yet the short decimal the writer picks must lead back to the very
  // same float, so entries can be compared with ==.
  MappingEntry exact{"t", "o", EntityCategory::kOrg, MatchSource::kModel, 0.9f};
  Result<MappingEntry> round = parse_mapping_entry_json(serialize_mapping_entry_json(exact));
  ASSERT_TRUE(round.ok());
  EXPECT_EQ(*round, exact);
}

TEST(MappingEntryTest, ListText) {
  // Entries in array and object form can be mixed, and members given in another order are written
  // back in the fixed one. An object in place of the list is refused at column 0, before anything
  // is consumed. A sixth element is trailing characters at column 28, where the value reader gives
  // a length error. A null confidence still counts as the first occurrence, so the second key is a
  // duplicate. A missing source is reported at the entry's own brace, column 42, not at the end of
  // the list.
  const Case cases[] = {
      {"[]", "[]"},
      {" \n[ ] \n", "[]"},
      {R"([["t","o","org","dict"],{"source":"regex","category":"phone","orig":"1","token":"〔号01〕","confidence":0.5}])",
       R"([{"token":"t","orig":"o","category":"org","source":"dict"},)"
       R"({"token":"〔号01〕","orig":"1","category":"phone","source":"regex","confidence":0.5}])"},
      {R"({"token":"t"})", "invalid type: map, expected a sequence at line 1 column 0"},
      // Just above the midpoint between the floats 1 and 1.0000001: the
      // nearest double is the midpoint itself, so narrowing a double would
      // give 1.0.
      {R"([["t","o","org","model",1.00000005960464478],["t","o","org","model",9007199791611905]])",
       R"([{"token":"t","orig":"o","category":"org","source":"model","confidence":1.0000001},)"
       R"({"token":"t","orig":"o","category":"org","source":"model","confidence":9.0072e15}])"},
      {"[] x", "trailing characters at line 1 column 4"},
      {R"([["t","o","org","dict",0.5,1]])", "trailing characters at line 1 column 28"},
      {R"([{"token":"t","orig":"o","category":"org","source":"dict","confidence":null,"confidence":0.5}])",
       "duplicate field `confidence` at line 1 column 88"},
      {R"([{"token":"t","orig":"o","category":"org"}])", "missing field `source` at line 1 column 42"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(entries_text(c.input), c.expected);
  }
}

}  // namespace
}  // namespace tr::model
