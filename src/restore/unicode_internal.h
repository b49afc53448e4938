// Small UTF-8 helpers for the restore module.
#pragma once

#include <string_view>

namespace tr::restore::unicode_internal {

// Decodes the character at byte `i` of `s` and stores its byte length in
// `*len` (at least 1). An invalid or truncated sequence decodes as U+FFFD of
// length 1, so callers always advance.
char32_t decode_utf8(std::string_view s, size_t i, size_t* len);

// Byte offset of the character that ends at `end` (the start of the last
// character of s[0, end)). REQUIRES: end > 0.
size_t last_char_start(std::string_view s, size_t end);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);

}  // namespace tr::restore::unicode_internal
