// UTF-8 and Unicode helpers shared by the text-processing modules.
//
// Offsets are byte offsets into UTF-8 text. Decoding never fails: an invalid
// or truncated sequence reads as U+FFFD of length 1, so callers always advance.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tr {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t cp);

// Decodes the character starting at byte `i` of `s` (REQUIRES: i < s.size())
// and stores its byte length in `*len`.
char32_t decode_utf8_at(std::string_view s, size_t i, size_t* len);

// Appends the UTF-8 form of `cp` (a surrogate or out-of-range value appends U+FFFD).
void append_utf8(std::string* out, char32_t cp);

// Start of the character that ends at byte `end` (REQUIRES: 0 < end <= s.size()).
// Steps back over at most three continuation bytes.
size_t utf8_prev_char_start(std::string_view s, size_t end);

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` without White_Space characters at either end; the middle is untouched.
std::string_view trim_white_space(std::string_view s);

// The beginning of `s` for quoting in a message: at most `max_chars`
// characters, cut at a character boundary, with "…" added when cut. An
// argument of megabytes gives a refusal of a line.
inline constexpr size_t kQuotedPrefixChars = 40;
std::string quoted_prefix(std::string_view s, size_t max_chars = kQuotedPrefixChars);

// True for a byte that continues a multi-byte sequence (10xxxxxx).
inline bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace tr
