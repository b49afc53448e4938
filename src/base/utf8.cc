/*
 * Converts between UTF-8 bytes and code points, and builds trimming, quoting and validation around
 * that. No state is kept between calls. The trimming and quoting loops rely on decode_utf8_at
 * reporting a length of at least 1, which is what makes them end on malformed input. Validation
 * walks the bytes itself, because a decoded U+FFFD could be a bad sequence or a real U+FFFD in the
 * text.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/utf8_validate.h"

#include <simdjson.h>

namespace tr {

bool is_unicode_white_space(char32_t cp) {
  // U+200B, just past the 2000-200A range tested at the end, does not count as white space.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

char32_t decode_utf8_at(std::string_view s, size_t i, size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t avail = s.size() - i;
  const unsigned char b0 = p[0];
  *len = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  char32_t cp, min;
  // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so
  // neither is accepted as a lead. `min` catches the remaining overlongs: E0 80 80 decodes to 0,
  // below 0x800.
  if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0xFFFD;
  // `*len` is still 1 on each refusal, so the caller looks at the next byte afresh: a text ending
  // in E4 B8 reads as two U+FFFD.
  if (avail < n) return 0xFFFD;
  for (size_t k = 1; k < n; ++k) {
    if (!is_utf8_continuation(p[k])) return 0xFFFD;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *len = n;
  return cp;
}

void append_utf8(std::string* out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+4E2D becomes E4 B8 AD: the top 4 bits, then 6, then 6.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t utf8_prev_char_start(std::string_view s, size_t end) {
  // An `end` of 0 would wrap around here. In a run of four or more continuation bytes the result
  // is itself a continuation byte, so callers must check the decoded length.
  size_t i = end - 1;
  for (int k = 0; k < 3 && i > 0 && is_utf8_continuation(static_cast<unsigned char>(s[i])); ++k) --i;
  return i;
}

bool is_valid_utf8(std::string_view s) { return utf8_valid_length(s) == s.size(); }

std::string_view trim_white_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    char32_t cp = decode_utf8_at(s, b, &len);
    if (!is_unicode_white_space(cp)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = utf8_prev_char_start(s, e);
    size_t len;
    char32_t cp = decode_utf8_at(s, start, &len);
    // The length test keeps malformed tails: for a space followed by a stray 80, `start` is the
    // space but its length of 1 does not reach `e`, so nothing is cut.
    if (start + len != e || !is_unicode_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string quoted_prefix(std::string_view s, size_t max_chars) {
  size_t end = 0;
  for (size_t n = 0; n < max_chars && end < s.size(); ++n) {
    size_t len;
    decode_utf8_at(s, end, &len);
    end += len;
  }
  // A text of exactly `max_chars` characters ends here too and gets no ellipsis.
  if (end >= s.size()) return std::string(s);
  std::string out(s.substr(0, end));
  out += "…";
  return out;
}

namespace {

// Below this, the byte loop below is as quick as a call into the library.
constexpr size_t kVectorCheckMin = 64;

}  // namespace

size_t utf8_valid_length(std::string_view s) {
  // Long texts are nearly always well-formed: simdjson's vector check says so
  // many bytes a cycle; only a text it rejects is walked again below to find
  // the offset of the first bad sequence.
  if (s.size() >= kVectorCheckMin && simdjson::validate_utf8(s.data(), s.size())) return s.size();
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin;
  const auto* end = p + s.size();
  while (p < end) {
    // The mask tests the top bit of eight bytes at once; memcpy allows `p` to be unaligned.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    // The loop above can stop exactly at the end, as with 16 ASCII bytes, and `*p` would then read
    // past the text.
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // Three-byte sequences (most CJK text) are checked without decoding:
    // E0 must not be followed by 80-9F (overlong), ED not by A0-BF
    // (surrogates). Anything else takes the general path below.
    if (c >= 0xE0 && c <= 0xEF && end - p >= 3) {
      const unsigned char c1 = p[1];
      if ((c1 & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (c != 0xE0 || c1 >= 0xA0) && (c != 0xED || c1 < 0xA0)) {
        p += 3;
        continue;
      }
    }
    // Here `n` counts only the continuation bytes, unlike in decode_utf8_at, hence the `<= n` and
    // `n + 1` below.
    size_t n;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return static_cast<size_t>(p - begin);
    }
    if (static_cast<size_t>(end - p) <= n) return static_cast<size_t>(p - begin);
    for (size_t k = 1; k <= n; ++k) {
      if (!is_utf8_continuation(p[k])) return static_cast<size_t>(p - begin);
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Two-byte forms need no range check: the lowest lead, C2, already gives at least 0x80.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return static_cast<size_t>(p - begin);
    }
    p += n + 1;
  }
  return s.size();
}

}  // namespace tr
