/*
 * Runs whole redactions on small documents and compares the text, segments, mappings, counts and
 * warnings that come out. Most tests call redact_text directly with a word list, rules and fake
 * models, and many feed the result to restore_text to show that the originals return. The batch
 * tests go one level higher: model ids pass through a session registry with a fake loader before
 * redaction starts. Mappings returned by one batch serve as the seed of the next, so the tests on
 * seeding follow a session's table as it grows.
 */
#include "redactor/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include "redactor/session_table.h"
#include "restore/restore.h"
#include "testsupport/temp_dir.h"

namespace tr::redactor {
namespace {

using model::DictGroup;
using model::DocInput;
using model::EntityCategory;
using model::MatchSource;
using model::PlainSegment;
using model::RedactBatchResult;
using model::RuleConfig;
using model::TokenSegment;

// Flattens the segment variant into one string, so a single comparison covers the order of
// segments as well as the token, original, category and source of each replacement. Confidence is
// not part of the string.
std::string segments_of(const model::DocRedactionResult& r) {
  std::string out;
  for (const auto& seg : r.segments) {
    if (const auto* p = std::get_if<PlainSegment>(&seg)) {
      out += "plain(" + p->text + ")";
    } else {
      const auto& t = std::get<TokenSegment>(seg);
      out += "token(" + t.token + "=" + t.orig + "," + std::string(model::entity_category_name(t.category)) + "," +
             std::string(model::match_source_name(t.source)) + ")";
    }
  }
  return out;
}

// Each entry is followed by a space, the last one too, which is why the expected strings end in a
// space. Entries keep the order of the list, so a comparison also checks that order.
std::string mappings_of(const std::vector<model::MappingEntry>& list) {
  std::string out;
  for (const auto& e : list) out += e.token + "=" + e.orig + " ";
  return out;
}

// The default config is the common starting point: it shares mappings across documents and uses
// the 〔〕 brackets, and a test changes just the fields it is about.
RuleConfig rules_all() { return RuleConfig{}; }

// A model that returns fixed spans per document text, or fails.
class FakeEngine : public NerEngine {
 public:
  // start and end are byte offsets into the UTF-8 text, with end exclusive. A Chinese character
  // here takes three bytes, so {3, 6} is the second character of a purely Chinese text.
  struct Found {
    size_t start, end;
    EntityCategory category;
    std::optional<float> confidence;
  };
  // Keyed by the complete document text; a document that is not listed yields an empty list of
  // findings, not an error.
  std::map<std::string, std::vector<Found>> by_text;
  bool fail = false;
  // Counts failed calls as well, since it is raised before the check of fail.
  int calls = 0;
  std::mutex mu;

  Result<std::vector<RedactSpan>> infer_entities(std::string_view text, const TextSet& whitelist) override {
    std::lock_guard<std::mutex> lock(mu);  // engines serialise their own calls
    ++calls;
    if (fail) return Error("模型输出张量形状异常");
    std::vector<RedactSpan> out;
    auto it = by_text.find(std::string(text));
    if (it == by_text.end()) return out;
    for (const Found& f : it->second) {
      std::string_view t = text.substr(f.start, f.end - f.start);
      // A finding is dropped here only when its whole text equals a whitelist entry. Findings that
      // merely lie inside a longer whitelisted text are returned, and it is up to the redaction to
      // remove them.
      if (whitelist.count(std::string(t))) continue;
      out.push_back(RedactSpan{t, f.confidence, f.start, f.end, MatchSource::kModel, f.category});
    }
    return out;
  }
  NerBackendInfo backend_info() const override { return {model::ProviderKind::kCpu, true, "DirectML 不可用"}; }
};

LoadedModelEngine loaded(std::string id, std::string name, std::shared_ptr<NerEngine> engine) {
  model::ModelEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  return LoadedModelEngine{e, std::move(engine)};
}

TEST(RedactTextTest, NothingFoundAndEmptyDocument) {
  RedactBatchResult r = redact_text({{"d1", "a", "平常的一句话"}, {"d2", "b", ""}}, {}, {}, rules_all(), false, false,
                                    {}, {});
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0].doc_id, "d1");
  EXPECT_EQ(r.results[0].redacted_text, "平常的一句话");
  EXPECT_EQ(segments_of(r.results[0]), "plain(平常的一句话)");
  EXPECT_TRUE(r.results[0].mappings.empty());
  EXPECT_EQ(r.results[0].layer_stats, model::LayerStats{});
  // An empty document has no segments at all, not one plain segment with empty text.
  EXPECT_TRUE(r.results[1].segments.empty());
  EXPECT_EQ(r.results[1].redacted_text, "");
}

TEST(RedactTextTest, SameOriginalSameTokenWithinDocument) {
  std::vector<DictGroup> groups = {{"华北公司", {}, EntityCategory::kOrg, false}};
  RedactBatchResult r =
      redact_text({{"d", "", "华北公司与华北公司"}}, {}, groups, rules_all(), false, false, {}, {});
  EXPECT_EQ(r.results[0].redacted_text, "〔企01〕与〔企01〕");
  EXPECT_EQ(segments_of(r.results[0]), "token(〔企01〕=华北公司,org,dict)plain(与)token(〔企01〕=华北公司,org,dict)");
  EXPECT_EQ(mappings_of(r.results[0].mappings), "〔企01〕=华北公司 ");
  // The statistics count occurrences, while the mappings list originals: two hits on one company
  // make a count of 2 and a single entry.
  EXPECT_EQ(r.results[0].layer_stats.dict_count, 2u);
}

TEST(RedactTextTest, MappingScopes) {
  std::vector<DictGroup> groups = {{"甲方", {}, EntityCategory::kOrg, false}, {"乙方", {}, EntityCategory::kOrg, false}};
  std::vector<DocInput> docs = {{"1", "", "甲方"}, {"2", "", "乙方和甲方"}};
  RuleConfig shared = rules_all();
  RedactBatchResult r = redact_text(docs, {}, groups, shared, false, false, {}, {});
  EXPECT_EQ(r.results[0].redacted_text, "〔企01〕");
  EXPECT_EQ(r.results[1].redacted_text, "〔企02〕和〔企01〕");
  EXPECT_EQ(mappings_of(r.global_mappings), "〔企01〕=甲方 〔企02〕=乙方 ");
  // A document's own list follows the order of first appearance in that document, not the numbers.
  // 乙方 comes first in the second text, so 〔企02〕 stands before 〔企01〕, which was given out in the
  // first document.
  EXPECT_EQ(mappings_of(r.results[1].mappings), "〔企02〕=乙方 〔企01〕=甲方 ");

  RuleConfig separate = rules_all();
  separate.shared_mapping = false;
  r = redact_text(docs, {}, groups, separate, false, false, {}, {});
  EXPECT_EQ(r.results[0].redacted_text, "〔企01〕");
  // The second document maps 甲方 anew, numbering on from the first: no
  // token of the batch stands for two originals.
  EXPECT_EQ(r.results[1].redacted_text, "〔企02〕和〔企03〕");
  EXPECT_EQ(mappings_of(r.results[1].mappings), "〔企02〕=乙方 〔企03〕=甲方 ");
  EXPECT_EQ(mappings_of(r.global_mappings), "〔企01〕=甲方 〔企02〕=乙方 〔企03〕=甲方 ");
  // The batch's list restores each document to its own original.
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(restore::restore_text(docs[i].id, r.results[i].redacted_text, r.global_mappings, false).restored_text,
              docs[i].content);
  }
}

TEST(RedactTextTest, TokenNumberingAndBrackets) {
  std::vector<DictGroup> groups;
  std::string text;
  for (int i = 0; i < 100; ++i) {
    std::string term = "人员" + std::to_string(1000 + i) + "号";
    groups.push_back({term, {}, EntityCategory::kPerson, false});
    text += term + "；";
  }
  RuleConfig rules = rules_all();
  // These rules are turned off so that the digits in the made-up names are left to the word list.
  rules.contact = rules.amount = rules.tech = false;
  RedactBatchResult r = redact_text({{"d", "", text}}, {}, groups, rules, false, false, {}, {});
  const auto& m = r.results[0].mappings;
  ASSERT_EQ(m.size(), 100u);
  EXPECT_EQ(m[0].token, "〔人01〕");
  EXPECT_EQ(m[8].token, "〔人09〕");
  // Index i carries number i + 1. Numbers are padded to two digits and simply grow wider after 99,
  // so index 98 gives 〔人99〕 and index 99 gives 〔人100〕.
  EXPECT_EQ(m[98].token, "〔人99〕");
  EXPECT_EQ(m[99].token, "〔人100〕");

  rules.placeholder_style = model::PlaceholderStyle::kLenticular;
  r = redact_text({{"d", "", "人员1000号"}}, {}, groups, rules, false, false, {}, {});
  EXPECT_EQ(r.results[0].redacted_text, "【人01】");
  EXPECT_EQ(make_placeholder_token(model::PlaceholderStyle::kHex, EntityCategory::kDomain, 7), "〔域07〕");
}

// The tokens a session already gave out seed the numbering: an original
// among them keeps its token, new originals continue after the highest
// number of their category, and a seed token whose original is gone stays
// taken. Both scopes, both bracket styles.
TEST(RedactTextTest, SessionMappingsSeedTheNumbering) {
  using model::MappingEntry;
  using model::PlaceholderStyle;
  const std::vector<DictGroup> groups = {{"北辰科技", {}, EntityCategory::kOrg, false},
                                         {"华北某公司", {}, EntityCategory::kOrg, false},
                                         {"甲方", {}, EntityCategory::kOrg, false},
                                         {"乙方", {}, EntityCategory::kOrg, false},
                                         {"王五", {}, EntityCategory::kPerson, false}};
  auto entry = [](std::string token, std::string orig, EntityCategory c = EntityCategory::kOrg) {
    return MappingEntry{std::move(token), std::move(orig), c, MatchSource::kDict, std::nullopt};
  };
  // redacted lists the expected text of each document in the order of docs, and global is the
  // batch's mapping list as mappings_of prints it. That list holds only originals found in this
  // batch: seed entries that do not recur are missing from it.
  struct Case {
    const char* name;
    bool shared;
    PlaceholderStyle style;
    std::vector<MappingEntry> seed;
    std::vector<std::string> docs;
    std::vector<std::string> redacted;
    std::string global;
  };
  const PlaceholderStyle hex = PlaceholderStyle::kHex;
  const PlaceholderStyle len = PlaceholderStyle::kLenticular;
  // Numbers are kept per category. With seeds 企07, 企02 and 人03, the new company 乙方 gets 8, 甲方
  // keeps 2 and the new person 王五 gets 4. An original is matched together with its category, so 甲方
  // seeded as a person does not lend its token to 甲方 the organisation. In the lenticular case the
  // seed's number survives but its brackets do not: 〔企01〕 comes out as 【企01】, and after 【企04】 the
  // next new one is 05.
  const Case cases[] = {
      {"no seed numbers from 01", true, hex, {}, {"北辰科技向华北某公司"}, {"〔企01〕向〔企02〕"},
       "〔企01〕=北辰科技 〔企02〕=华北某公司 "},
      {"a seeded original keeps its token, a new one comes after it", true, hex, {entry("〔企01〕", "华北某公司")},
       {"乙方北辰科技向甲方华北某公司交付"}, {"〔企02〕〔企03〕向〔企04〕〔企01〕交付"},
       "〔企02〕=乙方 〔企03〕=北辰科技 〔企04〕=甲方 〔企01〕=华北某公司 "},
      {"gone originals keep their numbers taken, per category", true, hex,
       {entry("〔企07〕", "旧公司"), entry("〔企02〕", "甲方"), entry("〔人03〕", "旧人", EntityCategory::kPerson)},
       {"乙方与甲方，王五"}, {"〔企08〕与〔企02〕，〔人04〕"}, "〔企08〕=乙方 〔企02〕=甲方 〔人04〕=王五 "},
      {"another category is another original", true, hex, {entry("〔人01〕", "甲方", EntityCategory::kPerson)},
       {"甲方"}, {"〔企01〕"}, "〔企01〕=甲方 "},
      {"a token names one original: the first of the seed keeps it", true, hex,
       {entry("〔企01〕", "甲方"), entry("〔企01〕", "乙方")}, {"乙方和甲方"}, {"〔企02〕和〔企01〕"},
       "〔企02〕=乙方 〔企01〕=甲方 "},
      {"texts that are no token take nothing", true, hex,
       {entry("甲方", "乙方"), entry("〔企〕", "甲方"), entry("〔企00〕", "甲方"), entry("<企05>", "甲方")},
       {"甲方"}, {"〔企01〕"}, "〔企01〕=甲方 "},
      {"lenticular style, seed in either style", true, len, {entry("〔企01〕", "甲方"), entry("【企04】", "北辰科技")},
       {"北辰科技、甲方、乙方"}, {"【企04】、【企01】、【企05】"}, "【企04】=北辰科技 【企01】=甲方 【企05】=乙方 "},
      {"separate scopes: seeded originals keep their token in every document", false, hex,
       {entry("〔企01〕", "甲方"), entry("〔企03〕", "已删")}, {"甲方", "乙方和甲方", "乙方"},
       {"〔企01〕", "〔企04〕和〔企01〕", "〔企05〕"}, "〔企01〕=甲方 〔企04〕=乙方 〔企05〕=乙方 "},
      {"separate scopes, lenticular", false, len, {entry("【企02】", "乙方")}, {"甲方乙方", "甲方"},
       {"【企03】【企02】", "【企04】"}, "【企03】=甲方 【企02】=乙方 【企04】=甲方 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleConfig rules = rules_all();
    rules.shared_mapping = c.shared;
    rules.placeholder_style = c.style;
    std::vector<DocInput> docs;
    for (size_t i = 0; i < c.docs.size(); ++i) docs.push_back({std::to_string(i), "", c.docs[i]});
    // The seed is the last argument. It is passed unchanged for both scopes; with separate scopes,
    // a seeded original keeps its token in every document, while an unseeded one gets a new number
    // in each.
    RedactBatchResult r = redact_text(docs, {}, groups, rules, false, false, {}, {}, c.seed);
    ASSERT_EQ(r.results.size(), c.redacted.size());
    for (size_t i = 0; i < c.redacted.size(); ++i) EXPECT_EQ(r.results[i].redacted_text, c.redacted[i]);
    EXPECT_EQ(mappings_of(r.global_mappings), c.global);
    // The session's table grown by the batch restores every document.
    std::vector<model::MappingEntry> table = c.seed;
    // Plain appending repeats the seeded originals that recur, so the table may hold the same pair
    // twice, or one number in both bracket styles. Restoring has to cope with both.
    table.insert(table.end(), r.global_mappings.begin(), r.global_mappings.end());
    for (size_t i = 0; i < docs.size(); ++i) {
      EXPECT_EQ(restore::restore_text(docs[i].id, r.results[i].redacted_text, table, false).restored_text,
                docs[i].content);
    }
  }
}

// The session's table after an answer, as the page grows it: the answer's
// entries whose token text no holding entry of the table has, appended.
std::vector<model::MappingEntry> grown(std::vector<model::MappingEntry> table,
                                       const std::vector<model::MappingEntry>& answer) {
  // entries_that_hold gives one flag per table entry, by index. It is worked out again for every
  // answer entry because an entry appended a moment ago can itself hold a token and keep a later
  // one out. An entry that does not hold blocks nothing, even if its text is the same.
  for (const model::MappingEntry& e : answer) {
    const std::vector<bool> holds = entries_that_hold(table);
    bool held = false;
    for (size_t i = 0; i < table.size(); ++i) held = held || (holds[i] && table[i].token == e.token);
    if (!held) table.push_back(e);
  }
  return table;
}

// Tables a session can hold (imported keys, other bracket styles, long
// numbers): each answer restores exactly against the table it grows, and no
// token of it names another original than the table gives it.
TEST(RedactTextTest, EveryTableRestoresItsAnswersExactly) {
  using model::MappingEntry;
  const std::vector<DictGroup> groups = {{"甲公司", {}, EntityCategory::kOrg, false},
                                         {"乙公司", {}, EntityCategory::kOrg, false},
                                         {"丙公司", {}, EntityCategory::kOrg, false}};
  auto entry = [](std::string token, std::string orig) {
    return MappingEntry{std::move(token), std::move(orig), EntityCategory::kOrg, MatchSource::kDict, std::nullopt};
  };
  struct Case {
    const char* name;
    bool shared;
    std::vector<MappingEntry> seed;
    std::vector<std::string> redacted;  // of "甲公司与乙公司", "丙公司"
  };
  // Tokens are compared by what they read as, not by their text: 【企01】, 〔企01〕 and 〔企001〕 are all
  // organisation 1, and the first of them in the table owns it. In "lenticular twin first" that
  // owner is 乙公司, so 甲公司 loses its seeded token and gets 02, and 丙公司 gets 03. A very long number
  // is still reused for its own original but does not raise the counter, so new ones start at 01.
  // Past 999999, each number in use is skipped: 1000000 and 1000002 are taken, leaving 1000001 and
  // 1000003.
  const Case cases[] = {
      {"one token twice", true, {entry("〔企01〕", "甲公司"), entry("〔企01〕", "乙公司")}, {"〔企01〕与〔企02〕", "〔企03〕"}},
      {"lenticular twin first", true, {entry("【企01】", "乙公司"), entry("〔企01〕", "甲公司")},
       {"〔企02〕与〔企01〕", "〔企03〕"}},
      {"lenticular twin second", true, {entry("〔企01〕", "甲公司"), entry("【企01】", "乙公司")},
       {"〔企01〕与〔企02〕", "〔企03〕"}},
      {"leading zeros", true, {entry("〔企001〕", "甲公司"), entry("〔企01〕", "乙公司")}, {"〔企01〕与〔企02〕", "〔企03〕"}},
      {"leading zeros count for the highest", true, {entry("〔企005〕", "旧")}, {"〔企06〕与〔企07〕", "〔企08〕"}},
      {"other brackets", true, {entry("（企02）", "乙公司")}, {"〔企03〕与〔企02〕", "〔企04〕"}},
      {"nineteen digits", true, {entry("〔企9999999999999999999〕", "乙公司")},
       {"〔企01〕与〔企9999999999999999999〕", "〔企02〕"}},
      {"numbers above the counted ones are passed over", true,
       {entry("〔企999999〕", "旧"), entry("〔企1000000〕", "乙公司"), entry("〔企1000002〕", "旧二")},
       {"〔企1000001〕与〔企1000000〕", "〔企1000003〕"}},
      {"separate scopes pass over them too", false,
       {entry("〔企999999〕", "旧"), entry("〔企1000000〕", "旧一"), entry("〔企1000002〕", "旧二")},
       {"〔企1000001〕与〔企1000003〕", "〔企1000004〕"}},
      {"separate scopes, one token twice", false, {entry("〔企01〕", "甲公司"), entry("〔企01〕", "乙公司")},
       {"〔企01〕与〔企02〕", "〔企03〕"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleConfig rules = rules_all();
    rules.shared_mapping = c.shared;
    const std::vector<DocInput> docs = {{"1", "", "甲公司与乙公司"}, {"2", "", "丙公司"}};
    RedactBatchResult r = redact_text(docs, {}, groups, rules, false, false, {}, {}, c.seed);
    ASSERT_EQ(r.results.size(), 2u);
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(r.results[i].redacted_text, c.redacted[i]);
    // Every token of the answer means in the table what it means in the answer.
    std::vector<MappingEntry> with_answer = c.seed;
    with_answer.insert(with_answer.end(), r.global_mappings.begin(), r.global_mappings.end());
    const std::vector<bool> holds = entries_that_hold(with_answer);
    // The count starts after the seed because seed entries may rightly fail to hold, such as the
    // second of two entries for 〔企01〕. Of the answer's own entries, none may.
    EXPECT_EQ(std::count(holds.begin() + static_cast<ptrdiff_t>(c.seed.size()), holds.end(), false), 0)
        << mappings_of(r.global_mappings);
    const std::vector<MappingEntry> table = grown(c.seed, r.global_mappings);
    // Both ways of growing the table must restore alike: adding only tokens that are not yet held,
    // and appending the whole answer with its repeats.
    const std::vector<MappingEntry>* lists[] = {&table, &with_answer};
    for (const std::vector<MappingEntry>* list : lists) {
      for (size_t i = 0; i < docs.size(); ++i) {
        const model::DocRestoreResult back = restore::restore_text(docs[i].id, r.results[i].redacted_text, *list, false);
        EXPECT_EQ(back.restored_text, docs[i].content);
        // No token may need the fuzzy match: the restored text could be right by way of a near
        // match and would still fail here.
        EXPECT_EQ(back.fuzzy_count, 0u);
      }
    }
  }
}

// A token from a seed with a long number is never followed by one the next
// batch cannot read back: batch after batch, no token names two originals.
TEST(RedactTextTest, LongSeedNumbersDoNotMoveTheNumberingOn) {
  const std::vector<std::string> names = {"甲公司", "乙公司", "丙公司"};
  std::vector<DictGroup> groups;
  for (const std::string& name : names) groups.push_back({name, {}, EntityCategory::kOrg, false});
  std::vector<model::MappingEntry> table = {
      {"〔企9999999999999999999〕", "旧公司", EntityCategory::kOrg, MatchSource::kDict, std::nullopt}};
  std::vector<std::string> copies;
  for (const std::string& name : names) {
    // Each batch is seeded with the table grown by the batches before it, so a token that could
    // not be read back would show up as a number given out twice in the next round.
    RedactBatchResult r = redact_text({{"d", "", name}}, {}, groups, rules_all(), false, false, {}, {}, table);
    copies.push_back(r.results[0].redacted_text);
    table = grown(table, r.global_mappings);
  }
  EXPECT_EQ(copies, (std::vector<std::string>{"〔企01〕", "〔企02〕", "〔企03〕"}));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(read_token(table[i].token).has_value()) << table[i].token;
    // Compares the parsed tokens, so two spellings of one number would count as a clash. The check
    // above must hold for this one to mean anything, since two unreadable tokens would compare
    // equal whatever their text.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(read_token(table[i].token), read_token(table[j].token));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(restore::restore_text("d", copies[i], table, false).restored_text, names[i]);
  }
}

// What was copied after the first redaction of a session restores exactly
// after the word list grew, when each batch is seeded with the table so far.
TEST(RedactTextTest, EarlierCopiesRestoreAfterLaterRedactions) {
  const std::string text = "乙方北辰科技向甲方华北某公司交付设备。";
  std::vector<DictGroup> groups = {{"华北某公司", {}, EntityCategory::kOrg, false}};
  std::vector<model::MappingEntry> table;
  RedactBatchResult first = redact_text({{"d", "", text}}, {}, groups, rules_all(), false, false, {}, {}, table);
  table = first.global_mappings;
  const std::string copy = first.results[0].redacted_text;
  EXPECT_EQ(copy, "乙方北辰科技向甲方〔企01〕交付设备。");
  groups.push_back({"北辰科技", {}, EntityCategory::kOrg, false});
  RedactBatchResult second = redact_text({{"d", "", text}}, {}, groups, rules_all(), false, false, {}, {}, table);
  // 北辰科技 stands earlier in the text, yet it gets 02 because the seed has 01 taken. Without the
  // seed, numbering in reading order would give it 01, and the copy made after the first redaction
  // would restore to the wrong company.
  EXPECT_EQ(second.results[0].redacted_text, "乙方〔企02〕向甲方〔企01〕交付设备。");
  table.insert(table.end(), second.global_mappings.begin(), second.global_mappings.end());
  const model::DocRestoreResult back = restore::restore_text("d", copy, table, false);
  EXPECT_EQ(back.restored_text, text);
  // The earlier copy holds one token, and the longer table must not change how it is matched.
  EXPECT_EQ(back.exact_count, 1u);
  EXPECT_EQ(back.fuzzy_count, 0u);
}

TEST(RedactTextTest, FirstOccurrenceDecidesCategoryAndSource) {
  auto engine = std::make_shared<FakeEngine>();
  // In the second document the rules find no phone (13 digits), the model does.
  engine->by_text["1381234567890"] = {{0, 11, EntityCategory::kPerson, 0.5f}};
  RuleConfig rules = rules_all();
  // The first document makes the number a phone found by a rule. When the model reports the same
  // eleven digits as a person in the second, the existing token is reused along with its category
  // and source, and the layer count follows that source: one for the rules, none for the model.
  // The last two digits, 90, stay as plain text.
  RedactBatchResult r = redact_text({{"1", "", "电话13812345678"}, {"2", "", "1381234567890"}}, {}, {}, rules, true,
                                    false, {loaded("m", "模型", engine)}, {});
  EXPECT_EQ(segments_of(r.results[1]), "token(〔号01〕=13812345678,phone,regex)plain(90)");
  EXPECT_EQ(r.results[1].layer_stats.regex_count, 1u);
  EXPECT_EQ(r.results[1].layer_stats.model_count, 0u);
  // Still a model finding that the word list does not know.
  ASSERT_EQ(r.discovered_terms.size(), 1u);
  EXPECT_EQ(r.discovered_terms[0].category, EntityCategory::kPerson);
  ASSERT_EQ(r.active_inference_backends.size(), 1u);
  EXPECT_EQ(r.active_inference_backends[0].model_id, "m");
  EXPECT_TRUE(r.active_inference_backends[0].fell_back_to_cpu);
}

TEST(RedactTextTest, LowConfidenceAndDiscoveredTerms) {
  auto engine = std::make_shared<FakeEngine>();
  const std::string d1 = "甲乙丙丁戊己";
  const std::string d2 = "丙丁";
  // Each span is one character of three bytes, apart from 丙丁 at 6 to 12. The scores 0.85 and 0.84
  // lie on either side of the limit, and 0.85 itself is not low. The 0.2 belongs to 戊, which ends
  // up with the word list, so that score is not counted. The last span has no score at all.
  engine->by_text[d1] = {{0, 3, EntityCategory::kPerson, 0.85f},
                         {3, 6, EntityCategory::kPerson, 0.84f},
                         {6, 12, EntityCategory::kOrg, 0.9f},
                         {12, 15, EntityCategory::kOrg, 0.2f},
                         {15, 18, EntityCategory::kOrg, std::nullopt}};
  engine->by_text[d2] = {{0, 6, EntityCategory::kProject, 0.9f}};
  std::vector<DictGroup> groups = {{"某某", {"戊"}, EntityCategory::kTerm, false}};
  RuleConfig rules = rules_all();
  RedactBatchResult r = redact_text({{"1", "", d1}, {"2", "", d2}}, {" 己 "}, groups, rules, true, false,
                                    {loaded("m", "模型", engine)}, {});
  // 戊 is a word-list alias, so the word list takes it; 己 is whitelisted
  // after trimming, so the model drops it.
  const auto& s1 = r.results[0].layer_stats;
  EXPECT_EQ(s1.dict_count, 1u);
  EXPECT_EQ(s1.model_count, 3u);
  EXPECT_EQ(r.results[0].redacted_text, "〔人01〕〔人02〕〔企01〕〔词01〕己");
  EXPECT_EQ(s1.low_confidence_count, 1u);  // 0.84 only
  auto texts = [](const std::vector<model::DiscoveredTerm>& ts) {
    std::string out;
    for (const auto& t : ts) out += t.text + "/" + std::string(model::entity_category_name(t.category)) + " ";
    return out;
  };
  EXPECT_EQ(texts(r.results[0].discovered_terms), "甲/person 乙/person 丙丁/org ");
  EXPECT_EQ(texts(r.results[1].discovered_terms), "丙丁/project ");
  // The batch's list names each text once, with the category of its first document: 丙丁 stays an
  // org here, although the second document's own list calls it a project.
  EXPECT_EQ(texts(r.discovered_terms), "甲/person 乙/person 丙丁/org ");
}

// A finding inside an occurrence of a whitelisted text goes with it, whatever
// its layer; one that only overlaps such an occurrence stays.
TEST(RedactTextTest, SpansInsideWhitelistedTextAreDropped) {
  auto engine = std::make_shared<FakeEngine>();
  const std::string model_doc = "由北辰重工装备有限公司的王建国负责";
  // The whitelisted name covers bytes 3 to 33. The first span, 3 to 15, lies inside it and goes;
  // the second runs on to 36, taking in the following 的, and stays.
  engine->by_text[model_doc] = {{3, 15, EntityCategory::kOrg, 0.9f}, {3, 36, EntityCategory::kOrg, 0.9f}};
  std::vector<DictGroup> groups = {{"北辰重工", {"装备"}, EntityCategory::kOrg, false}};
  struct Case {
    std::string text;
    std::vector<std::string> whitelist;
    std::string redacted;
  };
  // Only the place of an occurrence counts. In the second case the first 北辰重工 stands alone and is
  // replaced, while the same word inside the longer name is left. With two overlapping whitelisted
  // texts, 北辰重工 falls inside the one and 装备 inside the other, so both go. 线138 covers just the
  // first digits of the phone number, so the number is still replaced. The case without a
  // whitelist shows that an alias is an original of its own and gets its own token.
  const std::vector<Case> cases = {
      {"设备由北辰重工装备有限公司供应", {"北辰重工装备有限公司"}, "设备由北辰重工装备有限公司供应"},
      {"北辰重工与北辰重工装备有限公司", {" 北辰重工装备有限公司 "}, "〔企01〕与北辰重工装备有限公司"},
      // Overlapping whitelisted texts: each finding inside one of them goes.
      {"北辰重工装备有限公司", {"北辰重工装", "重工装备有限公司"}, "北辰重工装备有限公司"},
      // A rule's finding inside a whitelisted text.
      {"热线13812345678转", {"热线13812345678转"}, "热线13812345678转"},
      {"热线13812345678", {"线138"}, "热线〔号01〕"},
      {"设备由北辰重工装备有限公司供应", {}, "设备由〔企01〕〔企02〕有限公司供应"},
      // A model finding inside the whitelisted name goes; the one reaching
      // beyond it stays.
      {model_doc, {"北辰重工装备有限公司"}, "由〔企01〕王建国负责"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The offline switch is on for the model document alone, so the other cases are decided by the
    // word list and the rules.
    RedactBatchResult r = redact_text({{"d", "", c.text}}, c.whitelist, groups, rules_all(),
                                      c.text == model_doc, false, {loaded("m", "m", engine)}, {});
    EXPECT_EQ(r.results[0].redacted_text, c.redacted);
  }
}

TEST(RedactTextTest, FailingModelWarnsOnceAndBaselineStandsIn) {
  auto engine = std::make_shared<FakeEngine>();
  engine->fail = true;
  std::vector<DocInput> docs = {{"1", "", "联系人：王建国"}, {"2", "", "联系人：李明"}, {"3", "", "联系人：张伟"}};
  RedactBatchResult r =
      redact_text(docs, {}, {}, rules_all(), true, false, {loaded("uie", "中文模型", engine)}, {"先前的警告"});
  // The warning passed in comes first, and three failures of one model add a single line after it.
  ASSERT_EQ(r.model_warnings.size(), 2u);
  EXPECT_EQ(r.model_warnings[0], "先前的警告");
  EXPECT_EQ(r.model_warnings[1],
            "离线模型「中文模型」推理失败（模型输出张量形状异常），已自动降级为词库 + 正则 + 内置启发式基线，"
            "请检查模型包文件并人工复核。");
  EXPECT_EQ(r.results[0].redacted_text, "联系人：〔人01〕");
  EXPECT_EQ(r.results[1].redacted_text, "联系人：〔人02〕");
  EXPECT_EQ(r.results[2].redacted_text, "联系人：〔人03〕");
  // One failure does not stop the model from being asked about the next document. The baseline
  // stands in for each document by itself.
  EXPECT_EQ(engine->calls, 3);
  EXPECT_TRUE(r.active_inference_backends.empty());  // it did not run: not listed as active
}

TEST(RedactTextTest, SwitchesDecideTheLayers) {
  auto engine = std::make_shared<FakeEngine>();
  std::vector<DictGroup> groups = {{"华北公司", {}, EntityCategory::kOrg, false}};
  const std::string text = "华北公司联系人：王建国，电话13812345678。绝密";
  RuleConfig rules = rules_all();
  // Turning this off silences more than the model: the word list's company and the baseline's
  // person are left in place too, and the model is not even called. The phone rule still works. 绝密
  // is reported as a secret hit but stays in the text.
  rules.org_person = false;
  RedactBatchResult r = redact_text({{"d", "", text}}, {}, groups, rules, true, true, {loaded("m", "m", engine)}, {});
  EXPECT_EQ(r.results[0].redacted_text, "华北公司联系人：王建国，电话〔号01〕。绝密");
  EXPECT_EQ(engine->calls, 0);
  EXPECT_EQ(r.results[0].secret_hits, std::vector<std::string>{"绝密"});

  rules = rules_all();
  r = redact_text({{"d", "", text}}, {}, groups, rules, false, true, {}, {});  // offline models off
  EXPECT_EQ(r.results[0].redacted_text, "〔企01〕联系人：王建国，电话〔号01〕。绝密");
  // The two flags are the offline models and then the built-in baseline. The baseline needs both:
  // with the first one off, as in the run above, the name stays. What the baseline finds is
  // counted under the model layer.
  r = redact_text({{"d", "", text}}, {}, groups, rules, true, true, {}, {});
  EXPECT_EQ(r.results[0].redacted_text, "〔企01〕联系人：〔人01〕，电话〔号01〕。绝密");
  EXPECT_EQ(r.results[0].layer_stats.model_count, 1u);
}

// A model that takes every "某" and the character after it as a person, with
// a confidence from the character, and fails on texts holding "故障".
class MarkerEngine : public NerEngine {
 public:
  explicit MarkerEngine(std::string fail_marker) : fail_marker_(std::move(fail_marker)) {}
  Result<std::vector<RedactSpan>> infer_entities(std::string_view text, const TextSet& whitelist) override {
    if (text.find(fail_marker_) != std::string_view::npos) return Error("推理失败：" + fail_marker_);
    std::vector<RedactSpan> out;
    // Six bytes are 某 and one three-byte character, so a 某 too close to the end is ignored. The
    // search goes on after 某 itself, not after the finding, so a second 某 directly behind the
    // first is found as well.
    for (size_t p = text.find("某"); p != std::string_view::npos && p + 6 <= text.size(); p = text.find("某", p + 3)) {
      std::string_view t = text.substr(p, 6);
      if (whitelist.count(std::string(t))) continue;
      // The score depends on nothing but the last byte, so it is the same on every thread. It runs
      // from 0.50 to 0.99, on both sides of the low-confidence limit: 甲 ends in byte 178, and 178
      // % 50 = 28 gives 0.78. Without the unsigned cast, a signed char would make the remainder
      // negative.
      out.push_back(RedactSpan{t, 0.5f + static_cast<float>(static_cast<unsigned char>(t[5]) % 50) / 100.0f, p, p + 6,
                               MatchSource::kModel, EntityCategory::kPerson});
    }
    return out;
  }
  NerBackendInfo backend_info() const override { return {}; }

 private:
  std::string fail_marker_;
};

// Documents spread over every core give what one thread gives, byte for
// byte: tokens, numbering across documents, mappings, discovered terms and
// warnings, for random batches under every scope and layer combination.
TEST(RedactTextTest, ThreadsGiveTheSameResults) {
  const char* pieces[] = {"华北恒信公司", "瑞达科技", "华北恒信", "某甲", "某乙", "某丙", "故障", "13812345678",
                          "13912345678", "绝密", "，", "合同金额¥1,200.00元", "王建国经理", "李明主任", "\n",
                          "内部资料", "10.1.2.3", "zhang@example.com", "平常的一句话"};
  const std::vector<DictGroup> groups = {{"华北恒信公司", {"恒信"}, EntityCategory::kOrg, false},
                                         {"瑞达科技", {}, EntityCategory::kOrg, false},
                                         {"某乙", {}, EntityCategory::kTerm, false}};
  // The fixed seed makes every run draw the same batches, so the round number in a failure is
  // enough to find its input again.
  std::mt19937 rng(7);
  // The two models fail on different words, so a batch can produce no warning, one from either
  // model, or both, and their order is compared as well.
  std::vector<LoadedModelEngine> engines = {loaded("a", "模型甲", std::make_shared<MarkerEngine>("故障")),
                                            loaded("b", "模型乙", std::make_shared<MarkerEngine>("绝密"))};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    std::vector<DocInput> docs(1 + rng() % 12);
    for (size_t d = 0; d < docs.size(); ++d) {
      docs[d].id = std::to_string(d);
      // Zero pieces are possible, so empty documents are among the input.
      const size_t n = rng() % 40;
      for (size_t k = 0; k < n; ++k) docs[d].content += pieces[rng() % std::size(pieces)];
    }
    RuleConfig rules = rules_all();
    // The options change with different periods (2, 3, 4 and 5 rounds), so they meet in many
    // combinations instead of always switching together.
    rules.shared_mapping = round % 2 == 0;
    rules.placeholder_style = round % 3 == 0 ? model::PlaceholderStyle::kLenticular : model::PlaceholderStyle::kHex;
    const bool offline = round % 4 != 3;
    const bool heuristic = round % 5 == 0;
    const std::vector<std::string> whitelist = {round % 2 ? " 某丙 " : "李明"};
    // Every other pair of rounds is seeded with tokens of an earlier batch
    // of the session: some of its originals recur, some do not.
    std::vector<model::MappingEntry> seed;
    if (round % 4 >= 2) {
      std::vector<DocInput> earlier(1 + rng() % 3);
      for (DocInput& doc : earlier) {
        for (size_t k = rng() % 30; k > 0; --k) doc.content += pieces[rng() % std::size(pieces)];
      }
      RuleConfig earlier_rules = rules_all();
      earlier_rules.placeholder_style = round % 8 < 4 ? model::PlaceholderStyle::kHex : model::PlaceholderStyle::kLenticular;
      seed = redact_text(earlier, {}, groups, earlier_rules, false, false, {}, {}).global_mappings;
      // An original that none of the pieces can produce, with a high number: later organisations
      // have to be numbered above it.
      seed.push_back({"〔企31〕", "不再出现的公司", EntityCategory::kOrg, MatchSource::kDict, std::nullopt});
    }
    // The same input runs once on one thread and once on eight. The size limit for parallel
    // numbering is then set to 0 or to 1 GiB, far more than these batches hold, so that both ways
    // of numbering are compared with the single thread.
    set_redaction_threads(1);
    const RedactBatchResult one =
        redact_text(docs, whitelist, groups, rules, offline, heuristic, engines, {"先前"}, seed);
    set_redaction_threads(8);
    set_parallel_numbering_min_bytes(round % 8 < 4 ? 0 : 1 << 30);
    const RedactBatchResult many =
        redact_text(docs, whitelist, groups, rules, offline, heuristic, engines, {"先前"}, seed);
    // These settings are shared by the whole process, so they are put back before the checks; a
    // failing ASSERT leaves the test at once and would otherwise carry them into later tests.
    set_parallel_numbering_min_bytes(256 << 10);
    set_redaction_threads(0);
    // This comparison covers the whole result. The ones below it repeat parts of it in readable
    // form, so that a failure shows where the results differ.
    EXPECT_TRUE(one == many);
    ASSERT_EQ(one.results.size(), many.results.size());
    for (size_t d = 0; d < docs.size(); ++d) EXPECT_EQ(segments_of(one.results[d]), segments_of(many.results[d]));
    EXPECT_EQ(mappings_of(one.global_mappings), mappings_of(many.global_mappings));
    EXPECT_EQ(one.model_warnings, many.model_warnings);
    // No token of the seed comes back naming another original.
    std::map<std::string, std::string> named;
    for (const model::MappingEntry& e : seed) named.emplace(e.token, e.orig);
    for (const model::MappingEntry& e : one.global_mappings) {
      const auto it = named.find(e.token);
      if (it != named.end()) {
        EXPECT_EQ(it->second, e.orig) << e.token;
      }
    }
  }
}

// --- The batch driver ---

class CountingLoader : public ModelLoader {
 public:
  // The registry takes ownership of the loader and is gone when a run ends, so the count lives
  // with the test and is reached through a pointer. Without an engine, every load fails with a
  // fixed message.
  explicit CountingLoader(int* calls, std::shared_ptr<NerEngine> engine = nullptr) : calls_(calls), engine_(engine) {}
  Result<std::shared_ptr<NerEngine>> load(const std::string& id, const std::filesystem::path&, const ProviderPlan&,
                                          const InferenceParams& params) override {
    ++*calls_;
    // Checks that the batch driver hands over default inference parameters for the models used
    // here.
    EXPECT_EQ(params, InferenceParams{});
    if (engine_) return engine_;
    return Error("缺少 id2label 标签映射字段");
  }

 private:
  int* calls_;
  std::shared_ptr<NerEngine> engine_;
};

class BatchDriverTest : public ::testing::Test {
 protected:
  // The files the registry's cache key needs; the counting loader reads none of them.
  void install(const std::string& id) {
    testing::write_test_file(dir_.path() / id / "model.onnx", "onnx bytes");
    testing::write_test_file(dir_.path() / id / "tokenizer.json", "{}");
    testing::write_test_file(dir_.path() / id / "config.json", "{}");
  }
  // Every run builds a new registry, so nothing is cached from one run to the next, while loads_
  // adds up over all runs of a test.
  RedactBatchResult run(const std::vector<std::string>& ids, bool offline = true, RuleConfig rules = RuleConfig{},
                        std::shared_ptr<NerEngine> engine = nullptr) {
    SessionRegistry registry(std::make_unique<CountingLoader>(&loads_, engine));
    return run_redact_batch(docs_, {}, {}, rules, offline, ids, dir_.path(), ProviderPlan{}, registry);
  }
  testing::TempDir dir_;
  int loads_ = 0;
  std::vector<DocInput> docs_ = {{"d", "", "联系人：王建国"}};
};

// The sample name is replaced only by the baseline or a model, not by the rules, so these two
// texts tell whether either of them ran.
constexpr const char* kBaselineOff = "联系人：王建国";
constexpr const char* kBaselineOn = "联系人：〔人01〕";

TEST_F(BatchDriverTest, ModelsOnlyWithOfflineAndOrgPerson) {
  install("uie");
  RedactBatchResult r = run({"uie", "corvane"}, /*offline=*/false);
  EXPECT_TRUE(r.model_warnings.empty());
  EXPECT_EQ(r.results[0].redacted_text, kBaselineOff);
  RuleConfig rules;
  rules.org_person = false;
  r = run({"uie", "corvane"}, true, rules);
  EXPECT_TRUE(r.model_warnings.empty());
  EXPECT_TRUE(r.active_inference_backends.empty());
  // Covers both runs: a model that is installed and asked for is still not loaded when either
  // switch is off.
  EXPECT_EQ(loads_, 0);
}

TEST_F(BatchDriverTest, IdsTrimmedAndCountedOnce) {
  install("uie");
  // Spaces are trimmed, the full-width U+3000 included, so three of the entries are the same id
  // and the empty one is dropped. The result is one load and one warning. The failed load also
  // brings in the baseline, although its own id was not asked for.
  RedactBatchResult r = run({" uie", "uie", "", "\u3000uie\u3000"});
  EXPECT_EQ(loads_, 1);
  ASSERT_EQ(r.model_warnings.size(), 1u);
  EXPECT_EQ(r.model_warnings[0],
            "离线模型「中文 RoBERTa-CLUENER NER (INT8)」加载失败（缺少 id2label 标签映射字段），"
            "已自动降级为词库 + 正则 + 内置启发式基线，请检查模型包文件并人工复核。");
  EXPECT_EQ(r.results[0].redacted_text, kBaselineOn);
}

TEST_F(BatchDriverTest, BaselineAloneNeedsNoSession) {
  // This id stands for the built-in baseline, which is switched on without going through the
  // loader.
  RedactBatchResult r = run({"corvane"});
  EXPECT_EQ(loads_, 0);
  EXPECT_TRUE(r.model_warnings.empty());
  EXPECT_EQ(r.results[0].redacted_text, kBaselineOn);
}

TEST_F(BatchDriverTest, UnknownAndMissingModelsAreIgnored) {
  RedactBatchResult r = run({"nonexistent", "uie"});  // uie is ready but not installed, no folder
  EXPECT_EQ(loads_, 0);
  EXPECT_TRUE(r.model_warnings.empty());
  // An ignored id does not count as a failed model, so it does not bring in the baseline either
  // and the name stays in the text.
  EXPECT_EQ(r.results[0].redacted_text, kBaselineOff);
}

TEST_F(BatchDriverTest, NotReadyModelWarnsBeforeInstallCheck) {
  // No folder exists for this model either, yet it is not passed over in silence: whether it can
  // run is looked at before whether it is installed.
  RedactBatchResult r = run({"aiguard"});
  ASSERT_EQ(r.model_warnings.size(), 1u);
  EXPECT_EQ(r.model_warnings[0],
            "离线模型「浙大 AIguard-0.6B-PII-Chinese」暂不可运行（GGUF 引擎即将支持，当前可预先导入管理），"
            "已自动降级为词库 + 正则 + 内置启发式基线，请人工复核。");
  EXPECT_EQ(r.results[0].redacted_text, kBaselineOn);
}

TEST_F(BatchDriverTest, TwoFailuresInEnabledOrderAndFolderWithoutModelFile) {
  install("lfm25");
  testing::write_test_file(dir_.path() / "uie" / "config.json", "{}");  // not installed, but the folder exists
  // Warnings keep the order of the ids, even though the two fail at different stages: the first in
  // the loader, the second on its missing model file.
  RedactBatchResult r = run({"lfm25", "uie"});
  EXPECT_EQ(loads_, 1);  // the folder without a model file fails before loading
  ASSERT_EQ(r.model_warnings.size(), 2u);
  EXPECT_NE(r.model_warnings[0].find("「多语言 BERT-NER (INT8)」加载失败（缺少 id2label"), std::string::npos);
  EXPECT_EQ(r.model_warnings[1],
            "离线模型「中文 RoBERTa-CLUENER NER (INT8)」加载失败（模型包文件缺失：目录 " + (dir_.path() / "uie").string() +
                " 中缺少 *.onnx），已自动降级为词库 + 正则 + 内置启发式基线，请检查模型包文件并人工复核。");
}

TEST_F(BatchDriverTest, LoadedModelRunsAndIsListed) {
  install("uie");
  auto engine = std::make_shared<FakeEngine>();
  // 联系人： is four characters or 12 bytes, and the name takes the next nine.
  engine->by_text["联系人：王建国"] = {{12, 21, EntityCategory::kPerson, 0.97f}};
  RedactBatchResult r = run({"uie"}, true, RuleConfig{}, engine);
  EXPECT_TRUE(r.model_warnings.empty());
  ASSERT_EQ(r.active_inference_backends.size(), 1u);
  EXPECT_EQ(r.active_inference_backends[0].model_id, "uie");
  EXPECT_EQ(r.results[0].redacted_text, kBaselineOn);
  ASSERT_EQ(r.results[0].mappings.size(), 1u);
  // The redacted text is the same as the baseline's would be. The listed backend and this score,
  // which comes from the fake model, show that the model did the work.
  EXPECT_EQ(r.results[0].mappings[0].confidence, 0.97f);
}

// The registry holds its lock only for look-ups: a load, which may take long,
// runs without it, so the registry stays usable (here from inside the load).
TEST(SessionRegistryTest, LoadRunsOutsideTheLockAndIsCached) {
  class ReentrantLoader : public ModelLoader {
   public:
    SessionRegistry* registry = nullptr;
    int calls = 0;
    std::shared_ptr<NerEngine> engine = std::make_shared<FakeEngine>();
    Result<std::shared_ptr<NerEngine>> load(const std::string&, const std::filesystem::path&, const ProviderPlan&,
                                            const InferenceParams&) override {
      ++calls;
      // Calls back into the registry, which needs its lock to evict. If the registry still held
      // that lock during a load, this call could not get through.
      registry->evict_model_sessions("other");
      return engine;
    }
  };
  testing::TempDir dir;
  for (const char* name : {"model.onnx", "tokenizer.json", "config.json"}) {
    testing::write_test_file(dir.path() / name, name);
  }
  auto owned = std::make_unique<ReentrantLoader>();
  // The plain pointer is taken before ownership moves to the registry. It stays valid as long as
  // the registry lives, and is needed to set the back pointer before the first load.
  ReentrantLoader* loader = owned.get();
  SessionRegistry registry(std::move(owned));
  loader->registry = &registry;
  ProviderPlan cpu_only;
  cpu_only.compute_preference = model::ComputePreference::kCpuOnly;
  auto a = registry.get_or_create_session("uie", dir.path(), ProviderPlan{}, InferenceParams{});
  auto b = registry.get_or_create_session("uie", dir.path(), ProviderPlan{}, InferenceParams{});
  auto c = registry.get_or_create_session("uie", dir.path(), cpu_only, InferenceParams{});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  // This loader returns the same engine for each call, so equal pointers alone would not show a
  // cache hit; the count does, with three requests and two loads.
  EXPECT_EQ(loader->calls, 2);  // the CPU-only preference is a key of its own
  // Eviction goes by model id, so both sessions of the model leave, whatever compute preference
  // they were loaded with.
  EXPECT_EQ(registry.evict_model_sessions("uie"), 2u);
}

}  // namespace
}  // namespace tr::redactor
