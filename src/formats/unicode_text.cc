/*
 * Adapts the base UTF-8 decoder and White_Space test to the calls the readers share.
 */
#include "formats/unicode_text.h"

#include <string>

#include "base/utf8.h"
#include "base/utf8_validate.h"

namespace tr::formats {
Status check_utf8(std::string_view text) {
  const size_t valid = utf8_valid_length(text);
  // The length of the well-formed prefix is also the offset of the first bad byte: "ab\xFF" gives
  // 2 of 3, so byte 2 is reported; empty text passes.
  if (valid < text.size()) return Error("invalid UTF-8 sequence at byte " + std::to_string(valid));
  return Status::Ok();
}

bool is_white_space(char32_t c) { return is_unicode_white_space(c); }

size_t utf8_char_length(std::string_view text, size_t pos) {
  size_t len;
  decode_utf8_at(text, pos, &len);
  return len;
}

// Without `tr::` the name would find this function itself and recurse endlessly.
std::string_view trim_white_space(std::string_view text) { return tr::trim_white_space(text); }

size_t count_non_white_space(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    // A malformed byte reads as U+FFFD, which is not white space: it counts.
    if (!is_unicode_white_space(decode_utf8_at(text, i, &len))) ++count;
    // Steps by whole characters: "a", U+3000, "b" advances 1, 3, 1 and counts 2.
    i += len;
  }
  return count;
}

}  // namespace tr::formats
