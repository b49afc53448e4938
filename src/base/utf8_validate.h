// A fast well-formedness check of UTF-8 text, for readers that check whole
// documents and parts.
#pragma once

#include <cstddef>
#include <string_view>

namespace tr {

// Byte offset of the first sequence of `s` that is not well-formed UTF-8 (an
// overlong form, a surrogate, a value above U+10FFFF, a stray or missing
// continuation byte), or s.size() when all of it is. ASCII stretches are
// passed eight bytes at a time.
size_t utf8_valid_length(std::string_view s);

}  // namespace tr
