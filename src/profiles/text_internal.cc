#include "profiles/text_internal.h"

#include "base/utf8.h"

namespace tr::profiles::text_internal {

std::string_view trim(std::string_view s) { return trim_white_space(s); }

size_t char_count(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t len;
    decode_utf8_at(s, i, &len);  // a stray byte reads as one character of length 1
    i += len;
  }
  return count;
}

bool is_valid_utf8(std::string_view s) { return tr::is_valid_utf8(s); }

}  // namespace tr::profiles::text_internal
