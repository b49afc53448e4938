// The text chunks of pictures: any bytes, read without crossing their end;
// every chunk lies within the input or is inflated from it (bounded).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/picture_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<std::vector<tr::formats::PictureChunk>> chunks = tr::formats::picture_text_chunks(bytes);
  if (!chunks) return 0;
  for (const tr::formats::PictureChunk& chunk : *chunks) {
    // An inflated chunk stops within one buffer after 16 MiB.
    if (chunk.bytes.size() > size && chunk.bytes.size() > (size_t{16} << 20) + 16384) std::abort();
  }
  return 0;
}
