// Searching parts that are not read as text (VBA projects, OLE objects,
// images, binary properties) for the originals of a redacted export, in the
// encodings that such parts keep text in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tr::formats {

// A fixed set of originals, each searched as UTF-8, UTF-16LE and GB18030
// bytes. Encoded forms shorter than kMinOriginalBytes are not searched: two
// or three bytes occur by chance in any image or compressed stream, so a
// one-character original in UTF-16LE or GB18030 (or a short ASCII one) would
// fail nearly every export with a binary part. Immutable after construction.
class OriginalByteFinder {
 public:
  static constexpr size_t kMinOriginalBytes = 4;

  // `originals`: UTF-8 texts; empty ones and ones that do not convert are
  // left out.
  explicit OriginalByteFinder(const std::vector<std::string>& originals);

  bool empty() const { return patterns_.empty(); }

  // True when `bytes` hold one of the originals in one of the encodings.
  bool holds_original(std::string_view bytes) const;

 private:
  std::vector<std::string> patterns_;  // distinct encoded forms
  // Patterns by their first two bytes: head_[b0 | b1 << 8] lists indexes
  // into patterns_ (one scan over the bytes for all of them).
  std::vector<std::vector<uint32_t>> head_;
};

// `text` (UTF-8) as UTF-16LE bytes; empty for text that is not valid UTF-8.
std::string utf16le_bytes(std::string_view text);
// `text` (UTF-8) as GB18030 bytes; empty when it cannot be converted.
std::string gb18030_bytes(std::string_view text);

}  // namespace tr::formats
