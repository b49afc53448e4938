/*
 * Pins how profile records are read from JSON text and from already parsed Value trees, and how
 * they are written back. The text readers report a line and column, while the Value decoders give
 * the same kind of message without a position. Among the decoders, the _arg ones accept an object
 * or an array and the _map ones refuse arrays. Defaults decide what may be left out, so the tables
 * contrast absent, null, short and overlong input for each record type. The writers are checked
 * against literal text, and the redaction profile also makes full round trips.
 */
#include "model/profiles.h"

#include <string>

#include <gtest/gtest.h>

#include "model/json.h"

namespace tr::model {
namespace {

// Uses a non-fatal check because fatal gtest assertions work only in functions returning void. On
// a parse failure the test is marked failed and the caller goes on with a default Value.
Value parse_value(std::string_view text) {
  auto v = Value::parse(text);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : Value();
}

// Leaves version at its default of 1. The tab, the newline and the multi-byte text are there to
// exercise escaping in the writers and decoding in the readers.
RedactionProfile sample_profile() {
  RedactionProfile p;
  p.id = "p-1";
  p.name = "法务\t组";
  p.dict_raw = "华东分公司|华东\n张三";
  p.whitelist = {"a", "b"};
  p.updated_at = "2026-01-02T03:04:05Z";
  return p;
}

TEST(RedactionProfileCodec, TextReaderEdgeCases) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: decodes
  };
  // Only id and name are required. In arrays the defaulted version in front does not count as
  // missing, so both [] and [1] fail at index 1, the id, and report length 1; [1,"a","b"] is
  // enough because the last three members have defaults. 4294967296 is 2^32, one more than a u32
  // can hold. A seventh element is reported at its own column, 21, and a leading byte order mark
  // is not skipped.
  const Case cases[] = {
      {R"({"id":"a","name":"b"})", nullptr},
      {R"({"id":"a","name":"b","isDefault":true,"x":{"deep":[1,{"y":null}]}})", nullptr},
      {R"({"id":"a"})", "missing field `name` at line 1 column 10"},
      {R"({"dictRaw":""})", "missing field `id` at line 1 column 14"},
      {R"({"id":"a","name":"b","dictRaw":null})", "invalid type: null, expected a string at line 1 column 35"},
      {R"({"id":"a","name":"b","version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 33"},
      {R"({"id":"a","name":"b","version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 34"},
      {R"({"id":"a","name":"b","version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {R"({"id":"a","name":"b","id":"c"})", "duplicate field `id` at line 1 column 25"},
      {"[]", "invalid length 1, expected struct RedactionProfile with 6 elements at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct RedactionProfile with 6 elements at line 1 column 3"},
      {R"([1,"a"])", "invalid length 2, expected struct RedactionProfile with 6 elements at line 1 column 7"},
      {R"([1,"a","b"])", nullptr},
      {R"([1,"a","b","",[],"",7])", "trailing characters at line 1 column 21"},
      {R"("profile")", "invalid type: string \"profile\", expected struct RedactionProfile at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_redaction_profile_json(c.text);
    // The accepted rows must all decode to one and the same profile, so a new nullptr row needs id
    // "a", name "b" and defaults elsewhere.
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->version, 1u);
      EXPECT_EQ(got->id, "a");
      EXPECT_EQ(got->name, "b");
      EXPECT_EQ(got->dict_raw, "");
      EXPECT_TRUE(got->whitelist.empty());
      EXPECT_EQ(got->updated_at, "");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // The accepted rows above expect version 1, which is also the default; a 7 shows that the member
  // is really read.
  auto seven = parse_redaction_profile_json(R"({"version":7,"id":"a","name":"b"})");
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(seven->version, 7u);
}

TEST(RedactionProfileCodec, ValueReaderEdgeCases) {
  struct Case {
    const char* json;
    const char* error;
  };
  // An overlong array gets its own message here, because the whole length is known: seven elements
  // are "invalid length 7", where the text reader stops at the extra one and calls it trailing
  // characters.
  const Case cases[] = {
      {R"({"id":"a","name":"b"})", nullptr},
      {R"({"name":"b"})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `name`"},
      {"{}", "missing field `id`"},
      {"[]", "invalid length 1, expected struct RedactionProfile with 6 elements"},
      {R"([1,"a","b"])", nullptr},
      {R"([1,"a","b","",[],"",7])", "invalid length 7, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct RedactionProfile"},
      {"7", "invalid type: integer `7`, expected struct RedactionProfile"},
      // Members are visited in key order: `dictRaw` fails before `id` is missed.
      {R"({"whitelist":[1],"dictRaw":null})", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = decode_redaction_profile_arg(parse_value(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, (RedactionProfile{1, "a", "b", "", {}, ""}));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(RedactionProfileCodec, PrettyAndCompactLayouts) {
  const RedactionProfile p = sample_profile();
  // This is an ordinary literal, so \\t stands for the two characters backslash and t that JSON
  // uses for a tab. The raw literals further down write the same pair as \t.
  EXPECT_EQ(serialize_redaction_profile_pretty(p),
            "{\n"
            "  \"version\": 1,\n"
            "  \"id\": \"p-1\",\n"
            "  \"name\": \"法务\\t组\",\n"
            "  \"dictRaw\": \"华东分公司|华东\\n张三\",\n"
            "  \"whitelist\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"updatedAt\": \"2026-01-02T03:04:05Z\"\n"
            "}");
  EXPECT_EQ(serialize_redaction_profile_json(p),
            R"({"version":1,"id":"p-1","name":"法务\t组","dictRaw":"华东分公司|华东\n张三",)"
            R"("whitelist":["a","b"],"updatedAt":"2026-01-02T03:04:05Z"})");

  // Round trips through both readers.
  auto from_text = parse_redaction_profile_json(serialize_redaction_profile_pretty(p));
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(*from_text, p);
  auto from_value = decode_redaction_profile_map(parse_value(serialize_redaction_profile_json(p)));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(*from_value, p);
  // Array elements follow the writer's key order, and this one gives all six members.
  auto from_array = decode_redaction_profile_arg(
      parse_value(R"([1,"p-1","法务\t组","华东分公司|华东\n张三",["a","b"],"2026-01-02T03:04:05Z"])"));
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(*from_array, p);
}

TEST(DictionaryProfileCodec, DefaultsEverywhereAndPrettyForm) {
  // Every member has a default, so empty and unrelated input gives a default profile from both
  // readers. This differs from the redaction profile, where [] lacks the required id.
  for (const char* text : {"{}", "[]", R"({"other":[1,2]})"}) {
    SCOPED_TRACE(text);
    auto t = parse_dictionary_profile_json(text);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(*t, DictionaryProfile{});
    auto v = decode_dictionary_profile_arg(parse_value(text));
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, DictionaryProfile{});
  }
  // Default and null are not the same: an absent dictRaw becomes an empty string, but an explicit
  // null is a type error.
  auto null_raw = parse_dictionary_profile_json(R"({"dictRaw":null})");
  ASSERT_FALSE(null_raw.ok());
  EXPECT_EQ(null_raw.error(), "invalid type: null, expected a string at line 1 column 15");
  // A short array sets the leading members, here version 2 and dictRaw "x", and leaves whitelist
  // at its default.
  auto short_array = parse_dictionary_profile_json(R"([2,"x"])");
  ASSERT_TRUE(short_array.ok());
  EXPECT_EQ(*short_array, (DictionaryProfile{2, "x", {}}));
  EXPECT_EQ(decode_dictionary_profile_arg(parse_value("true")).error(),
            "invalid type: boolean `true`, expected struct DictionaryProfile");
  // The object decoders take objects only; arrays go through the _arg ones.
  EXPECT_EQ(decode_dictionary_profile_map(parse_value("[]")).error(),
            "invalid type: sequence, expected struct DictionaryProfile");
  EXPECT_EQ(decode_redaction_profile_map(parse_value(R"([1,"a","b"])")).error(),
            "invalid type: sequence, expected struct RedactionProfile");

  // An empty list stays on one line as [] even in the pretty layout.
  EXPECT_EQ(serialize_dictionary_profile_pretty(DictionaryProfile{}),
            "{\n  \"version\": 1,\n  \"dictRaw\": \"\",\n  \"whitelist\": []\n}");
}

TEST(ImportedProfilePayloadCodec, EveryMemberOptional) {
  // An exported redaction profile must be importable as it is. Its id and updatedAt have no
  // counterpart in the payload and are ignored, and must_redact stays unset because the export has
  // no such key.
  auto exported = parse_imported_profile_payload_json(serialize_redaction_profile_pretty(sample_profile()));
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported->version, 1u);
  EXPECT_EQ(exported->name, "法务\t组");
  EXPECT_EQ(exported->dict_raw, "华东分公司|华东\n张三");
  EXPECT_FALSE(exported->must_redact.has_value());
  EXPECT_EQ(exported->whitelist, (std::vector<std::string>{"a", "b"}));

  // Null is accepted here and leaves the member unset, unlike in the other two profile types,
  // where a null dictRaw is refused.
  auto nulls = parse_imported_profile_payload_json(R"({"version":null,"dictRaw":null,"mustRedact":"x"})");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_EQ(*nulls, (ImportedProfilePayload{std::nullopt, std::nullopt, std::nullopt, "x", std::nullopt}));

  // A version of 0 must arrive as a set value, so callers can tell it from an absent version.
  auto zero = parse_imported_profile_payload_json(R"({"version":0})");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->version, 0u);

  for (const char* text : {"[]", "{}"}) {
    auto empty = parse_imported_profile_payload_json(text);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, ImportedProfilePayload{});
  }

  struct Case {
    const char* text;
    const char* error;
  };
  // Being optional does not loosen the types: the string "1" is not converted to a number, and a
  // single string does not become a one-element whitelist. The array form has five positions, so
  // the sixth element, at column 19, is trailing.
  const Case errors[] = {
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"whitelist":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 16"},
      {R"([1,"n","d","m",[],6])", "trailing characters at line 1 column 19"},
      {"5", "invalid type: integer `5`, expected struct ImportedProfilePayload at line 1 column 1"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.text);
    auto got = parse_imported_profile_payload_json(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ProfileWriters, CompactAnswers) {
  // A default record still writes all its keys, with exists false and version 1.
  EXPECT_EQ(serialize_loaded_dictionary_profile(LoadedDictionaryProfile{}),
            R"({"exists":false,"version":1,"dictRaw":"","whitelist":[]})");
  EXPECT_EQ(serialize_loaded_dictionary_profile(LoadedDictionaryProfile{true, 3, "a\"b", {"w"}}),
            R"({"exists":true,"version":3,"dictRaw":"a\"b","whitelist":["w"]})");

  ProfileSummary s{"default", "通用", true, 12, 1, ""};
  EXPECT_EQ(serialize_profile_summary_json(s),
            R"({"id":"default","name":"通用","isDefault":true,"dictCount":12,"whitelistCount":1,"updatedAt":""})");
  EXPECT_EQ(serialize_profile_summary_list_json({}), "[]");
  // The list writer must give the same bytes per element as the single writer, joined by bare
  // commas.
  EXPECT_EQ(serialize_profile_summary_list_json({s, s}),
            "[" + serialize_profile_summary_json(s) + "," + serialize_profile_summary_json(s) + "]");

  // Groups are written as nested objects with the category as its lower-case name, doc_no. The
  // dictionary and dictRaw carry the same group in two forms here, and both must appear in the
  // output.
  DepartmentImport d{2, {"x"}, {DictGroup{"p", {"a"}, EntityCategory::kDocNo, true}}, "p|a"};
  EXPECT_EQ(serialize_department_import(d),
            R"({"version":2,"whitelist":["x"],"dictionary":[{"primary":"p","aliases":["a"],)"
            R"("category":"doc_no","autoAdded":true}],"dictRaw":"p|a"})");
  EXPECT_EQ(serialize_department_import(DepartmentImport{}),
            R"({"version":1,"whitelist":[],"dictionary":[],"dictRaw":""})");
}

}  // namespace
}  // namespace tr::model
