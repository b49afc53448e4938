#include "redactor/rules.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <random>

#include "base/utf8.h"
#include "redactor/rules_internal.h"

namespace tr::redactor {
namespace {

using model::RuleConfig;

RuleConfig switches(bool contact, bool amount, bool tech, bool keep_unit = true) {
  RuleConfig r;
  r.contact = contact;
  r.amount = amount;
  r.tech = tech;
  r.keep_amount_unit = keep_unit;
  return r;
}

std::string describe(const std::vector<RedactSpan>& spans) {
  std::string out;
  for (const RedactSpan& s : spans) {
    out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")" +
           std::string(model::entity_category_name(s.category)) + ":" + std::string(s.text) + " ";
  }
  return out;
}

TEST(ValidatorTest, AcceptAndReject) {
  struct Case {
    bool (*fn)(std::string_view);
    const char* text;
    bool want;
  } cases[] = {
      {validate_id_card, "11010519491231002X", true},
      {validate_id_card, "11010519491231002x", true},
      {validate_id_card, "110105194912310021", false},  // wrong check character
      {validate_id_card, "440304199001011233", true},
      {validate_id_card, "44030419900101123", false},   // 17 bytes
      {validate_id_card, "4403041990010112A3", false},  // letter among the first 17
      {validate_id_card, "44030419900101123Y", false},
      {validate_bank_card, "6222021001123456789", true},
      {validate_bank_card, "4111111111111111", true},
      {validate_bank_card, "4111111111111112", false},
      {validate_bank_card, "411111111111111", false},       // 15 digits
      {validate_bank_card, "41111111111111110000", false},  // 20 digits
      {validate_bank_card, "411111111111111a", false},
      {validate_credit_code, "91350100M000000000", true},
      {validate_credit_code, "91110108MA01ABCDEN", true},
      {validate_credit_code, "91110108MA01ABCDEM", false},
      {validate_credit_code, "91110108ma01abcden", false},  // lower case
      {validate_credit_code, "91110108MA01ABCDI0", false},  // I is not in the alphabet
      {validate_credit_code, "91350100M00000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.fn(c.text), c.want);
  }
}

TEST(TranslateRulePatternTest, UnicodeClasses) {
  EXPECT_EQ(translate_rule_pattern(R"(\d{2}[\dXx])"), R"(\p{Nd}{2}[\p{Nd}Xx])");
  EXPECT_EQ(translate_rule_pattern(R"([\u4e00-\u9fa5][ \t\u{3000}]\.)"), R"([\x{4e00}-\x{9fa5}][ \t\x{3000}]\.)");
  const std::string ws = translate_rule_pattern(R"(a\sb)");
  RE2 re(ws);
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(RE2::FullMatch("a\u3000b", re));
  EXPECT_TRUE(RE2::FullMatch("a\u00a0b", re));
  EXPECT_FALSE(RE2::FullMatch("a\u200bb", re));  // zero-width space is not White_Space
  RE2 digits(translate_rule_pattern(R"(\d+)"));
  EXPECT_TRUE(RE2::FullMatch("１２3", digits));
  EXPECT_TRUE(init_rule_regexes()[RuleId::kDocNumber].ok());
  for (size_t i = 0; i < kRuleCount; ++i) EXPECT_TRUE(init_rule_regexes().re[i]->ok()) << i;
}

TEST(FindRuleMatchesTest, Cases) {
  const RuleConfig contact = switches(true, false, false);
  const RuleConfig amount = switches(false, true, false);
  const RuleConfig amount_whole = switches(false, true, false, false);
  const RuleConfig tech = switches(false, false, true);
  struct Case {
    const char* name;
    std::string text;
    RuleConfig rules;
    TextSet whitelist;
    std::string want;
  } cases[] = {
      {"all switches off", "13812345678 ¥100 10.0.0.1", switches(false, false, false), {}, ""},
      {"mobile at start and end", "13812345678", contact, {}, "[0,11)phone:13812345678 "},
      {"mobile after text", "电话13812345678", contact, {}, "[6,17)phone:13812345678 "},
      {"13 digits are no mobile", "1381234567890", contact, {}, ""},
      {"a comma between two mobiles", "13812345678,13912345678", contact, {},
       "[0,11)phone:13812345678 [12,23)phone:13912345678 "},
      {"mobiles glued by a digit are none", "138123456780013912345678", contact, {}, ""},
      {"comma and blank", "13812345678, 13912345678", contact, {},
       "[0,11)phone:13812345678 [13,24)phone:13912345678 "},
      {"full-width tail digits", "13８１２３４５６７８", contact, {}, "[0,29)phone:13８１２３４５６７８ "},
      {"full-width bank card fails its check", "６２２２０２１００１１２３４５６７８９", contact, {}, ""},
      {"identity card with lower-case x", "号码11010519491231002x。", contact, {},
       "[6,24)id_card:11010519491231002x "},
      {"identity card with wrong check", "号码110105194912310021。", contact, {}, ""},
      {"identity card that is also a card number", " 110105199001010256 ", contact, {},
       "[1,19)id_card:110105199001010256 [1,19)bank_card:110105199001010256 "},
      {"credit code", "代码91350100M000000000，", contact, {}, "[6,24)credit_code:91350100M000000000 "},
      {"e-mail", "邮箱 zhang.san@example.com。", contact, {}, "[7,28)email:zhang.san@example.com "},
      {"no number inside a decimal number", "0.13812345678 13812345678.25 0.6222021001123456789", contact, {}, ""},
      {"a full stop after a number is no decimal point", "电话13812345678.下午 1.", contact, {},
       "[6,17)phone:13812345678 "},
      {"whitelist is exact", "13812345678, 13812345679", contact, {"13812345678"}, "[13,24)phone:13812345679 "},
      {"a single blank between two mobiles", "13812345678 13812345679", contact, {},
       "[0,11)phone:13812345678 [12,23)phone:13812345679 "},
      {"a currency code right after an amount's unit", "RMB 5万USD6", amount_whole, {},
       "[0,8)amount:RMB 5万 [8,12)amount:USD6 "},
      {"amount keeps its unit", "¥1,234.50万元", amount, {}, "[2,10)amount:1,234.50 "},
      {"amount replaced whole", "¥1,234.50万元", amount_whole, {}, "[0,16)amount:¥1,234.50万元 "},
      {"later rule overlapping an amount yields nothing", "¥1000元", amount_whole, {}, "[0,9)amount:¥1000元 "},
      {"currency code", "合计RMB 2,000万", amount_whole, {}, "[6,18)amount:RMB 2,000万 "},
      {"currency word", "共计35.5万美元", amount, {}, "[6,10)amount:35.5 "},
      {"upper-case numerals", "人民币壹万元整", amount, {}, "[9,21)amount:壹万元整 "},
      {"numerals without a digit character", "人民币零零", amount, {}, ""},
      {"rule 10 alone", "人民币叁佰万", amount, {}, "[9,18)amount:叁佰万 "},
      {"whitelisted amount keeps its range", "¥1000元", amount_whole, {"¥1000元"}, ""},
      {"document number", "某某〔2024〕15号", amount, {}, "[0,21)doc_no:某某〔2024〕15号 "},
      {"document number off with amount off", "某某〔2024〕15号", contact, {}, ""},
      {"document number takes ten characters", "一二三四五六七八九十百千〔2024〕15号", amount, {},
       "[6,51)doc_no:三四五六七八九十百千〔2024〕15号 "},
      {"private address with a large octet", "内网10.0.0.256", tech, {}, "[6,16)ip:10.0.0.256 "},
      {"public address", "8.8.8.8", tech, {}, ""},
      {"api keys", "k sk-abcdefghijkl12  AKIAABCDEFGHIJKLMNOP  ghp_abcdefghijklmnopqrst1", tech, {},
       "[2,19)secret:sk-abcdefghijkl12 [21,41)secret:AKIAABCDEFGHIJKLMNOP "
       "[43,68)secret:ghp_abcdefghijklmnopqrst1 "},
      {"internal host", "访问 git.dev.corp 即可", tech, {}, "[7,19)domain:git.dev.corp "},
      {"host glued to a dot", "访问 .git.dev.corp", tech, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(find_rule_matches(c.text, c.rules, c.whitelist)), c.want);
  }
}

// A rule's boundaries are checks around its core: every item of a list is
// found whatever one character (or CRLF) separates the items.
TEST(FindRuleMatchesTest, EveryItemOfAList) {
  struct Rule {
    model::EntityCategory category;
    std::vector<std::string> items;  // the core texts, in order
    std::vector<std::string> found;  // what the spans hold, when not the items
  } rules[] = {
      {model::EntityCategory::kPhone, {"13812345678", "13912345678", "15000000000"}, {}},
      {model::EntityCategory::kIdCard, {"320102198512310029", "11010519491231002X", "110105199001010256"}, {}},
      {model::EntityCategory::kBankCard, {"6222021001123456789", "4111111111111111", "6222021001123456789"}, {}},
      {model::EntityCategory::kCreditCode, {"91350100M000000000", "91350100M000000000"}, {}},
      {model::EntityCategory::kAmount, {"RMB 100", "USD 2,000", "CNY300"}, {"100", "2,000", "300"}},
      {model::EntityCategory::kSecret, {"sk-abcdefghijkl12", "AKIAABCDEFGHIJKLMNOP", "ghp_abcdefghijklmnopqrst1"}, {}},
      {model::EntityCategory::kIp, {"10.0.0.1", "192.168.1.20", "172.16.0.9"}, {}},
      {model::EntityCategory::kDomain, {"git.dev.corp", "a.b.local", "db.x.internal"}, {}},
  };
  const std::string separators[] = {"\n", "\r\n", "\t", " ", ",", "，", "、", ";"};
  const RuleConfig all;
  for (const Rule& rule : rules) {
    for (const std::string& sep : separators) {
      std::string text = "清单：";
      for (size_t i = 0; i < rule.items.size(); ++i) text += (i == 0 ? "" : sep) + rule.items[i];
      SCOPED_TRACE(text);
      std::vector<std::string> got;
      for (const RedactSpan& s : find_rule_matches(text, all, {})) {
        if (s.category == rule.category) got.emplace_back(s.text);
      }
      EXPECT_EQ(got, rule.found.empty() ? rule.items : rule.found);
      // The candidate scan and the plain scan agree on lists as well.
      EXPECT_EQ(describe(find_rule_matches(text, all, {})),
                describe(rules_internal::find_rule_matches_plain(text, all, {})));
    }
  }
}

TEST(CollectSecretHitsTest, DistinctInOrder) {
  EXPECT_EQ(collect_secret_hits("机密文件，绝密，再次机密"), (std::vector<std::string>{"机密", "绝密"}));
  EXPECT_EQ(collect_secret_hits("工作秘密"), (std::vector<std::string>{"工作秘密"}));
  EXPECT_TRUE(collect_secret_hits("公开").empty());
}

}  // namespace
}  // namespace tr::redactor

namespace tr::redactor {
namespace {

// The candidate scan must give exactly what running every pattern over the
// whole text gives. Random texts from pieces that start, end, break and glue
// the rules' matches.
TEST(RuleScanTest, SameAsPlainScanOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "1", "3", "8", "0", "9", "5", "2", "１", "８", "٣", "X", "x", "A", "M", "Z", "a", "k", " ", "\t", "\u3000", ",",
      ".", "-", "_", "@", "%", "$", "¥", "￥", "€", "£", "元", "圆", "万", "亿", "千", "美元", "人民币", "人", "壹",
      "贰", "玖", "零", "拾", "整", "正", "角", "分", "〔", "〕", "【", "】", "（", "）", "(", ")", "[", "]", "﹝", "﹞",
      "第", "号", "某", "发", "19", "20", "2024", "RMB", "USD", "sk-", "AKIA", "ghp_", "10.", "172.16.", "192.168.",
      ".corp", ".local", "git", "dev", "绝密", "机密", "秘", "内部资料", "工作秘密", "工", "甲", "。", "13812345678",
      "11010519491231002X", "110105199001010256", "6222021001123456789", "91350100M000000000",
      "zhang.san@example.com", "ABCDEFGHJKLMNPQRTUWXY", "人民币壹万元整", "人民币 叁佰", "贰拾元", "伍角",
      "1,234.50", "¥1,000元", "某某〔2024〕15号", "一二三四五六七八九十百千", "（2019）", "第 3", "10.0.0.256",
      "百", "港元", "亿元", "万美元", "1234", "12", "[2020]", "(2019)", "号", "@a.b", "example.com", ".cn", "172.31.",
      "172.15.", "168.", "0.1", "255", "﹝2021﹞", "〔2023〕", "1０", "$", "，", "、", "\n", "RMB 5万",
      // Malformed UTF-8: the scan then falls back to the plain search.
      "\xff", "\xe4\xb8", "\xc2"};
  std::mt19937 rng(4242);
  RuleConfig all;
  RuleConfig keep_whole;
  keep_whole.keep_amount_unit = false;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) text += pieces[rng() % pieces.size()];
    const RuleConfig& rules = round % 2 ? all : keep_whole;
    ASSERT_EQ(describe(find_rule_matches(text, rules, {})),
              describe(rules_internal::find_rule_matches_plain(text, rules, {})))
        << "text: " << text;
    ASSERT_EQ(collect_secret_hits(text), rules_internal::collect_secret_hits_plain(text)) << "text: " << text;
  }
}

// Decimal digits known to the matching engine must be known to the index,
// which takes ICU's table.
TEST(RuleScanTest, EngineDigitsAreIcuDigits) {
  RE2 nd(R"(\p{Nd})");
  std::string buf;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    buf.clear();
    append_utf8(&buf, cp);
    if (RE2::FullMatch(buf, nd)) {
      ASSERT_EQ(u_charType(static_cast<UChar32>(cp)), U_DECIMAL_DIGIT_NUMBER) << std::hex << static_cast<uint32_t>(cp);
    }
  }
}

}  // namespace
}  // namespace tr::redactor
