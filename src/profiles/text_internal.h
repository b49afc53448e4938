// Text helpers of the word-list stores.
#pragma once

#include <string>
#include <string_view>

namespace tr::profiles::text_internal {

// `s` without the Unicode White_Space characters (U+3000 included) at both ends.
std::string_view trim(std::string_view s);

// Number of Unicode scalar values (for valid UTF-8; a stray byte counts as one).
size_t char_count(std::string_view s);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace tr::profiles::text_internal
