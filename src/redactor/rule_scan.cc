#include "redactor/rule_scan.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <memory>
#include <initializer_list>
#include <optional>

#include "base/utf8.h"
#include "redactor/rules_internal.h"

namespace tr::redactor::rules_internal {

namespace {

enum Kind : uint8_t {
  kNd = 1,
  kCurrency = 2,
  kBracket = 4,
  kYuan = 8,
  kRen = 16,
  kSecret = 32,
};

bool icu_is_nd(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

char32_t cp_of(std::string_view utf8) {
  size_t len;
  return decode_utf8_at(utf8, 0, &len);
}

// Kind of every BMP code point at or above U+0080. ICU's decimal digits are a
// superset of the matching engine's (ICU follows a newer Unicode); a test
// checks this, since a digit missing here would hide a match.
const std::array<uint8_t, 0x10000>& kinds() {
  static const auto* table = [] {
    auto* k = new std::array<uint8_t, 0x10000>();
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
      if (icu_is_nd(cp)) (*k)[cp] |= kNd;
    }
    for (std::string_view c : {"¥", "￥", "€", "£"}) (*k)[cp_of(c)] |= kCurrency;
    for (std::string_view c : {"〔", "【", "（", "﹝"}) (*k)[cp_of(c)] |= kBracket;
    for (std::string_view c : {"元", "圆"}) (*k)[cp_of(c)] |= kYuan;
    (*k)[cp_of("人")] |= kRen;
    for (std::string_view c : {"绝", "机", "秘", "内", "工"}) (*k)[cp_of(c)] |= kSecret;
    return k;
  }();
  return *table;
}

// A bit per BMP code point whose kind is not 0: 8 KiB that stay in the
// first-level cache, where the kind table itself does not.
const std::array<uint64_t, 0x10000 / 64>& kind_bits() {
  static const auto* bits = [] {
    auto* b = new std::array<uint64_t, 0x10000 / 64>();
    const auto& k = kinds();
    for (size_t cp = 0; cp < 0x10000; ++cp) {
      if (k[cp] != 0) (*b)[cp >> 6] |= uint64_t{1} << (cp & 63);
    }
    return b;
  }();
  return *bits;
}

inline bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool is_upper(unsigned char b) { return b >= 'A' && b <= 'Z'; }
inline bool is_alpha(unsigned char b) { return is_upper(b) || (b >= 'a' && b <= 'z'); }
inline bool is_alnum(unsigned char b) { return is_digit(b) || is_alpha(b); }

// Three bytes as one integer (0 for a view of another length): comparing
// these instead of the views spares a library call per numeral tried.
constexpr uint32_t key3(std::string_view three) {
  if (three.size() != 3) return 0;
  return static_cast<uint32_t>(static_cast<unsigned char>(three[0])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(three[1])) << 8 | static_cast<unsigned char>(three[2]);
}

constexpr uint32_t kNumerals[] = {key3("壹"), key3("贰"), key3("叁"), key3("肆"), key3("伍"),
                                  key3("陆"), key3("柒"), key3("捌"), key3("玖"), key3("零"),
                                  key3("拾"), key3("佰"), key3("仟"), key3("万"), key3("亿")};  // first nine: 壹-玖

// 0: not a numeral; 1: 零 拾 佰 仟 万 亿; 2: 壹 to 玖.
int numeral_kind(std::string_view three) {
  const uint32_t k = key3(three);
  for (size_t i = 0; i < std::size(kNumerals); ++i) {
    if (k == kNumerals[i]) return i < 9 ? 2 : 1;
  }
  return 0;
}

// The credit-code alphabet: digits and upper-case letters without I O S V Z.
inline bool is_code_char(unsigned char b) {
  return is_digit(b) || (is_upper(b) && b != 'I' && b != 'O' && b != 'S' && b != 'V' && b != 'Z');
}

// Rule 8 from the first digit p of an ASCII digit run ending at j, when
// the number is ASCII and followed by a non-digit: greedy \d+, (,\d{3})*,
// (\.\d+)? cannot be improved by backtracking there, since every shorter
// choice leaves a digit, comma or dot where blanks, 万 / 亿 or a currency
// word must follow. Nothing when the number touches a non-ASCII character
// (a possible digit) or no currency word follows.
std::optional<Candidate> known_amount_word(std::string_view text, size_t p, size_t j) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t q = j;
  while (q + 3 < n && t[q] == ',' && is_digit(t[q + 1]) && is_digit(t[q + 2]) && is_digit(t[q + 3]) &&
         !(q + 4 < n && is_digit(t[q + 4]))) {
    q += 4;
  }
  if (q + 1 < n && t[q] == '.' && is_digit(t[q + 1])) {
    q += 1;
    while (q < n && is_digit(t[q])) ++q;
  }
  const size_t number_end = q;
  if (q < n) {
    if (t[q] == ',' || t[q] == '.' || is_digit(t[q])) return std::nullopt;
    if (t[q] >= 0x80) {
      size_t len;
      const char32_t c = decode_utf8_at(text, q, &len);
      if (c < 0x10000 ? (kinds()[c] & kNd) != 0 : icu_is_nd(c)) return std::nullopt;
    }
  }
  static constexpr std::string_view kWords[] = {"元", "人民币", "美元", "美金", "欧元", "港元", "港币", "英镑", "日元"};
  while (q < n && (t[q] == ' ' || t[q] == '\t')) ++q;
  if (text.substr(q, 3) == "万" || text.substr(q, 3) == "亿") {
    const size_t after = q + 3;
    for (std::string_view w : kWords) {
      if (text.substr(after, w.size()) == w) return Candidate{p, j, true, after + w.size(), p, number_end};
    }
  }
  for (std::string_view w : kWords) {
    if (text.substr(q, w.size()) == w) return Candidate{p, j, true, q + w.size(), p, number_end};
  }
  return std::nullopt;
}

// Byte length of a non-ASCII decimal digit at q, else 0 (ASCII bytes give 0).
size_t non_ascii_digit_len(std::string_view text, size_t q) {
  if (q >= text.size() || static_cast<unsigned char>(text[q]) < 0x80) return 0;
  size_t len;
  const char32_t c = decode_utf8_at(text, q, &len);
  return (c < 0x10000 ? (kinds()[c] & kNd) != 0 : icu_is_nd(c)) ? len : 0;
}

size_t ascii_digits_end(std::string_view text, size_t q) {
  while (q < text.size() && is_digit(static_cast<unsigned char>(text[q]))) ++q;
  return q;
}

bool at_any(std::string_view text, size_t q, std::initializer_list<std::string_view> words, size_t* len) {
  for (std::string_view w : words) {
    if (text.substr(q, w.size()) == w) {
      *len = w.size();
      return true;
    }
  }
  return false;
}

// Rule 6 from the symbol at p (number search from `after`), when the number
// is plain ASCII: \d+ (,\d{3})* (\.\d+)? taken greedily, then the optional unit,
// cannot change by backtracking since everything after the number is
// optional. Nothing when a non-ASCII digit could extend a part of the number.
std::optional<Candidate> known_amount_after_symbol(std::string_view text, size_t p, size_t after) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t q = after;
  while (q < n && (t[q] == ' ' || t[q] == '\t')) ++q;
  if (q >= n || !is_digit(t[q])) return std::nullopt;
  const size_t number_start = q;
  q = ascii_digits_end(text, q);
  if (non_ascii_digit_len(text, q) != 0) return std::nullopt;
  while (q < n && t[q] == ',') {
    bool three = true;
    for (size_t k = 1; k <= 3; ++k) {
      if (q + k >= n || !is_digit(t[q + k])) {
        if (non_ascii_digit_len(text, q + k) != 0) return std::nullopt;
        three = false;
        break;
      }
    }
    if (!three) break;
    q += 4;
  }
  if (q < n && t[q] == '.') {
    if (q + 1 < n && is_digit(t[q + 1])) {
      q = ascii_digits_end(text, q + 1);
      if (non_ascii_digit_len(text, q) != 0) return std::nullopt;
    } else if (non_ascii_digit_len(text, q + 1) != 0) {
      return std::nullopt;
    }
  }
  const size_t number_end = q;
  size_t end = number_end;
  size_t u = q;
  while (u < n && (t[u] == ' ' || t[u] == '\t')) ++u;
  const std::initializer_list<std::string_view> kWords = {"元", "人民币", "美元", "美金", "欧元",
                                                                     "港元", "港币", "英镑", "日元"};
  size_t len = 0, wlen = 0;
  if (at_any(text, u, {"万", "亿", "千", "百"}, &len) && at_any(text, u + len, kWords, &wlen)) {
    end = u + len + wlen;
  } else if (at_any(text, u, kWords, &wlen)) {
    end = u + wlen;
  } else if (at_any(text, u, {"万", "亿"}, &len)) {
    end = u + len;
  }
  return Candidate{p, p + 1, true, end, p, end, number_start, number_end};
}

// Rule 11 from its bracket at b: the end of the match when the year is two
// ASCII digits after 19 / 20, the closing bracket matches, and the number is
// one to six ASCII digits (every step then has one way to go). Nothing when
// the engine must decide.
std::optional<size_t> known_doc_number_end(std::string_view text, size_t b) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"〔", "〕"}, {"[", "]"}, {"【", "】"}, {"（", "）"}, {"(", ")"}, {"﹝", "﹞"}};
  std::string_view close;
  size_t q = b;
  for (const auto& [o, c] : kPairs) {
    if (text.substr(b, o.size()) == o) {
      close = c;
      q = b + o.size();
      break;
    }
  }
  if (close.empty()) return std::nullopt;
  q += 2;  // 19 or 20, checked by the caller
  if (!(q + 1 < n && is_digit(t[q]) && is_digit(t[q + 1]))) return std::nullopt;
  q += 2;
  if (text.substr(q, close.size()) != close) return std::nullopt;
  q += close.size();
  auto blanks = [&] {
    while (q < n) {
      if (t[q] == ' ' || t[q] == '\t') {
        ++q;
      } else if (text.substr(q, 3) == "\u3000") {
        q += 3;
      } else {
        break;
      }
    }
  };
  blanks();
  if (text.substr(q, 3) == "第") {
    q += 3;
    blanks();
  }
  const size_t digits_start = q;
  q = ascii_digits_end(text, q);
  if (q == digits_start || q - digits_start > 6 || non_ascii_digit_len(text, q) != 0) return std::nullopt;
  blanks();
  if (text.substr(q, 3) != "号") return std::nullopt;
  return q + 3;
}

// Rule 13 from the core start p: the core end when the address is four runs
// of ASCII digits, each followed by exactly one dot but the last, in a form
// the pattern allows, and no digit or dot follows (the greedy \d{1,3} then
// never backtracks). Nothing when the engine must decide.
std::optional<size_t> known_ipv4_end(std::string_view text, size_t p) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  auto octet = [&](size_t q, size_t* e) {
    *e = ascii_digits_end(text, q);
    return *e > q && *e - q <= 3;
  };
  size_t q, e;
  if (text.substr(p, 3) == "10.") {
    if (!octet(p + 3, &e) || !(e < n && t[e] == '.')) return std::nullopt;
    q = e + 1;
  } else if (text.substr(p, 4) == "172.") {
    e = ascii_digits_end(text, p + 4);
    if (e != p + 6 || !(e < n && t[e] == '.')) return std::nullopt;
    const int v = (t[p + 4] - '0') * 10 + (t[p + 5] - '0');
    if (v < 16 || v > 31) return std::nullopt;
    q = e + 1;
  } else if (text.substr(p, 8) == "192.168.") {
    q = p + 8;
  } else {
    return std::nullopt;
  }
  if (!octet(q, &e) || !(e < n && t[e] == '.')) return std::nullopt;
  if (!octet(e + 1, &e)) return std::nullopt;
  if (e < n && (t[e] == '.' || non_ascii_digit_len(text, e) != 0)) return std::nullopt;
  return e;
}

// The characters of rule 9's tail class [零壹贰叁肆伍陆柒捌玖角分].
bool numeral_tail_char(std::string_view three) {
  static constexpr uint32_t kTail[] = {key3("零"), key3("壹"), key3("贰"), key3("叁"), key3("肆"), key3("伍"),
                                       key3("陆"), key3("柒"), key3("捌"), key3("玖"), key3("角"), key3("分")};
  const uint32_t k = key3(three);
  return std::find(std::begin(kTail), std::end(kTail), k) != std::end(kTail);
}

void merge_sorted(std::vector<Candidate>* a, std::vector<Candidate>&& b) {
  std::vector<Candidate> out;
  out.reserve(a->size() + b.size());
  std::merge(a->begin(), a->end(), b.begin(), b.end(), std::back_inserter(out),
             [](const Candidate& x, const Candidate& y) { return x.start < y.start; });
  *a = std::move(out);
}

}  // namespace

RuleScan::RuleScan(std::string_view text) : text_(text) {
  const auto& kind = kinds();
  const auto& any_kind = kind_bits();
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = t[i];
    if (b < 0x80) {
      size_t j = i;
      // The byte before a run is non-ASCII (or there is none): no digit,
      // letter or code character.
      unsigned char prev = 0x80;
      for (; j < n && t[j] < 0x80; ++j) {
        const unsigned char c = t[j];
        if (is_digit(c)) {
          if (!is_digit(prev)) digit_starts_.push_back(j);
        } else if (is_alpha(c)) {
          if (!is_alpha(prev)) alpha_starts_.push_back(j);
        } else if (c == '@') {
          at_signs_.push_back(j);
        } else if (c == '$') {
          dollars_.push_back(j);
        } else if (c == '[' || c == '(') {
          open_brackets_.push_back(j);
        } else if (c == '.' && !has_host_suffix_) {
          // ".corp", ".local" or ".internal" anywhere in the text.
          const std::string_view rest = text.substr(j);
          has_host_suffix_ = rest.starts_with(".corp") || rest.starts_with(".local") || rest.starts_with(".internal");
        }
        if (is_code_char(c) && !is_digit(prev) && !is_upper(prev)) code_starts_.push_back(j);
        prev = c;
      }
      ascii_runs_.emplace_back(i, j);
      i = j;
      continue;
    }
    char32_t cp;
    size_t len;
    if (b >= 0xE0 && b < 0xF0 && i + 2 < n && is_utf8_continuation(t[i + 1]) && is_utf8_continuation(t[i + 2])) {
      cp = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(t[i + 1] & 0x3F) << 6) |
           (t[i + 2] & 0x3F);
      len = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) valid_ = false;
    } else {
      cp = decode_utf8_at(text, i, &len);
      if (cp == 0xFFFD && len == 1) valid_ = false;
    }
    const uint8_t k = cp < 0x10000 ? (((any_kind[cp >> 6] >> (cp & 63)) & 1) != 0 ? kind[cp] : 0)
                                   : (icu_is_nd(cp) ? kNd : 0);
    if (k != 0) {
      if (k & kNd) nd_.push_back(i);
      if (k & kCurrency) currency_.push_back(i);
      if (k & kBracket) brackets_.push_back(i);
      if (k & kYuan) yuan_.push_back(i);
      if (k & kRen) ren_.push_back(i);
      if (k & kSecret) secret_.push_back(i);
    }
    i += len;
  }
}

std::vector<Candidate> RuleScan::candidates(RuleId id) const {
  const std::string_view text = text_;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::vector<Candidate> out;
  auto for_each = [](const std::vector<size_t>& list, auto&& fn) {
    for (size_t p : list) fn(p);
  };
  auto ascii_positions = [this](auto&& fn) {
    for (const auto& [a, b] : ascii_runs_) {
      for (size_t p = a; p < b; ++p) fn(p);
    }
  };
  // A rule that starts with a one-character boundary group: the match starts
  // at the character before the core, or at 0 (the ^ branch) when the core does.
  auto boundary = [&](size_t core) {
    size_t s = core == 0 ? 0 : utf8_prev_char_start(text, core);
    out.push_back(Candidate{s, s + 1});
  };
  // A boundary rule whose core [core, core_end) is proved: the match runs
  // from the boundary character (or 0) through the character after the core
  // (the trailing boundary group prefers a character to the end of text).
  auto known_boundary = [&](size_t core, size_t core_end) {
    size_t s = core == 0 ? 0 : utf8_prev_char_start(text, core);
    size_t e = core_end;
    if (e < n) {
      size_t len;
      decode_utf8_at(text, e, &len);
      e += len;
    }
    out.push_back(Candidate{s, s + 1, true, e, core, core_end});
  };
  auto all_ascii = [&](size_t from, size_t to) {
    return to <= n && std::all_of(t + from, t + to, [](unsigned char c) { return c < 0x80; });
  };
  auto at = [&](size_t p, std::string_view lit) { return text.substr(p, lit.size()) == lit; };
  // Byte length of the character at q when it is a decimal digit (ASCII, or
  // a non-ASCII digit by the index's table), else 0.
  auto digit_len = [&](size_t q) -> size_t {
    if (q >= n) return 0;
    if (t[q] < 0x80) return is_digit(t[q]) ? 1 : 0;
    size_t len;
    const char32_t c = decode_utf8_at(text, q, &len);
    const bool nd = c < 0x10000 ? (kinds()[c] & kNd) != 0 : icu_is_nd(c);
    return nd ? len : 0;
  };
  // Advances q over `count` digits; false when a character is not one.
  auto digits = [&](size_t* q, int count) {
    for (int k = 0; k < count; ++k) {
      size_t len = digit_len(*q);
      if (len == 0) return false;
      *q += len;
    }
    return true;
  };
  auto ascii_at = [&](size_t q, unsigned char c) { return q < n && t[q] == c; };
  // After the currency symbol or code: blanks and tabs, then a digit (any
  // non-ASCII character might be one; the engine decides).
  auto digit_follows = [&](size_t q) {
    while (q < n && (t[q] == ' ' || t[q] == '\t')) ++q;
    return q < n && (is_digit(t[q]) || t[q] >= 0x80);
  };

  switch (id) {
    case RuleId::kPhone:
      // Core 1[3-9] and nine digits, then a non-digit or the end.
      for_each(digit_starts_, [&](size_t p) {
        if (t[p] != '1' || p + 1 >= n || t[p + 1] < '3' || t[p + 1] > '9') return;
        if (p > 0 && is_digit(t[p - 1])) return;
        size_t q = p + 2;
        int count = 0;
        while (count < 9 && q < n && is_digit(t[q])) ++q, ++count;
        if (count == 9) {
          if (q >= n || !is_digit(t[q])) known_boundary(p, q);
        } else if (q < n && t[q] >= 0x80 && digit_len(q) != 0) {
          boundary(p);  // a non-ASCII digit follows
        }
      });
      break;

    case RuleId::kIdCard:
      // The core character by character: [1-9] \d{5} (19|20) \d{2} month day
      // \d{3} [\dXx], then no ASCII letter or digit.
      for_each(digit_starts_, [&](size_t p) {
        if (t[p] < '1' || t[p] > '9' || (p > 0 && is_alnum(t[p - 1]))) return;
        size_t q = p + 1;
        if (!digits(&q, 5)) return;
        if (!((ascii_at(q, '1') && ascii_at(q + 1, '9')) || (ascii_at(q, '2') && ascii_at(q + 1, '0')))) return;
        q += 2;
        if (!digits(&q, 2)) return;
        if (ascii_at(q, '0')) {
          if (!(q + 1 < n && t[q + 1] >= '1' && t[q + 1] <= '9')) return;
        } else if (ascii_at(q, '1')) {
          if (!(q + 1 < n && t[q + 1] >= '0' && t[q + 1] <= '2')) return;
        } else {
          return;
        }
        q += 2;
        if (ascii_at(q, '0')) {
          if (!(q + 1 < n && t[q + 1] >= '1' && t[q + 1] <= '9')) return;
          q += 2;
        } else if (ascii_at(q, '1') || ascii_at(q, '2')) {
          ++q;
          if (!digits(&q, 1)) return;
        } else if (ascii_at(q, '3')) {
          if (!(q + 1 < n && (t[q + 1] == '0' || t[q + 1] == '1'))) return;
          q += 2;
        } else {
          return;
        }
        if (!digits(&q, 3)) return;
        if (ascii_at(q, 'X') || ascii_at(q, 'x')) {
          ++q;
        } else if (!digits(&q, 1)) {
          return;
        }
        if (q < n && is_alnum(t[q])) return;
        if (q == p + 18 && all_ascii(p, q)) {
          known_boundary(p, q);
        } else {
          boundary(p);
        }
      });
      break;

    case RuleId::kBankCard: {
      // Sixteen or more digits from the core start (the engine picks 16 to 19
      // and checks the boundary).
      auto enough_digits = [&](size_t p) {
        size_t q = p;
        return digits(&q, 16);
      };
      for_each(digit_starts_, [&](size_t p) {
        size_t j = p;
        while (j < n && is_digit(t[j])) ++j;
        // 16 to 19 ASCII digits and then no digit of any kind: the core is the run.
        if (j - p >= 16 && j - p <= 19 && digit_len(j) == 0) {
          known_boundary(p, j);
        } else if (enough_digits(p)) {
          boundary(p);
        }
      });
      std::vector<Candidate> ascii = std::move(out);
      out.clear();
      for (size_t p : nd_) {
        if ((p == 0 || !is_digit(t[p - 1])) && enough_digits(p)) boundary(p);
      }
      merge_sorted(&out, std::move(ascii));
      break;
    }

    case RuleId::kCreditCode:
      // Two code characters, six digits, ten code characters, then no ASCII
      // digit or upper-case letter.
      for_each(code_starts_, [&](size_t p) {
        if (!is_code_char(t[p]) || (p > 0 && (is_digit(t[p - 1]) || is_upper(t[p - 1])))) return;
        if (p + 1 >= n || !is_code_char(t[p + 1])) return;
        size_t q = p + 2;
        if (!digits(&q, 6)) return;
        for (int k = 0; k < 10; ++k, ++q) {
          if (q >= n || !is_code_char(t[q])) return;
        }
        if (q < n && (is_digit(t[q]) || is_upper(t[q]))) return;
        if (q == p + 18) {
          known_boundary(p, q);
        } else {
          boundary(p);
        }
      });
      break;

    case RuleId::kEmail: {
      // Every match holds one '@' right after its local part; all starts in
      // that run share the rest of the match, so the run is one range.
      auto local = [](unsigned char c) {
        return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
      };
      for_each(at_signs_, [&](size_t a) {
        size_t r = a;
        while (r > 0 && local(t[r - 1])) --r;
        if (r == a || a + 1 >= n) return;
        const unsigned char d = t[a + 1];
        if (!(is_alnum(d) || d == '.' || d == '-')) return;
        // The domain is the run of [0-9A-Za-z.-] after the '@'. Its greedy
        // part gives back characters up to the last dot (with one domain
        // character before it) that two letters follow; the letters after
        // that dot end the match. No such dot: no start in the run matches.
        size_t e = a + 1;
        while (e < n && (is_alnum(t[e]) || t[e] == '.' || t[e] == '-')) ++e;
        for (size_t k = e; k-- > a + 2;) {
          if (t[k] == '.' && k + 2 < e && is_alpha(t[k + 1]) && is_alpha(t[k + 2])) {
            size_t end = k + 1;
            while (end < e && is_alpha(t[end])) ++end;
            out.push_back(Candidate{r, a, true, end, r, end});
            return;
          }
        }
      });
      break;
    }

    case RuleId::kAmountSymbol: {
      auto symbol = [&](size_t p, size_t len) {
        if (!digit_follows(p + len)) return;
        if (std::optional<Candidate> known = known_amount_after_symbol(text, p, p + len)) {
          out.push_back(*known);
        } else {
          out.push_back(Candidate{p, p + 1});
        }
      };
      for_each(dollars_, [&](size_t p) { symbol(p, 1); });
      std::vector<Candidate> ascii = std::move(out);
      out.clear();
      for (size_t p : currency_) {
        size_t len;
        decode_utf8_at(text, p, &len);
        symbol(p, len);
      }
      merge_sorted(&out, std::move(ascii));
      break;
    }

    case RuleId::kAmountCode:
      for_each(alpha_starts_, [&](size_t p) {
        if (!is_upper(t[p])) return;
        static constexpr std::string_view kCodes[] = {"RMB", "CNY", "USD", "EUR", "HKD", "GBP", "JPY"};
        for (std::string_view code : kCodes) {
          if (at(p, code)) {
            if (digit_follows(p + 3)) boundary(p);
            return;
          }
        }
      });
      break;

    case RuleId::kAmountWord: {
      // A run of digits is one range: a match from inside the run is also a
      // match from its first digit (\d+ takes the digits before).
      for_each(digit_starts_, [&](size_t p) {
        size_t j = p;
        while (j < n && is_digit(t[j])) ++j;
        if (std::optional<Candidate> known = known_amount_word(text, p, j)) {
          out.push_back(*known);
          return;
        }
        size_t q = j;
        while (q < n && (is_digit(t[q]) || t[q] == ',' || t[q] == '.')) ++q;
        while (q < n && (t[q] == ' ' || t[q] == '\t')) ++q;
        if (q >= n || t[q] < 0x80) return;
        size_t len;
        const char32_t c = decode_utf8_at(text, q, &len);
        static const char32_t kStarters[] = {cp_of("万"), cp_of("亿"), cp_of("元"), cp_of("人"), cp_of("美"),
                                             cp_of("欧"), cp_of("港"), cp_of("英"), cp_of("日")};
        const bool starter = std::find(std::begin(kStarters), std::end(kStarters), c) != std::end(kStarters);
        if (starter || (c < 0x10000 ? (kinds()[c] & kNd) != 0 : icu_is_nd(c))) out.push_back(Candidate{p, j});
      });
      std::vector<Candidate> ascii = std::move(out);
      out.clear();
      for (size_t p : nd_) {
        size_t len;
        decode_utf8_at(text, p, &len);
        out.push_back(Candidate{p, p + len});
      }
      merge_sorted(&out, std::move(ascii));
      break;
    }

    case RuleId::kAmountNumerals:
      // Every match ends its numeral run with 元 or 圆: the run before each of
      // them (it must hold one of 壹 to 玖) is one range, preceded by a
      // candidate at 人 when 人民币 and blanks lead into it.
      for (size_t y : yuan_) {
        size_t r = y;
        bool has_digit = false;
        while (r >= 3) {
          int k = numeral_kind(text.substr(r - 3, 3));
          if (k == 0) break;
          has_digit = has_digit || k == 2;
          r -= 3;
        }
        if (!has_digit) continue;
        size_t q = r;
        while (q > 0 && (t[q - 1] == ' ' || t[q - 1] == '\t')) --q;
        // From r the numerals run to the 元 / 圆 at y; the greedy tail takes
        // [零壹...玖角分]* and then 整 or 正. From the 人民币 before the blanks
        // the optional prefix takes it and the blanks, and the rest is the same.
        size_t e = y + 3;
        while (e + 3 <= n && numeral_tail_char(text.substr(e, 3))) e += 3;
        if (at(e, "整") || at(e, "正")) e += 3;
        if (q >= 9 && text.substr(q - 9, 9) == "人民币") out.push_back(Candidate{q - 9, q - 8, true, e, r, e});
        out.push_back(Candidate{r, y, true, e, r, e});
      }
      break;

    case RuleId::kAmountRmbNumerals:
      for (size_t p : ren_) {
        if (!at(p, "人民币")) continue;
        size_t q = p + 9;
        while (q < n && (t[q] == ' ' || t[q] == '\t')) ++q;
        // Greedy {2,} takes the whole run of numerals, then 整 or 正 if there.
        size_t e = q;
        while (e + 3 <= n && numeral_kind(text.substr(e, 3)) != 0) e += 3;
        if (e - q < 6) continue;  // fewer than two numerals: no match
        if (at(e, "整") || at(e, "正")) e += 3;
        out.push_back(Candidate{p, p + 1, true, e, q, e});
      }
      break;

    case RuleId::kDocNumber: {
      // The match ends its run of up to ten CJK characters (then blanks) at a
      // bracket followed by 19 or 20; the starts that reach that bracket form
      // one range, and what follows the bracket decides for all of them.
      std::vector<size_t> merged;
      std::merge(open_brackets_.begin(), open_brackets_.end(), brackets_.begin(), brackets_.end(),
                 std::back_inserter(merged));
      for (size_t b : merged) {
        const size_t after = b + (t[b] < 0x80 ? 1 : 3);
        if (!(at(after, "19") || at(after, "20"))) continue;
        size_t q = b;
        while (q > 0) {
          if (t[q - 1] == ' ' || t[q - 1] == '\t') {
            --q;
          } else if (q >= 3 && text.substr(q - 3, 3) == "\u3000") {
            q -= 3;
          } else {
            break;
          }
        }
        size_t r = q;
        for (int count = 0; count < 10 && r >= 3; ++count) {
          size_t len;
          char32_t c = decode_utf8_at(text, r - 3, &len);
          if (len != 3 || c < 0x4E00 || c > 0x9FA5) break;
          r -= 3;
        }
        if (r >= q) continue;
        if (std::optional<size_t> end = known_doc_number_end(text, b)) {
          out.push_back(Candidate{r, q, true, *end, r, *end});
        } else {
          out.push_back(Candidate{r, q});
        }
      }
      break;
    }

    case RuleId::kApiKey:
      for_each(alpha_starts_, [&](size_t p) {
        if ((t[p] != 's' && t[p] != 'A' && t[p] != 'g') ||
            (p > 0 && (is_alnum(t[p - 1]) || t[p - 1] == '_' || t[p - 1] == '-'))) {
          return;
        }
        if (at(p, "sk-") || at(p, "AKIA") || at(p, "ghp_")) boundary(p);
      });
      break;

    case RuleId::kPrivateIpv4:
      for_each(digit_starts_, [&](size_t p) {
        if (t[p] != '1' || (p > 0 && (is_digit(t[p - 1]) || t[p - 1] == '.'))) return;
        if (!(at(p, "10.") || at(p, "172.") || at(p, "192.168"))) return;
        if (std::optional<size_t> end = known_ipv4_end(text, p)) {
          known_boundary(p, *end);
        } else {
          boundary(p);
        }
      });
      break;

    case RuleId::kInternalHost: {
      // The core runs from just after the boundary character to the next
      // character outside [0-9A-Za-z.-], so it is that whole run.
      auto host = [](unsigned char c) { return is_alnum(c) || c == '.' || c == '-'; };
      if (!has_host_suffix_) break;
      ascii_positions([&](size_t p) {
        if (!(is_alnum(t[p]) || t[p] == '-') || (p > 0 && host(t[p - 1]))) return;
        size_t j = p;
        size_t dots = 0;
        while (j < n && host(t[j])) dots += t[j++] == '.';
        std::string_view run = text.substr(p, j - p);
        if (dots >= 2 && (run.ends_with(".corp") || run.ends_with(".local") || run.ends_with(".internal"))) {
          boundary(p);
        }
      });
      break;
    }

    case RuleId::kSecretMark:
      break;
  }
  return out;
}

void for_each_candidate_match(RuleId id, std::string_view text, const RuleScan& scan, int ngroups,
                              const std::function<void(const re2::StringPiece*)>& fn) {
  const RE2& re = init_rule_regexes()[id];
  re2::StringPiece groups[kMaxGroups];
  const re2::StringPiece whole(text.data(), text.size());
  const bool boundary_groups = has_boundary_groups(id);
  // The core decides where the next search starts.
  const int asked = boundary_groups ? std::max(ngroups, 2) : ngroups;
  size_t from = 0;
  for (const Candidate& c : scan.candidates(id)) {
    const size_t p = std::max(c.start, from);
    if (p >= c.run_end) continue;
    if (c.known && p == c.start) {
      groups[0] = re2::StringPiece(text.data() + c.start, c.whole_end - c.start);
      groups[1] = re2::StringPiece(text.data() + c.group_start, c.group_end - c.group_start);
      groups[2] = re2::StringPiece(text.data() + c.group2_start, c.group2_end - c.group2_start);
    } else if (!re.Match(whole, p, text.size(), RE2::ANCHOR_START, groups, asked)) {
      continue;
    }
    fn(groups);
    from = next_search_start(text, groups, boundary_groups, p);
  }
}

std::vector<std::string> secret_hits_from_scan(std::string_view text, const RuleScan& scan) {
  static constexpr std::string_view kMarks[] = {"绝密", "机密", "秘密", "内部资料", "工作秘密"};
  std::vector<std::string> hits;
  size_t from = 0;
  for (size_t p : scan.secret_starts()) {
    if (p < from) continue;
    for (std::string_view mark : kMarks) {
      if (text.substr(p, mark.size()) != mark) continue;
      if (std::find(hits.begin(), hits.end(), mark) == hits.end()) hits.emplace_back(mark);
      from = p + mark.size();
      break;
    }
  }
  return hits;
}

}  // namespace tr::redactor::rules_internal
