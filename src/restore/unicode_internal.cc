/*
 * Adapts the shared UTF-8 routines to the restore code, adding a backward step that checks itself
 * by decoding forward again.
 */
#include "restore/unicode_internal.h"

#include "base/utf8.h"

namespace tr::restore::unicode_internal {

char32_t decode_utf8(std::string_view s, size_t i, size_t* len) { return decode_utf8_at(s, i, len); }

size_t last_char_start(std::string_view s, size_t end) {
  size_t i = utf8_prev_char_start(s, end);
  size_t len = 0;
  decode_utf8_at(s, i, &len);
  // A decoded length that misses `end` means broken UTF-8, so only the last byte is taken.
  return i + len == end ? i : end - 1;
}

bool is_white_space(char32_t cp) { return is_unicode_white_space(cp); }

}  // namespace tr::restore::unicode_internal
