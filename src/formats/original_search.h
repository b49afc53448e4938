// Searching bytes that no reader interprets (binary parts, parts the XML
// reader refuses, document type declarations) for the originals of a
// mapping, in the encodings text is commonly stored in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tr::formats {

// The originals, each kept in UTF-8, UTF-16LE and GB18030 form (forms that
// equal another are kept once). Immutable after construction.
class OriginalBytesSearch {
 public:
  // Empty originals are left out; an original that is not valid UTF-8 is
  // searched for in its own bytes only.
  explicit OriginalBytesSearch(const std::vector<std::string>& originals);

  // The first original (UTF-8) that `bytes` hold in any of the three forms,
  // in the order of the list; none when they hold none.
  std::optional<std::string> find_in(std::string_view bytes) const;

  bool empty() const { return forms_.empty(); }

 private:
  struct Forms {
    std::string original;
    std::vector<std::string> encoded;
  };
  std::vector<Forms> forms_;
};

// `utf8` as UTF-16LE, without a byte-order mark; empty for text that is not
// valid UTF-8.
std::string utf8_to_utf16le(std::string_view utf8);
// `utf8` as GB18030; empty when it cannot be converted.
std::string utf8_to_gb18030(std::string_view utf8);

}  // namespace tr::formats
