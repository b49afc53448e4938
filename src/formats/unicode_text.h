// UTF-8 checks and Unicode White_Space handling shared by the readers.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace tr::formats {

// Nothing when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF); else "invalid UTF-8 sequence at byte {n}".
Status check_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return check_utf8(text).ok(); }

// Characters with the Unicode White_Space property (U+0085, U+00A0, U+3000... included).
bool is_white_space(char32_t c);

// `text` without White_Space characters at both ends. REQUIRES: valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Number of characters of `text` that are not White_Space. REQUIRES: valid UTF-8.
size_t count_non_white_space(std::string_view text);

// Byte length of the character starting at `pos`: the length of a well-formed
// sequence, else 1 (a stray byte counts as a character of its own).
// REQUIRES: pos < text.size().
size_t utf8_char_length(std::string_view text, size_t pos);

}  // namespace tr::formats
