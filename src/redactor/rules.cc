/*
 * Searches a text with fixed RE2 patterns and turns the matches into spans and secrecy-mark hits.
 * The public finders build the regex table, make one RuleScan over the text and hand it on; when
 * the scan is not valid, the patterns run over the whole text instead. Matches reach run_plain or
 * run_amount through a callback, which applies the whitelist and any further test before it
 * appends a span. The amount rules share one AcceptedRanges, so their order decides which rule
 * wins a stretch of text. Secrecy marks take a separate path and yield strings, not spans.
 */
#include "redactor/rules.h"

#include <algorithm>

#include <re2/re2.h>

#include <mutex>

#include "base/utf8.h"
#include "redactor/rule_scan.h"
#include "redactor/rules_internal.h"

namespace tr::redactor {

using model::EntityCategory;
using model::MatchSource;

namespace {

// The patterns in the rule dialect, in RuleId order.
constexpr std::string_view kPatterns[kRuleCount] = {
    // 1 mobile number
    R"((?:^|[^0-9])(1[3-9]\d{9})(?:[^0-9]|$))",
    // 2 identity-card number
    R"((?:^|[^0-9A-Za-z])([1-9]\d{5}(?:19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[\dXx])(?:[^0-9A-Za-z]|$))",
    // 3 bank-card number
    R"((?:^|[^0-9])(\d{16,19})(?:[^0-9]|$))",
    // 4 unified social credit code
    R"((?:^|[^0-9A-Z])([0-9A-HJ-NPQRTUWXY]{2}\d{6}[0-9A-HJ-NPQRTUWXY]{10})(?:[^0-9A-Z]|$))",
    // 5 e-mail address
    R"([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})",
    // 6 amount after a currency symbol
    R"(((?:¥|￥|\$|€|£)[ \t]*(\d+(?:,\d{3})*(?:\.\d+)?)(?:[ \t]*(?:(?:万|亿|千|百)?(?:元|人民币|美元|美金|欧元|港元|港币|英镑|日元)|万|亿))?))",
    // 7 amount after a currency code
    R"((?:^|[^A-Za-z])((?:RMB|CNY|USD|EUR|HKD|GBP|JPY)[ \t]*(\d+(?:,\d{3})*(?:\.\d+)?)(?:[ \t]*(?:(?:万|亿|千|百)?(?:元|人民币|美元|美金|欧元|港元|港币|英镑|日元)|万|亿))?))",
    // 8 number followed by a currency word
    R"((\d+(?:,\d{3})*(?:\.\d+)?)[ \t]*(?:万|亿)?(?:元|人民币|美元|美金|欧元|港元|港币|英镑|日元))",
    // 9 upper-case Chinese numerals with 元 or 圆
    R"((?:人民币[ \t]*)?([壹贰叁肆伍陆柒捌玖零拾佰仟万亿]*[壹贰叁肆伍陆柒捌玖][壹贰叁肆伍陆柒捌玖零拾佰仟万亿]*(?:元|圆)(?:[零壹贰叁肆伍陆柒捌玖角分]*[整正]?)?))",
    // 10 人民币 followed by upper-case numerals
    R"(人民币[ \t]*([壹贰叁肆伍陆柒捌玖零拾佰仟万亿]{2,}[整正]?))",
    // 11 official document number
    R"([\u4e00-\u9fa5]{1,10}[ \t\u{3000}]*(?:〔(?:19|20)\d{2}〕|\[(?:19|20)\d{2}\]|【(?:19|20)\d{2}】|（(?:19|20)\d{2}）|\((?:19|20)\d{2}\)|﹝(?:19|20)\d{2}﹞)[ \t\u{3000}]*(?:第[ \t\u{3000}]*)?\d{1,6}[ \t\u{3000}]*号)",
    // 12 API key: one prefix per published key format (sk-, AKIA, ghp_)
    R"((?:^|[^0-9A-Za-z_-])(sk-[a-zA-Z0-9_-]{12,}|AKIA[0-9A-Z]{16}|ghp_[a-zA-Z0-9]{20,})(?:[^0-9A-Za-z_-]|$))",
    // 13 private IPv4 address
    R"((?:^|[^0-9.])((?:10\.\d{1,3}|172\.(?:1[6-9]|2\d|3[01])|192\.168)\.\d{1,3}\.\d{1,3})(?:[^0-9.]|$))",
    // 14 internal host name
    R"((?:^|[^0-9A-Za-z.-])([a-zA-Z0-9-]+\.[a-zA-Z0-9-]+\.(?:corp|local|internal))(?:[^0-9A-Za-z.-]|$))",
    // 15 secrecy marks
    R"((绝密|机密|秘密|内部资料|工作秘密))",
};

// Already in RE2 syntax and without its own brackets, so that it can be spliced into a class that
// is already open as well as wrapped in a new one.
constexpr std::string_view kWhiteSpaceClassBody =
    R"(\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// UTF-8 encoding makes a class such as the Chinese numerals match whole characters rather than
// single bytes. Slot i must hold pattern i, because RuleRegexes is indexed by the RuleId value.
RuleRegexes* build_rule_regexes() {
  auto* table = new RuleRegexes;  // lives until the process ends
  RE2::Options opt;
  opt.set_log_errors(false);
  opt.set_encoding(RE2::Options::EncodingUTF8);
  opt.set_case_sensitive(true);
  for (size_t i = 0; i < kRuleCount; ++i) {
    table->re[i] = std::make_unique<RE2>(translate_rule_pattern(kPatterns[i]), opt);
  }
  return table;
}

}  // namespace

std::string_view rule_pattern_text(RuleId id) { return kPatterns[static_cast<int>(id)]; }

std::string translate_rule_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 32);
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      if (n == 'd') {
        out += R"(\p{Nd})";
        ++i;
        continue;
      }
      if (n == 's') {
        // A nested '[' would be read as a class member or the start of a named class, so inside a
        // class just the ranges are added.
        if (in_class) {
          out += kWhiteSpaceClassBody;
        } else {
          out += '[';
          out += kWhiteSpaceClassBody;
          out += ']';
        }
        ++i;
        continue;
      }
      if (n == 'u') {
        size_t j = i + 2;
        std::string hex;
        if (j < p.size() && p[j] == '{') {
          size_t close = p.find('}', j);
          if (close != std::string_view::npos) {
            hex = std::string(p.substr(j + 1, close - j - 1));
            // Stops on the closing brace; the loop's own increment then steps past it.
            i = close;
          }
        } else if (j + 4 <= p.size() && is_hex(p[j]) && is_hex(p[j + 1]) && is_hex(p[j + 2]) &&
                   is_hex(p[j + 3])) {
          hex = std::string(p.substr(j, 4));
          i = j + 3;
        }
        // With no closing brace, empty braces or fewer than four hex digits, hex stays empty and
        // the escape falls through to be copied as written.
        if (!hex.empty()) {
          out += "\\x{" + hex + "}";
          continue;
        }
      }
      // Copying the escape as a pair keeps an escaped bracket from changing in_class: the \[
      // before the year in rule 11 is a literal and opens no class.
      out += c;
      out += n;
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member, not the end.
      if (i + 1 < p.size() && p[i + 1] == '^') {
        out += '^';
        ++i;
      }
      if (i + 1 < p.size() && p[i + 1] == ']') {
        out += ']';
        ++i;
      }
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

// The language runs the initializer of a function-local static once, even when several threads
// arrive together; later callers just read the pointer.
const RuleRegexes& init_rule_regexes() {
  static const RuleRegexes* table = build_rule_regexes();
  return *table;
}

// Weighted sum of the first 17 digits modulo 11, used as an index into kCheck: a sum of 167 leaves
// 2, which selects X. The digits are tested again here because the pattern's \d also admits
// non-ASCII decimal digits.
bool validate_id_card(std::string_view t) {
  static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static constexpr char kCheck[] = "10X98765432";
  if (t.size() != 18) return false;
  int sum = 0;
  for (int i = 0; i < 17; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    sum += (t[i] - '0') * kWeights[i];
  }
  char last = t[17];
  if (last >= 'a' && last <= 'z') last = static_cast<char>(last - 'a' + 'A');
  return last == kCheck[sum % 11];
}

// Luhn sum counted from the right, so the same parity test serves every length from 16 to 19. A 4
// followed by fifteen 1s gives 8 + 14 for the doubled digits and 8 for the others; 30 is divisible
// by 10, so it passes.
bool validate_bank_card(std::string_view t) {
  if (t.size() < 16 || t.size() > 19) return false;
  int sum = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    char c = t[t.size() - 1 - k];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Doubling 5 to 9 gives two digits, and subtracting 9 equals adding those digits: 7 becomes
    // 14, then 5.
    if (k % 2 == 1) d = d < 5 ? 2 * d : 2 * d - 9;
    sum += d;
  }
  return sum % 10 == 0;
}

bool validate_credit_code(std::string_view t) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKLMNPQRTUWXY";
  static constexpr int kWeights[17] = {1, 3, 9, 27, 19, 26, 16, 17, 20, 29, 25, 13, 8, 24, 10, 30, 28};
  if (t.size() != 18) return false;
  int sum = 0;
  for (int i = 0; i < 17; ++i) {
    size_t v = kAlphabet.find(t[i]);
    if (v == std::string_view::npos) return false;
    sum += static_cast<int>(v) * kWeights[i];
  }
  int r = sum % 31;
  // The outer modulo covers r = 0, where 31 - r would index one past the alphabet; the check
  // character is then '0'. With r = 1 the index is 30, which is 'Y'.
  return t[17] == kAlphabet[(31 - r) % 31];
}

namespace rules_internal {

// Must agree with kPatterns: a rule listed here needs its core in group 1, since next_search_start
// restarts from that group. A rule with a boundary group that is left out would lose matches that
// share a separator.
bool has_boundary_groups(RuleId id) {
  switch (id) {
    case RuleId::kPhone:
    case RuleId::kIdCard:
    case RuleId::kBankCard:
    case RuleId::kCreditCode:
    case RuleId::kAmountCode:
    case RuleId::kApiKey:
    case RuleId::kPrivateIpv4:
    case RuleId::kInternalHost:
      return true;
    default:
      return false;
  }
}

size_t next_search_start(std::string_view text, const re2::StringPiece* groups, bool boundary_groups, size_t from) {
  size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
  if (boundary_groups && groups[1].data() != nullptr && !groups[1].empty()) {
    // In "13812345678,13912345678" the first match ends at byte 12 and its core at 11, so the
    // search resumes at 10. Resuming at 12 would skip the comma that the second number needs as
    // its leading boundary.
    const size_t core_end = static_cast<size_t>(groups[1].data() - text.data()) + groups[1].size();
    end = utf8_prev_char_start(text, core_end);
  }
  if (end <= from) {
    // An empty match (or a one-character core at the start) never happens
    // with the fixed patterns; step one character so that a future pattern
    // cannot loop forever.
    if (from >= text.size()) return text.size() + 1;
    size_t len;
    decode_utf8_at(text, from, &len);
    end = from + len;
  }
  return end;
}

void for_each_match(const re2::RE2& re, std::string_view text, int ngroups,
                    const std::function<void(const re2::StringPiece*)>& fn, bool boundary_groups) {
  re2::StringPiece groups[kMaxGroups];
  const re2::StringPiece whole(text.data(), text.size());
  // next_search_start reads group 1, so it has to be filled even when the caller asked for the
  // whole match alone.
  if (boundary_groups) ngroups = std::max(ngroups, 2);
  size_t pos = 0;
  // Passing the whole text with an offset, not a substring, lets ^ match at the real start of the
  // text and not at pos. The value text.size() + 1 from next_search_start ends the loop.
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups, ngroups)) {
    fn(groups);
    pos = next_search_start(text, groups, boundary_groups, pos);
  }
}

}  // namespace rules_internal

namespace {

using rules_internal::for_each_match;

size_t offset_in(std::string_view text, const re2::StringPiece& g) {
  return static_cast<size_t>(g.data() - text.data());
}

// The plain procedure: every match, the group used, whitelist, extra test.
// Every match of a rule: through the candidates when a scan is given, else
// by the plain left-to-right search (the reference the tests compare with).
void each_match(RuleId id, std::string_view text, const rules_internal::RuleScan* scan, int ngroups,
                const std::function<void(const re2::StringPiece*)>& fn) {
  // Both branches feed the same callback, so the filtering in run_plain and run_amount does not
  // depend on how a match was found.
  if (scan != nullptr) {
    rules_internal::for_each_candidate_match(id, text, *scan, ngroups, fn);
  } else {
    for_each_match(init_rule_regexes()[id], text, ngroups, fn, rules_internal::has_boundary_groups(id));
  }
}

void run_plain(const rules_internal::RuleScan* scan, RuleId id, std::string_view text, int group,
               EntityCategory category, bool (*extra)(std::string_view), const TextSet& whitelist,
               std::vector<RedactSpan>* out) {
  each_match(id, text, scan, group + 1, [&](const re2::StringPiece* g) {
    const re2::StringPiece& used = g[group];
    // RE2 leaves a group that took no part in the match with a null data pointer, and no offset
    // can be computed from that.
    if (used.data() == nullptr) return;
    std::string_view t(used.data(), used.size());
    if (!whitelist.empty() && whitelist.find(t) != whitelist.end()) return;
    if (extra != nullptr && !extra(t)) return;
    size_t start = offset_in(text, used);
    out->push_back(RedactSpan{t, std::nullopt, start, start + t.size(), MatchSource::kRegex, category});
  });
}

// Tells a real amount from bare units. Rule 10 also matches 人民币拾万, which has no digit from 壹 to 玖
// and is turned down by this test.
bool has_upper_numeral(std::string_view t) {
  static constexpr std::string_view kDigits[] = {"壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
  for (std::string_view d : kDigits) {
    if (t.find(d) != std::string_view::npos) return true;
  }
  return false;
}

// The accepted amount ranges of one call. They never overlap each other
// (a range is only added when it overlaps none), so a bit per byte of the
// text answers the overlap test: the bytes covered by accepted ranges, where
// each of them starts, and where accepted empty ranges stand. An empty range
// at x overlaps an accepted [start, end) when start < x < end, and an
// accepted empty range at x overlaps [start, end) when start <= x < end
// (what comparing the ranges' ends gives).
class AcceptedRanges {
 public:
  // Offsets run from 0 to text_size inclusive, because an empty range may stand at the end of the
  // text; the extra words keep that last offset in bounds.
  explicit AcceptedRanges(size_t text_size)
      : covered_(text_size / 64 + 2, 0), starts_(covered_.size(), 0), empty_(covered_.size(), 0) {}
  bool overlaps(size_t start, size_t end) const {
    // With [4, 8) and [8, 12) accepted, an empty range at 6 overlaps. One at 8 has covered bytes
    // on both sides but sits on a start bit, so it lies between two ranges and is free.
    if (start == end) return start > 0 && test(covered_, start - 1) && test(covered_, start) && !test(starts_, start);
    return any(covered_, start, end) || any(empty_, start, end);
  }
  // Expects a range for which overlaps returned false. As accepted ranges are disjoint, the loops
  // below set at most one covered bit per text byte over the object's whole life.
  void add(size_t start, size_t end) {
    if (start == end) {
      empty_[start >> 6] |= uint64_t{1} << (start & 63);
      return;
    }
    starts_[start >> 6] |= uint64_t{1} << (start & 63);
    for (size_t i = start; i < end; ++i) covered_[i >> 6] |= uint64_t{1} << (i & 63);
  }

 private:
  static bool test(const std::vector<uint64_t>& bits, size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
  // Any bit set in [lo, hi)?
  static bool any(const std::vector<uint64_t>& bits, size_t lo, size_t hi) {
    // Goes bit by bit to a word boundary, then by whole words. For [60, 130) it tests 60 to 63
    // singly, 64 to 127 in one step, then 128 and 129.
    for (size_t i = lo; i < hi;) {
      if ((i & 63) == 0 && i + 64 <= hi) {
        if (bits[i >> 6] != 0) return true;
        i += 64;
      } else {
        if (test(bits, i)) return true;
        ++i;
      }
    }
    return false;
  }
  // Must stay declared first: members are initialized in declaration order, and the other two take
  // their size from this one.
  std::vector<uint64_t> covered_;
  std::vector<uint64_t> starts_;
  std::vector<uint64_t> empty_;
};

// The amount procedure for one rule: overlap test against the accepted
// ranges, the numeral test of rule 10, recording, whitelist, span.
void run_amount(const rules_internal::RuleScan* scan, RuleId id, std::string_view text, int whole_group,
                int used_group, const TextSet& whitelist, AcceptedRanges* accepted, std::vector<RedactSpan>* out) {
  int ngroups = std::max(whole_group, used_group) + 1;
  each_match(id, text, scan, ngroups, [&](const re2::StringPiece* g) {
    const re2::StringPiece& whole = g[whole_group];
    const re2::StringPiece& used = g[used_group];
    if (whole.data() == nullptr || used.data() == nullptr) return;
    size_t ws = offset_in(text, whole), we = ws + whole.size();
    // An earlier amount rule keeps its text: once rule 7 has taken "RMB 5元", the "5元" that rule 8
    // finds inside it is dropped.
    if (accepted->overlaps(ws, we)) return;
    std::string_view used_text(used.data(), used.size());
    if (id == RuleId::kAmountRmbNumerals && !has_upper_numeral(used_text)) return;
    // Recorded before the whitelist test on purpose of order: a whitelisted "¥5元" yields no span
    // but still occupies its bytes, so rule 8 cannot report the "5元" within it.
    accepted->add(ws, we);
    if (!whitelist.empty() && (whitelist.find(std::string_view(whole.data(), whole.size())) != whitelist.end() ||
                               whitelist.find(used_text) != whitelist.end())) {
      return;
    }
    size_t us = offset_in(text, used);
    out->push_back(RedactSpan{used_text, std::nullopt, us, us + used_text.size(), MatchSource::kRegex,
                              EntityCategory::kAmount});
  });
}

}  // namespace

// Looks at the bytes on both sides of each edge. "13812345678.5" is rejected because the dot at 11
// has digits at 10 and 12, while a number ending a sentence passes, as no digit follows its dot.
bool inside_decimal_number(std::string_view text, size_t start, size_t end) {
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  return (start >= 2 && text[start - 1] == '.' && digit(start - 2) && digit(start)) ||
         (end + 1 < text.size() && text[end] == '.' && digit(end + 1) && end > 0 && digit(end - 1));
}

namespace {

// Outside the amount rules, spans of different rules are not compared, so an 18-digit number that
// passes two validators gives two overlapping spans.
void run_rules(const rules_internal::RuleScan* scan, std::string_view text, const model::RuleConfig& rules,
               const TextSet& whitelist, std::vector<RedactSpan>* out) {
  if (rules.contact) {
    // Marks where this call's number spans begin, so the erase below leaves earlier entries of out
    // alone. E-mail runs after the erase and is not subject to the decimal test.
    const size_t first_number = out->size();
    run_plain(scan, RuleId::kPhone, text, 1, EntityCategory::kPhone, nullptr, whitelist, out);
    run_plain(scan, RuleId::kIdCard, text, 1, EntityCategory::kIdCard, validate_id_card, whitelist, out);
    run_plain(scan, RuleId::kBankCard, text, 1, EntityCategory::kBankCard, validate_bank_card, whitelist, out);
    run_plain(scan, RuleId::kCreditCode, text, 1, EntityCategory::kCreditCode, validate_credit_code, whitelist, out);
    // Numbers that are part of a decimal number are none of these.
    out->erase(std::remove_if(out->begin() + static_cast<std::ptrdiff_t>(first_number), out->end(),
                              [&](const RedactSpan& s) { return inside_decimal_number(text, s.start, s.end); }),
               out->end());
    run_plain(scan, RuleId::kEmail, text, 0, EntityCategory::kEmail, nullptr, whitelist, out);
  }
  if (rules.amount) {
    AcceptedRanges accepted(text.size());
    const bool keep = rules.keep_amount_unit;
    // With keep set, the span covers the bare number and the symbol or unit stays in the text; the
    // overlap test still uses the whole amount. The two numeral rules use group 1 either way,
    // which leaves a leading 人民币 outside the span.
    run_amount(scan, RuleId::kAmountSymbol, text, 1, keep ? 2 : 1, whitelist, &accepted, out);
    run_amount(scan, RuleId::kAmountCode, text, 1, keep ? 2 : 1, whitelist, &accepted, out);
    run_amount(scan, RuleId::kAmountWord, text, 0, keep ? 1 : 0, whitelist, &accepted, out);
    run_amount(scan, RuleId::kAmountNumerals, text, 0, 1, whitelist, &accepted, out);
    run_amount(scan, RuleId::kAmountRmbNumerals, text, 0, 1, whitelist, &accepted, out);
    run_plain(scan, RuleId::kDocNumber, text, 0, EntityCategory::kDocNo, nullptr, whitelist, out);
  }
  if (rules.tech) {
    run_plain(scan, RuleId::kApiKey, text, 1, EntityCategory::kSecret, nullptr, whitelist, out);
    run_plain(scan, RuleId::kPrivateIpv4, text, 1, EntityCategory::kIp, nullptr, whitelist, out);
    run_plain(scan, RuleId::kInternalHost, text, 1, EntityCategory::kDomain, nullptr, whitelist, out);
  }
}

}  // namespace

std::vector<RedactSpan> find_rule_matches(std::string_view text, const model::RuleConfig& rules,
                                          const TextSet& whitelist) {
  std::vector<RedactSpan> out;
  // With every group off there is nothing to find, so the cost of the scan is avoided.
  if (!rules.contact && !rules.amount && !rules.tech) return out;
  init_rule_regexes();
  const rules_internal::RuleScan scan(text);
  run_rules(scan.valid() ? &scan : nullptr, text, rules, whitelist, &out);
  return out;
}

RuleMatches find_rule_matches_and_secret_hits(std::string_view text, const model::RuleConfig& rules,
                                              const TextSet& whitelist) {
  RuleMatches result;
  init_rule_regexes();
  const rules_internal::RuleScan scan(text);
  if (!scan.valid()) {
    // The rule switches govern the spans alone; secrecy marks are collected even when all three
    // are off.
    if (rules.contact || rules.amount || rules.tech) run_rules(nullptr, text, rules, whitelist, &result.spans);
    result.secret_hits = rules_internal::collect_secret_hits_plain(text);
    return result;
  }
  if (rules.contact || rules.amount || rules.tech) run_rules(&scan, text, rules, whitelist, &result.spans);
  result.secret_hits = rules_internal::secret_hits_from_scan(text, scan);
  return result;
}

namespace rules_internal {

std::vector<RedactSpan> find_rule_matches_plain(std::string_view text, const model::RuleConfig& rules,
                                                const TextSet& whitelist) {
  std::vector<RedactSpan> out;
  run_rules(nullptr, text, rules, whitelist, &out);
  return out;
}

std::vector<std::string> collect_secret_hits_plain(std::string_view text) {
  std::vector<std::string> hits;
  const RE2& re = init_rule_regexes()[RuleId::kSecretMark];
  // The leftmost match wins, so 工作秘密 is reported as one mark: it starts before the 秘密 inside it,
  // and the search resumes after its end.
  for_each_match(re, text, 1, [&](const re2::StringPiece* g) {
    std::string_view t(g[0].data(), g[0].size());
    // A linear search is enough, because the pattern has five alternatives and hits can hold no
    // more than five strings.
    for (const std::string& h : hits) {
      if (h == t) return;
    }
    hits.emplace_back(t);
  });
  return hits;
}

}  // namespace rules_internal

std::vector<std::string> collect_secret_hits(std::string_view text) {
  init_rule_regexes();
  const rules_internal::RuleScan scan(text);
  if (!scan.valid()) return rules_internal::collect_secret_hits_plain(text);
  return rules_internal::secret_hits_from_scan(text, scan);
}

}  // namespace tr::redactor
