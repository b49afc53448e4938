// Pattern rules: fifteen fixed regular expressions for contact data, amounts,
// document numbers, technical identifiers and secrecy marks, three of them
// backed by check-digit validators.
//
// The patterns are written in the rule dialect: UTF-8 text, byte offsets,
// leftmost-first matching, successive matches that do not overlap, \d = any
// Unicode decimal digit (Nd), \s = any Unicode White_Space character, \uXXXX
// and \u{X...} = code points. translate_rule_pattern turns that dialect into
// RE2 syntax (RE2's own \d and \s are ASCII only). RE2 runs in linear time, so
// no input can make a rule run away. RE2 has no lookaround, so a rule's
// one-character boundary groups around its core are written as groups, and
// the search treats them as checks: successive cores do not overlap, but a
// boundary character may also serve the next match (every item of a list).
//
// Thread safety: everything here may be called from any thread at once. The
// compiled table is built once per process and only read afterwards.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/rules.h"
#include "redactor/span.h"

namespace re2 {
class RE2;
}

namespace tr::redactor {

// Order of the compiled table.
enum class RuleId : int {
  kPhone = 0,
  kIdCard,
  kBankCard,
  kCreditCode,
  kEmail,
  kAmountSymbol,     // ¥ ￥ $ € £ before the number
  kAmountCode,       // RMB CNY USD ... before the number
  kAmountWord,       // number followed by a currency word
  kAmountNumerals,   // upper-case Chinese numerals with 元 / 圆
  kAmountRmbNumerals,  // 人民币 followed by upper-case numerals
  kDocNumber,
  kApiKey,
  kPrivateIpv4,
  kInternalHost,
  kSecretMark,
};
inline constexpr size_t kRuleCount = 15;

// The fifteen compiled patterns, in RuleId order.
struct RuleRegexes {
  std::array<std::unique_ptr<re2::RE2>, kRuleCount> re;
  const re2::RE2& operator[](RuleId id) const { return *re[static_cast<int>(id)]; }
};

// The process-wide table, built on first use under a once-only guard.
const RuleRegexes& init_rule_regexes();

// The pattern of a rule as written in the rule dialect (before translation).
std::string_view rule_pattern_text(RuleId id);

// Rewrites a rule-dialect pattern into RE2 syntax: \d becomes \p{Nd}, \s the
// White_Space set (inside or outside a bracketed class), \uXXXX and \u{X...}
// become \x{...}. Everything else is copied unchanged.
std::string translate_rule_pattern(std::string_view pattern);

// Runs the rules switched on by `rules` (contact: 1-5, amount: 6-11, tech:
// 12-14) over `text` and returns their spans with source regex, by rule and
// then by position; nothing is sorted or merged. A candidate whose text the
// whitelist holds (exact bytes) is dropped. The span texts view `text`.
std::vector<RedactSpan> find_rule_matches(std::string_view text, const model::RuleConfig& rules,
                                          const TextSet& whitelist);

// Both of the above over one text, sharing their pass over it (the document
// pipeline's form).
struct RuleMatches {
  std::vector<RedactSpan> spans;
  std::vector<std::string> secret_hits;
};
RuleMatches find_rule_matches_and_secret_hits(std::string_view text, const model::RuleConfig& rules,
                                              const TextSet& whitelist);

// The distinct secrecy marks (绝密 机密 秘密 内部资料 工作秘密) of `text` in order
// of first appearance, found by leftmost-first non-overlapping search.
std::vector<std::string> collect_secret_hits(std::string_view text);

// True when the span [start, end) of `text` is digits of a decimal number
// that go on past it: a digit and a dot before it, or a dot and a digit
// after it ("0.14000000000000001" holds no phone number). The rules find no
// phone, identity-card, bank-card or credit-code number there.
bool inside_decimal_number(std::string_view text, size_t start, size_t end);

// National identity-card number (GB 11643): 18 bytes, 17 ASCII digits, check
// character from "10X98765432"; a lower-case x is accepted.
bool validate_id_card(std::string_view text);
// Bank-card number: 16 to 19 ASCII digits passing the Luhn check.
bool validate_bank_card(std::string_view text);
// Unified social credit code (GB 32100): 18 bytes over
// "0123456789ABCDEFGHJKLMNPQRTUWXY" with a modulo-31 check character.
bool validate_credit_code(std::string_view text);

}  // namespace tr::redactor
