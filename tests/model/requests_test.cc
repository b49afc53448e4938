/*
 * Checks how parsed JSON values turn into the request structs for redaction, restoring and export.
 * Each test parses text into a Value with parse_value, hands it to a decoder, and compares the
 * struct or the exact error text. Structs are read from objects by member name and from arrays by
 * position, and the tests cover what may be left out in either form. The redaction request also
 * has a taking decoder, which must agree with the reading one while moving strings out of the
 * Value. Since decoders see a Value and not text, their errors carry no line or column.
 */
#include "model/requests.h"

#include <string>

#include <gtest/gtest.h>

#include "model/json.h"

namespace tr::model {
namespace {

// A literal that is not valid JSON is recorded as a failure, and a default Value is returned so
// that the caller can go on. EXPECT is used since gtest's ASSERT macros work only in functions
// returning void.
Value parse_value(std::string_view text) {
  auto v = Value::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error();
  return v.ok() ? *v : Value();
}

// Amount and sharedMapping are false and the other flags true, and the style is lenticular, so a
// flag read from the wrong member or left at a default shows in the comparison. It is an object
// text that the tests splice into both object and array requests.
constexpr const char* kRules =
    R"({"orgPerson":true,"contact":true,"amount":false,"tech":true,"sharedMapping":false,)"
    R"("placeholderStyle":"lenticular","keepAmountUnit":true})";

// A complete redaction request with `extra` members spliced in (and `drop`
// removed) so each case names only what it changes.
std::string batch_request(const std::string& extra, const std::string& drop = "") {
  // Each entry begins with its quoted key, since the drop test below matches on that prefix. These
  // six are the members the request cannot do without.
  std::string members[] = {
      R"("docs":[{"id":"d1","name":"a.txt","content":"甲方"}])",
      R"("whitelist":["w"])",
      R"("dictRaw":"华东")",
      R"("autoDictTerms":[])",
      std::string(R"("rules":)") + kRules,
      R"("offlineModelEnabled":true)",
  };
  std::string out = "{";
  bool first = true;
  for (const std::string& m : members) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The key is
    // compared with both its quotes, so a name that merely begins the same way is not dropped.
    if (!drop.empty() && m.rfind("\"" + drop + "\"", 0) == 0) continue;
    if (!first) out += ",";
    out += m;
    first = false;
  }
  // Extra members come last and are not checked against those already written. A case that
  // replaces a member must also name it in drop, or the key appears twice in the text.
  if (!extra.empty()) out += (first ? "" : ",") + extra;
  return out + "}";
}

TEST(RedactBatchRequestCodec, DecodesEveryMember) {
  // The nested value under "unknown" has to be skipped without an error. All the optional lists
  // are given here, so none of the checks below can pass on a default.
  auto r = decode_redact_batch_request_map(parse_value(batch_request(
      R"("enabledModelIds":["corvane"],"computePreference":"cpu_only",)"
      R"("sessionTerms":[{"primary":"张三","category":"person"}],"unknown":{"x":[1]},)"
      R"("sessionMappings":[{"token":"〔企01〕","orig":"甲","category":"org","source":"dict"}])")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->docs, (std::vector<DocInput>{{"d1", "a.txt", "甲方"}}));
  EXPECT_EQ(r->whitelist, (std::vector<std::string>{"w"}));
  EXPECT_EQ(r->dict_raw, "华东");
  EXPECT_TRUE(r->auto_dict_terms.empty());
  EXPECT_EQ(r->rules, (RuleConfig{true, true, false, true, false, PlaceholderStyle::kLenticular, true}));
  EXPECT_TRUE(r->offline_model_enabled);
  EXPECT_EQ(r->enabled_model_ids, (std::vector<std::string>{"corvane"}));
  EXPECT_EQ(r->compute_preference, ComputePreference::kCpuOnly);
  // Aliases and autoAdded are not in the input; they come out as an empty list and false.
  EXPECT_EQ(r->session_terms, (std::vector<DictGroup>{{"张三", {}, EntityCategory::kPerson, false}}));
  // An entry without a confidence keeps it absent instead of turning it into 0.
  EXPECT_EQ(r->session_mappings,
            (std::vector<MappingEntry>{{"〔企01〕", "甲", EntityCategory::kOrg, MatchSource::kDict, std::nullopt}}));
}

TEST(RedactBatchRequestCodec, OptionalAndDefaultedMembers) {
  // Three of the members left out stay distinguishable as not given, while sessionTerms becomes a
  // plain empty list.
  auto absent = decode_redact_batch_request_map(parse_value(batch_request("")));
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->enabled_model_ids.has_value());
  EXPECT_FALSE(absent->compute_preference.has_value());
  EXPECT_TRUE(absent->session_terms.empty());
  EXPECT_FALSE(absent->session_mappings.has_value());

  // For the three optional members null means the same as absence. SessionTerms is not in this
  // list: its default covers a missing key but not null, which Refusals checks.
  auto nulls = decode_redact_batch_request_map(
      parse_value(batch_request(R"("enabledModelIds":null,"computePreference":null,"sessionMappings":null)")));
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_FALSE(nulls->enabled_model_ids.has_value());
  EXPECT_FALSE(nulls->compute_preference.has_value());
  EXPECT_FALSE(nulls->session_mappings.has_value());

  // An explicit empty list is given, unlike a missing one.
  auto empty = decode_redact_batch_request_map(parse_value(batch_request(R"("enabledModelIds":[])")));
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->enabled_model_ids.has_value());
  EXPECT_TRUE(empty->enabled_model_ids->empty());
}

TEST(RedactBatchRequestCodec, Refusals) {
  struct Case {
    std::string json;
    const char* error;
  };
  // The third case lacks both docs and whitelist and names docs, so the first missing member in
  // struct order is reported, whatever the order in the text. The fourth lacks docs too, but the
  // wrong type of offlineModelEnabled is reported instead, as values are read before absences are
  // looked for. Errors from nested documents come through unchanged, with no path to the element.
  // Where a case replaces rules or docs, it drops the original first to keep the key single.
  const Case cases[] = {
      {batch_request("", "rules"), "missing field `rules`"},
      {batch_request("", "docs"), "missing field `docs`"},
      {"{" + std::string(R"("dictRaw":"","autoDictTerms":[],"offlineModelEnabled":true,"rules":)") + kRules + "}",
       "missing field `docs`"},
      {R"({"offlineModelEnabled":"yes","whitelist":[]})", "invalid type: string \"yes\", expected a boolean"},
      {batch_request(R"("sessionTerms":null)"), "invalid type: null, expected a sequence"},
      {batch_request(R"("computePreference":"gpu")"), "unknown variant `gpu`, expected `auto` or `cpu_only`"},
      {batch_request("\"rules\":null", "rules"), "invalid type: null, expected struct RuleConfig"},
      {batch_request(R"("docs":[{"id":"d","name":"n"}])", "docs"), "missing field `content`"},
      {batch_request(R"("docs":["x"])", "docs"), "invalid type: string \"x\", expected struct DocInput"},
      {R"("req")", "invalid type: string \"req\", expected struct RedactBatchRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = decode_redact_batch_request_map(parse_value(c.json));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(RedactBatchRequestCodec, ArrayForm) {
  // The array is left open so that each case can append further elements and its own bracket. The
  // order is docs, whitelist, dictRaw, autoDictTerms, rules, offlineModelEnabled; rules stays an
  // object, which shows that the two forms can be mixed.
  const std::string six = std::string(R"([[["d","n","c"]],[],"",[],)") + kRules + ",false";
  auto ok6 = decode_redact_batch_request_map(parse_value(six + "]"));
  // Six elements are enough: everything after offlineModelEnabled takes the value a missing object
  // member would get.
  ASSERT_TRUE(ok6.ok()) << ok6.error();
  EXPECT_EQ(ok6->docs, (std::vector<DocInput>{{"d", "n", "c"}}));
  EXPECT_FALSE(ok6->enabled_model_ids.has_value());
  EXPECT_FALSE(ok6->compute_preference.has_value());
  EXPECT_TRUE(ok6->session_terms.empty());
  EXPECT_FALSE(ok6->session_mappings.has_value());

  // Elements seven to nine are enabledModelIds, computePreference and sessionTerms. Null holds the
  // place of a value not given so that later ones can follow, and the group inside is itself an
  // array without its fourth element.
  auto ok9 = decode_redact_batch_request_map(parse_value(six + R"(,null,"auto",[["p",[],"org"]]])"));
  ASSERT_TRUE(ok9.ok()) << ok9.error();
  EXPECT_EQ(ok9->compute_preference, ComputePreference::kAuto);
  EXPECT_EQ(ok9->session_terms.size(), 1u);

  // One short of the required six. The message reports the 5 elements found but names the full
  // size of 12, not the minimum.
  auto five = decode_redact_batch_request_map(parse_value(std::string(R"([[],[],"",[],)") + kRules + "]"));
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(five.error(), "invalid length 5, expected struct RedactBatchRequest with 12 elements");
  // The tenth element is the mapping list, and its entry is a five-element array whose last place
  // is the confidence. 0.5 has an exact float value, so comparing with 0.5f is sound.
  auto ten = decode_redact_batch_request_map(parse_value(six + R"(,null,null,[],[["〔人01〕","乙","person","model",0.5]]])"));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->session_mappings,
            (std::vector<MappingEntry>{{"〔人01〕", "乙", EntityCategory::kPerson, MatchSource::kModel, 0.5f}}));
  // Key comes before base. The values "b" and "a" differ, so swapping the two places would be
  // caught.
  auto twelve = decode_redact_batch_request_map(parse_value(six + R"(,null,null,[],null,"b","a"])"));
  ASSERT_TRUE(twelve.ok()) << twelve.error();
  EXPECT_EQ(twelve->session_table_key, "b");
  EXPECT_EQ(twelve->session_table_base, "a");
  // The last element is the eleventh, session_table_key, so its own type error is expected here
  // and not a length error.
  auto eleven = decode_redact_batch_request_map(parse_value(six + R"(,null,null,[],null,1])"));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error(), "invalid type: integer `1`, expected a string");
  // An array that is too long has a different wording from one that is too short: it gives the
  // length found, 13, without naming the struct.
  auto thirteen = decode_redact_batch_request_map(parse_value(six + R"(,null,null,[],null,"b","a",1])"));
  ASSERT_FALSE(thirteen.ok());
  EXPECT_EQ(thirteen.error(), "invalid length 13, expected fewer elements in array");
}

// Taking the parsed value apart gives what reading it gives, refusals
// included, and moves the long texts (documents, word list) instead of
// copying them.
TEST(RedactBatchRequestCodec, TakingDecoderGivesTheSameWithoutCopies) {
  const std::string six = std::string(R"([[["d","n","c"]],[],"",[],)") + kRules + ",false";
  // Inputs are picked for the points where taking could drift from reading: a content key repeated
  // inside one document, a document in array form, short arrays, a tenth element of the wrong
  // type, and a second document that fails after the first has been decoded. No expected results
  // are listed, as the reading decoder supplies them.
  const std::string texts[] = {
      batch_request(R"("enabledModelIds":["corvane"],"sessionTerms":[{"primary":"张三","category":"person"}])"),
      batch_request(R"("docs":[{"id":"d","name":"n","content":"a","content":"b"},["e","m","c"]])", "docs"),
      six + "]",
      six + R"(,null,null,[],1])",
      batch_request("", "rules"),
      batch_request(R"("docs":[{"id":"d","name":"n"}])", "docs"),
      batch_request(R"("docs":[{"id":"d","name":"n","content":"c"},{"id":1,"name":"n","content":"c"}])", "docs"),
      batch_request(R"("dictRaw":["x"])", "dictRaw"),
      R"("req")",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Value v = parse_value(text);
    // Reading has to come first, because taking moves strings out of v and would leave nothing to
    // compare with.
    auto read = decode_redact_batch_request_map(v);
    auto taken = take_redact_batch_request_map(v);
    // Fatal, since the branches below use the value or the error of both results according to
    // read.ok() alone.
    ASSERT_EQ(taken.ok(), read.ok());
    if (read.ok()) {
      EXPECT_EQ(*taken, *read);
    } else {
      EXPECT_EQ(taken.error(), read.error());
    }
  }

  // Long enough to live on the heap. A short string may be stored inside the string object itself,
  // and then even a move gives it a new address, so the pointer checks below would prove nothing.
  const std::string content(100000, 'x');
  // Only docs is dropped, so dictRaw stands in this text twice; the pointer check below holds the
  // decoder to the entry that find returns.
  Value v = parse_value(batch_request("\"docs\":[{\"id\":\"d\",\"name\":\"n\",\"content\":\"" + content +
                                      "\"}],\"dictRaw\":\"" + content + "\"", "docs"));
  // Buffer addresses have to be noted before the take, while v still owns the strings.
  const char* content_bytes = v.find("docs")->as_array()[0].find("content")->as_string().data();
  const char* dict_bytes = v.find("dictRaw")->as_string().data();
  auto taken = take_redact_batch_request_map(v);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->docs[0].content, content);
  // An equal address means the buffer itself changed hands; a copy would have the same characters
  // elsewhere.
  EXPECT_EQ(taken->docs[0].content.data(), content_bytes);
  EXPECT_EQ(taken->dict_raw.data(), dict_bytes);
}

TEST(RestoreDocRequestCodec, ListArgument) {
  // One element is an object and the other an array, so the form is chosen per element and not for
  // the whole list.
  auto ok = decode_restore_doc_request_list(parse_value(
      R"([{"docId":"d","aiText":"〔企01〕","mappings":[{"token":"〔企01〕","orig":"甲","category":"org","source":"dict"}],)"
      R"("fuzzyConfirmed":true},["e","t",[],false]])"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  // Fatal, as the checks below index both elements.
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].mappings,
            (std::vector<MappingEntry>{{"〔企01〕", "甲", EntityCategory::kOrg, MatchSource::kDict, std::nullopt}}));
  EXPECT_TRUE((*ok)[0].fuzzy_confirmed);
  EXPECT_EQ((*ok)[1], (RestoreDocRequest{"e", "t", {}, false}));

  struct Case {
    const char* json;
    const char* error;
  };
  // Member names are case sensitive: "DocId" counts as unknown, so docId is reported missing. In
  // array form fuzzyConfirmed cannot be left off the end, hence the refusal of three elements.
  const Case cases[] = {
      {R"({"docId":"d"})", "invalid type: map, expected a sequence"},
      {R"(["x"])", "invalid type: string \"x\", expected struct RestoreDocRequest"},
      {R"([{"DocId":"d","aiText":"","mappings":[],"fuzzyConfirmed":false}])", "missing field `docId`"},
      {R"([["d","t",[]]])", "invalid length 3, expected struct RestoreDocRequest with 4 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = decode_restore_doc_request_list(parse_value(c.json));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ExportRequestCodecs, OptionalMembersAndArrayLengths) {
  // The three items give sourcePath as absent, null and empty. The first two read as no path,
  // while the empty string stays a path that was given. Rules is null here and reads as absent,
  // unlike in the redaction request, where null rules are refused.
  auto items = decode_export_redacted_request_map(parse_value(
      R"({"items":[{"name":"a","ext":"docx","redactedText":"x"},)"
      R"({"name":"b","ext":"txt","sourcePath":null,"redactedText":"y"},)"
      R"({"name":"c","ext":"md","sourcePath":"","redactedText":"z"}],"mappings":[],"autoOpenFolder":true,)"
      R"("rules":null})"));
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_FALSE(items->items[0].source_path.has_value());
  EXPECT_FALSE(items->items[1].source_path.has_value());
  EXPECT_EQ(items->items[2].source_path, "");
  EXPECT_FALSE(items->rules.has_value());
  EXPECT_FALSE(items->whitelist.has_value());
  EXPECT_FALSE(items->scrub_office_metadata.has_value());

  // Six of the eight elements, in the order items, mappings, autoOpenFolder, rules, whitelist,
  // scrub flag; the two after them may be left out.
  auto given = decode_export_redacted_request_map(
      parse_value(std::string(R"([[],[],false,)") + kRules + R"(,["w"],false])"));
  ASSERT_TRUE(given.ok()) << given.error();
  EXPECT_TRUE(given->rules.has_value());
  EXPECT_EQ(given->whitelist, (std::vector<std::string>{"w"}));
  // Compared with false instead of tested for truth: a flag given as false must not look like one
  // that was never given.
  EXPECT_EQ(given->scrub_office_metadata, false);

  // In the item array a null holds the place of sourcePath, so that aiText and the confirmation
  // flag keep their positions.
  auto restored = decode_export_restored_request_map(
      parse_value(R"({"items":[["d","n","docx",null,"t",true]],"mappings":[],"autoOpenFolder":false})"));
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->items, (std::vector<ExportRestoredItem>{{"d", "n", "docx", std::nullopt, "t", true}}));

  // Lets one table drive decoders with different result types. Each is wrapped to a common
  // signature that keeps success or the error text and drops the decoded value; a null error marks
  // an input that must be accepted.
  struct Case {
    const char* json;
    Result<bool> (*decode)(const Value&);
    const char* error;
  };
  // Captures nothing, as do the wrappers after it, which is what lets them convert to the plain
  // function pointer in Case.
  auto redacted_item = [](const Value& v) -> Result<bool> {
    auto r = decode_export_redacted_item_map(v);
    return r.ok() ? Result<bool>(true) : Result<bool>(Error(r.error()));
  };
  auto redacted_req = [](const Value& v) -> Result<bool> {
    auto r = decode_export_redacted_request_map(v);
    return r.ok() ? Result<bool>(true) : Result<bool>(Error(r.error()));
  };
  auto restored_item = [](const Value& v) -> Result<bool> {
    auto r = decode_export_restored_item_map(v);
    return r.ok() ? Result<bool>(true) : Result<bool>(Error(r.error()));
  };
  auto restored_req = [](const Value& v) -> Result<bool> {
    auto r = decode_export_restored_request_map(v);
    return r.ok() ? Result<bool>(true) : Result<bool>(Error(r.error()));
  };
  auto doc_input = [](const Value& v) -> Result<bool> {
    auto r = decode_doc_input_map(v);
    return r.ok() ? Result<bool>(true) : Result<bool>(Error(r.error()));
  };
  // Optional members in the middle of an array still need their place: a restored item with five
  // of its six elements is refused, although sourcePath may be null. The redacted request allows
  // eight elements, so a ninth gives the error for arrays that are too long. The one accepted
  // input is a document with an extra "path" member, which is ignored.
  const Case cases[] = {
      {R"(["a","docx","x"])", redacted_item, "invalid length 3, expected struct ExportRedactedItem with 5 elements"},
      {R"({"name":"a","ext":"docx"})", redacted_item, "missing field `redactedText`"},
      {R"([[],[]])", redacted_req, "invalid length 2, expected struct ExportRedactedRequest with 8 elements"},
      {R"({"items":[],"mappings":[]})", redacted_req, "missing field `autoOpenFolder`"},
      {R"([[],[],true,null,null,null,null,null,1])", redacted_req, "invalid length 9, expected fewer elements in array"},
      {R"(["d","n","docx",null,"t"])", restored_item,
       "invalid length 5, expected struct ExportRestoredItem with 6 elements"},
      {R"({"docId":"d","name":"n","ext":"e","aiText":"t"})", restored_item, "missing field `fuzzyConfirmed`"},
      {R"([[],[]])", restored_req, "invalid length 2, expected struct ExportRestoredRequest with 3 elements"},
      {"1", restored_req, "invalid type: integer `1`, expected struct ExportRestoredRequest"},
      {R"({"id":"a","name":"n","content":"c","path":"/x"})", doc_input, nullptr},
      {R"(["a","n"])", doc_input, "invalid length 2, expected struct DocInput with 3 elements"},
      {"[]", doc_input, "invalid length 0, expected struct DocInput with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = c.decode(parse_value(c.json));
    if (c.error == nullptr) {
      EXPECT_TRUE(got.ok()) << got.error();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tr::model
