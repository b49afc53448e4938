// Strict base64: whatever the reader accepts is the canonical text of its
// bytes, so it re-encodes to exactly the same text; and any bytes survive an
// encode and decode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  tr::Result<std::string> decoded = tr::base64_decode_strict(input);
  if (decoded.ok()) {
    check(tr::base64_encode(*decoded) == input);
  }

  const std::string encoded = tr::base64_encode(input);
  check(encoded.size() % 4 == 0);
  tr::Result<std::string> back = tr::base64_decode_strict(encoded);
  check(back.ok() && *back == input);
  return 0;
}
