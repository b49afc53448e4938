#include "formats/unicode_text.h"

#include <string>

#include "base/utf8.h"

namespace tr::formats {
namespace {

// Length of the well-formed sequence at `pos`, 0 when the bytes there are malformed.
size_t decode(std::string_view s, size_t pos, char32_t* cp) {
  size_t len;
  *cp = decode_utf8_at(s, pos, &len);
  if (*cp == 0xFFFD && len == 1 && static_cast<unsigned char>(s[pos]) >= 0x80) return 0;
  return len;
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

bool is_white_space(char32_t c) { return is_unicode_white_space(c); }

size_t utf8_char_length(std::string_view text, size_t pos) {
  size_t len;
  decode_utf8_at(text, pos, &len);
  return len;
}

std::string_view trim_white_space(std::string_view text) { return tr::trim_white_space(text); }

size_t count_non_white_space(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    // A malformed byte reads as U+FFFD, which is not white space: it counts.
    if (!is_unicode_white_space(decode_utf8_at(text, i, &len))) ++count;
    i += len;
  }
  return count;
}

}  // namespace tr::formats
