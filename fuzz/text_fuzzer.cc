// Plain-text decoding: every input decodes to valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/text.h"
#include "formats/unicode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = tr::formats::decode_text(bytes);
  if (!tr::formats::is_valid_utf8(text)) std::abort();
  // Valid UTF-8 input comes back unchanged apart from leading marks.
  if (tr::formats::is_valid_utf8(bytes) && bytes.find(text) == std::string_view::npos) std::abort();
  (void)tr::formats::trim_white_space(text);
  (void)tr::formats::count_non_white_space(text);
  return 0;
}
