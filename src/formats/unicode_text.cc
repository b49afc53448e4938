#include "formats/unicode_text.h"

#include <string>

namespace tr::formats {
namespace {

// Decodes one well-formed sequence at `pos`; returns its length, 0 if malformed.
size_t decode(std::string_view s, size_t pos, char32_t* cp) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  size_t left = s.size() - pos;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  auto cont = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !cont(pos + 1)) return 0;
    *cp = ((c & 0x1Fu) << 6) | (b(pos + 1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(pos + 1) || !cont(pos + 2)) return 0;
    unsigned char c1 = b(pos + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    *cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (b(pos + 2) & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    unsigned char c1 = b(pos + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    *cp = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((b(pos + 2) & 0x3Fu) << 6) |
          (b(pos + 3) & 0x3Fu);
    return 4;
  }
  return 0;
}

}  // namespace

Status check_utf8(std::string_view text) {
  size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= text.size()) {
      bool ascii = true;
      for (size_t k = 0; k < 8; ++k) ascii &= static_cast<unsigned char>(text[i + k]) < 0x80;
      if (!ascii) break;
      i += 8;
    }
    if (i >= text.size()) break;
    size_t n = decode(text, i, &cp);
    if (n == 0) return Error("invalid UTF-8 sequence at byte " + std::to_string(i));
    i += n;
  }
  return Status::Ok();
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

size_t utf8_char_length(std::string_view text, size_t pos) {
  char32_t cp;
  size_t n = decode(text, pos, &cp);
  return n == 0 ? 1 : n;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  char32_t cp = 0;
  while (begin < text.size()) {
    size_t n = decode(text, begin, &cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    size_t n = decode(text, start, &cp);
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

size_t count_non_white_space(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    size_t n = decode(text, i, &cp);
    if (n == 0) {
      ++count;
      ++i;
      continue;
    }
    if (!is_white_space(cp)) ++count;
    i += n;
  }
  return count;
}

}  // namespace tr::formats
