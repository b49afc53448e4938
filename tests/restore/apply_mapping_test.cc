/*
 * Checks that originals in a text are replaced by their tokens, given mapping entries, rule
 * switches and a whitelist. An entry's source decides how its original is found: a word-list term
 * counts wherever it stands, while a rule's original counts only where the rule is on and finds
 * it. The table runs each case through both the direct call and the closure, which must agree. The
 * last test ties this to the engine: it redacts random texts and expects the returned mappings to
 * turn the input into the same redacted text.
 */
#include "restore/apply_mapping.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "redactor/dictionary.h"
#include "redactor/engine.h"

namespace tr::restore {
namespace {

using model::EntityCategory;
using model::MappingEntry;
using model::MatchSource;

// The defaults describe a word-list term. A case that names only a category, such as kPhone,
// therefore still tests the path where the term is replaced anywhere; kRegex has to be passed to
// test the rule path.
MappingEntry entry(const char* token, const char* orig, EntityCategory c = EntityCategory::kOrg,
                   MatchSource s = MatchSource::kDict) {
  return {token, orig, c, s, std::nullopt};
}

// Settings other than these three keep the defaults of RuleConfig. keep_unit decides how much of
// an amount the rule covers: "100" when it is on, "¥100元" when it is off.
model::RuleConfig rules_with(bool contact, bool amount, bool keep_unit = true) {
  model::RuleConfig r;
  r.contact = contact;
  r.amount = amount;
  r.keep_amount_unit = keep_unit;
  return r;
}

TEST(ApplyMappingTest, Cases) {
  // One original is the start of the other, so taking the first match found would turn "ABC" into
  // the first token followed by a stray C.
  const std::vector<MappingEntry> nested = {entry("〔企01〕", "AB"), entry("〔企02〕", "ABC")};
  // Two tokens stand for one original here, and their order in the vector decides which is used.
  const std::vector<MappingEntry> merged = {entry("〔企01〕", "华北公司"), entry("〔企07〕", "华北公司")};
  const std::vector<MappingEntry> phone = {
      entry("〔号01〕", "13800138000", EntityCategory::kPhone, MatchSource::kRegex)};
  const std::vector<MappingEntry> id_card = {
      entry("〔证01〕", "320102198512310029", EntityCategory::kIdCard, MatchSource::kRegex)};
  const std::vector<MappingEntry> org_ascii = {entry("〔企01〕", "Acme")};
  const std::vector<MappingEntry> amount = {entry("〔金01〕", "100", EntityCategory::kAmount, MatchSource::kRegex)};
  const std::vector<MappingEntry> org_and_amount = {
      entry("〔企01〕", "华北公司"), entry("〔金01〕", "100", EntityCategory::kAmount, MatchSource::kRegex)};
  const std::vector<MappingEntry> ip = {entry("〔网01〕", "10.1.2.3", EntityCategory::kIp, MatchSource::kRegex)};
  const std::vector<MappingEntry> domain = {
      entry("〔域01〕", "a.b.corp", EntityCategory::kDomain, MatchSource::kRegex)};
  // These three share their categories with rule entries above but come from the word list. The
  // cases built on them show that the source, not the category, chooses how an original is
  // matched.
  const std::vector<MappingEntry> listed_phone = {entry("〔号01〕", "13812345678", EntityCategory::kPhone)};
  const std::vector<MappingEntry> listed_code = {entry("〔号01〕", "2024001", EntityCategory::kPhone)};
  const std::vector<MappingEntry> listed_amount = {entry("〔金01〕", "5000万", EntityCategory::kAmount)};
  const std::vector<MappingEntry> secret = {entry("〔密01〕", "保密项目")};
  // Neither entry may take effect with the whitelist below: an empty original would otherwise
  // match at any position, and the second one is itself whitelisted.
  const std::vector<MappingEntry> blank = {entry("〔企01〕", ""), entry("〔企02〕", "白名单")};
  const std::vector<MappingEntry> none;
  // One-character terms that are a token's category character.
  const std::vector<MappingEntry> category_chars = {
      entry("〔号01〕", "13800138000", EntityCategory::kPhone, MatchSource::kRegex), entry("〔词01〕", "号"),
      entry("〔人01〕", "金")};
  // A detected name overlapping word-list terms.
  const std::vector<MappingEntry> name_and_terms = {
      entry("〔人01〕", "张王", EntityCategory::kPerson, MatchSource::kModel),
      entry("〔人02〕", "王建国", EntityCategory::kPerson), entry("〔词01〕", "建国", EntityCategory::kOrg)};
  const redactor::TextSet no_whitelist;
  const redactor::TextSet whitelist = {"白名单", "保密项目"};
  // The short name is not whitelisted itself but is the start of a whitelisted longer one. It must
  // be replaced where it stands alone and left as it is inside the longer name.
  const std::vector<MappingEntry> alias = {entry("〔企01〕", "北辰重工")};
  const redactor::TextSet long_name = {"北辰重工装备有限公司"};
  const redactor::TextSet hotline = {"热线13800138000转"};
  // The cases rely on the defaults having the contact, amount, IP and domain rules on and the
  // amount unit kept.
  const model::RuleConfig all_on;
  const model::RuleConfig contact_off = rules_with(false, true);
  const model::RuleConfig amount_off = rules_with(true, false);

  // The members point at the locals above, so many cases can share one mapping or rule set; those
  // locals have to be declared before the table and outlive it.
  struct Case {
    const char* name;
    const std::vector<MappingEntry>* mappings;
    const model::RuleConfig* rules;
    const redactor::TextSet* whitelist;
    const char* text;
    const char* want;
  };
  // Two cases worth tracing. In "张王建国" the detected name "张王" and the term "王建国" both claim "王";
  // the term wins, also over the shorter "建国", and "张" is left as plain text. For a phone number,
  // a dot before it blocks the match only when a digit precedes the dot: "第1.13800138000" stays,
  // since it reads as a decimal number, while "见附件.13800138000" is replaced after the dot.
  const Case cases[] = {
      {"empty mapping", &none, &all_on, &no_whitelist, "华北公司", "华北公司"},
      {"empty text", &merged, &all_on, &no_whitelist, "", ""},
      {"only empty or whitelisted originals", &blank, &all_on, &whitelist, "白名单和空", "白名单和空"},
      {"longest original wins", &nested, &all_on, &no_whitelist, "xABCx", "x〔企02〕x"},
      {"first token of a shared original", &merged, &all_on, &no_whitelist, "华北公司与华北公司",
       "〔企01〕与〔企01〕"},
      // A rule's original is replaced where the rule finds it, and only there.
      {"phone glued to a letter, contact off", &phone, &contact_off, &no_whitelist, "a13800138000",
       "a13800138000"},
      {"phone with its rule switched off", &phone, &contact_off, &no_whitelist, "电话13800138000",
       "电话13800138000"},
      {"phone after CJK", &phone, &all_on, &no_whitelist, "电话13800138000", "电话〔号01〕"},
      {"phone after a space", &phone, &all_on, &no_whitelist, "tel 13800138000", "tel 〔号01〕"},
      {"phone glued to a letter, contact on: the rule decides", &phone, &all_on, &no_whitelist, "a13800138000",
       "a〔号01〕"},
      {"phone inside a longer number, contact on", &phone, &all_on, &no_whitelist, "913800138000",
       "913800138000"},
      {"phone inside a decimal number, contact on", &phone, &all_on, &no_whitelist, "0.13800138000 13800138000.5",
       "0.13800138000 13800138000.5"},
      {"phone after a number and a dot", &phone, &all_on, &no_whitelist, "第1.13800138000。",
       "第1.13800138000。"},
      {"phone after a sentence's full stop", &phone, &all_on, &no_whitelist, "见附件.13800138000。",
       "见附件.〔号01〕。"},
      {"identity number inside a decimal number", &id_card, &all_on, &no_whitelist, "9.320102198512310029",
       "9.320102198512310029"},
      {"ip glued to digits", &ip, &all_on, &no_whitelist, "110.1.2.3", "110.1.2.3"},
      {"ip inside a longer dotted number", &ip, &all_on, &no_whitelist, "主机10.1.2.3，版本号10.1.2.3.4",
       "主机〔网01〕，版本号10.1.2.3.4"},
      {"ip before a full stop, which the rule reads as part of a longer number", &ip, &all_on, &no_whitelist,
       "at 10.1.2.3.", "at 10.1.2.3."},
      {"domain inside a longer name", &domain, &all_on, &no_whitelist, "主机a.b.corp，另见x.a.b.corp",
       "主机〔域01〕，另见x.a.b.corp"},
      // A word-list term is replaced wherever it stands, whatever its category.
      {"word-list number inside a decimal", &listed_phone, &all_on, &no_whitelist, "比值3.13812345678，另见13812345678",
       "比值3.〔号01〕，另见〔号01〕"},
      {"word-list number with its rule off", &listed_phone, &contact_off, &no_whitelist, "a13812345678",
       "a〔号01〕"},
      {"word-list code glued to letters", &listed_code, &all_on, &no_whitelist, "学号S2024001", "学号S〔号01〕"},
      {"word-list amount", &listed_amount, &all_on, &no_whitelist, "合同金额5000万", "合同金额〔金01〕"},
      {"word-list amount with the amount rule off", &listed_amount, &amount_off, &no_whitelist, "计5000万元",
       "计〔金01〕元"},
      {"a token is never read into", &category_chars, &all_on, &no_whitelist, "电话〔号01〕，编号，〔人01〕金",
       "电话〔号01〕，编〔词01〕，〔人01〕〔人01〕"},
      {"a word-list term takes the overlap from a detected name", &name_and_terms, &all_on, &no_whitelist,
       "联系人：张王，张王建国来了", "联系人：〔人01〕，张〔人02〕来了"},
      {"org glued to ASCII is still replaced", &org_ascii, &all_on, &no_whitelist, "xAcmex", "x〔企01〕x"},
      {"amount found by the amount rule", &amount, &all_on, &no_whitelist, "付¥100元", "付¥〔金01〕元"},
      {"amount with the amount switch off", &amount, &amount_off, &no_whitelist, "付¥100元", "付¥100元"},
      {"a rule's amount is never a direct pattern", &amount, &all_on, &no_whitelist, "编号100号", "编号100号"},
      {"amount alone beside other originals", &org_and_amount, &all_on, &no_whitelist, "付¥100元",
       "付¥〔金01〕元"},
      {"no original in the text", &org_and_amount, &all_on, &no_whitelist, "付¥200元", "付¥200元"},
      {"whitelisted original never replaced", &secret, &all_on, &whitelist, "保密项目启动", "保密项目启动"},
      {"an original inside a whitelisted text stays", &alias, &all_on, &long_name,
       "北辰重工与北辰重工装备有限公司", "〔企01〕与北辰重工装备有限公司"},
      {"a rule's original inside a whitelisted text stays", &phone, &all_on, &hotline, "热线13800138000转 13800138000",
       "热线13800138000转 〔号01〕"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so the remaining cases still run after a failure; the trace gives
    // the name of the failing one.
    EXPECT_EQ(apply_mapping_to_text(c.text, *c.mappings, *c.rules, *c.whitelist), c.want);
    // The export's transform builds its table once and must give the same text.
    EXPECT_EQ(apply_mapping_closure(*c.mappings, *c.rules, *c.whitelist)(c.text), c.want);
  }
}

TEST(ApplyMappingTest, WholeAmountWithoutKeptUnit) {
  const std::vector<MappingEntry> whole = {
      entry("〔金01〕", "¥100元", EntityCategory::kAmount, MatchSource::kRegex)};
  const redactor::TextSet none;
  // With the unit not kept, the rule's span is "¥100元", which equals the stored original, and only
  // "整" is left over. A rule amount is thus found again only under the unit setting that produced
  // its original.
  EXPECT_EQ(apply_mapping_to_text("付¥100元整", whole, rules_with(true, true, false), none), "付〔金01〕整");
  // With the unit kept the rule span is only "100", which is not a known original.
  EXPECT_EQ(apply_mapping_to_text("付¥100元整", whole, rules_with(true, true, true), none), "付¥100元整");
}

TEST(ApplyMappingTest, ClosureUsesTheCapturedMapping) {
  const std::vector<MappingEntry> mappings = {entry("〔人01〕", "张三", EntityCategory::kPerson)};
  const model::RuleConfig rules;
  const redactor::TextSet whitelist;
  // One closure serves both calls, the second with an empty text. The mapping, rules and whitelist
  // it was built from stay alive throughout.
  auto transform = apply_mapping_closure(mappings, rules, whitelist);
  EXPECT_EQ(transform("张三说"), "〔人01〕说");
  EXPECT_EQ(transform(""), "");
}

// The mapping applied to a text gives what redaction gave: random texts of
// pieces that rules, word-list terms and the built-in name detection find,
// or find only in part, each redacted with and without a word list (with
// the detection on and off) and then mapped with the answer's own entries.
// Detected names overlap word-list terms ("张王" and "王建国" in
// "张王建国"), where the preview gives the term the overlap.
TEST(ApplyMappingTest, GivesWhatRedactionGaveOnRandomTexts) {
  // Some pieces exist to spoil their neighbours: "3." or "0" before a phone number and ".4" after
  // an address make a longer number, which a rule may then refuse. "S" before "2024001" makes two
  // listed terms, "S20" and "2024001", compete for the same characters.
  const char* pieces[] = {"13812345678", "3.", "S", "2024001", "5000万", "元", "10.1.2.3", ".4", "a.b.corp",
                          "x.", "张三", "，", " ", "0", "¥", "电话", "合同金额", "320102198512310029",
                          "联系人：", "联系人：张王，", "张王", "建国", "王建国", "来了", "李经理", "李"};
  // Each line holds a term, an arrow and a label. "王建国" and "建国" are nested on purpose, so that
  // the longer and the shorter term meet in one text.
  const std::vector<model::DictGroup> word_list = redactor::parse_dict_raw(
      "13812345678 => 号\n2024001 => 号\n5000万 => 金\n张三 => 人\nS20 => 码\n王建国 => 人\n建国 => 词", {});
  const model::RuleConfig rules;
  const redactor::TextSet no_whitelist;
  // The seed is fixed and the output of mt19937 is set by the standard, so the same texts come up
  // on each run and platform.
  std::mt19937 random(39);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // The count is drawn once, in the loop's initialiser, and is 1 to 8, so a text is never empty.
    for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n) text += pieces[random() % std::size(pieces)];
    for (bool with_words : {false, true}) {
      for (bool detection : {false, true}) {
        SCOPED_TRACE(text + (with_words ? " (word list)" : "") + (detection ? " (detection)" : ""));
        // The one detection flag is passed for two parameters, so both are switched together. The
        // rules are the same object that is later given to the mapping; with other switches the
        // two results could differ for good reason.
        const model::RedactBatchResult r = redactor::redact_text(
            {model::DocInput{"d", "d", text}}, {}, with_words ? word_list : std::vector<model::DictGroup>{}, rules,
            detection, detection, {}, {});
        // Asserted because the next check reads element 0.
        ASSERT_EQ(r.results.size(), 1u);
        // The word list is not passed here: the entries that redaction returned must be enough to
        // repeat its choices, overlaps included. With four combinations per text this comparison
        // runs 12000 times.
        EXPECT_EQ(apply_mapping_to_text(text, r.results[0].mappings, rules, no_whitelist),
                  r.results[0].redacted_text);
      }
    }
  }
}

}  // namespace
}  // namespace tr::restore
