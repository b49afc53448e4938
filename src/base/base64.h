// Standard base64 (RFC 4648 section 4 alphabet, "=" padding) with a strict
// reader: only the canonical encoding of some byte string is accepted.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tr {

// Encodes bytes with the standard alphabet and "=" padding to a multiple of 4.
std::string base64_encode(std::string_view bytes);

// Decodes canonical base64: length a multiple of 4, padding present exactly
// where the length needs it, the unused bits of the last data character zero,
// and no character outside the alphabet (no blanks, no line breaks, no
// URL-safe letters). Error: a short English reason for logs and tests; callers
// map it to their own user-facing text.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace tr
