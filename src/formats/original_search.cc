#include "formats/original_search.h"

#include <unicode/ucnv.h>

#include <algorithm>

#include "formats/unicode_text.h"

namespace tr::formats {

std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  if (!is_valid_utf8(utf8)) return out;
  out.reserve(utf8.size() * 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t n = utf8_char_length(utf8, i);
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(utf8[i + k])); };
    uint32_t cp = 0;
    if (n == 1) cp = b(0);
    else if (n == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    else if (n == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
  return out;
}

std::string utf8_to_gb18030(std::string_view utf8) {
  if (utf8.empty() || !is_valid_utf8(utf8)) return {};
  // GB18030 takes at most four bytes per character, as UTF-8 does.
  std::string out(utf8.size() * 2 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = ucnv_convert("GB18030", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                       utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status) || written < 0) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}

OriginalBytesSearch::OriginalBytesSearch(const std::vector<std::string>& originals) {
  for (const std::string& original : originals) {
    if (original.empty()) continue;
    Forms forms{original, {original}};
    for (std::string encoded : {utf8_to_utf16le(original), utf8_to_gb18030(original)}) {
      if (!encoded.empty() && std::find(forms.encoded.begin(), forms.encoded.end(), encoded) == forms.encoded.end()) {
        forms.encoded.push_back(std::move(encoded));
      }
    }
    forms_.push_back(std::move(forms));
  }
}

std::optional<std::string> OriginalBytesSearch::find_in(std::string_view bytes) const {
  for (const Forms& forms : forms_) {
    for (const std::string& encoded : forms.encoded) {
      if (bytes.find(encoded) != std::string_view::npos) return forms.original;
    }
  }
  return std::nullopt;
}

}  // namespace tr::formats
