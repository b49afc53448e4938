/*
 * Turns originals into UTF-8, UTF-16LE and GB18030 byte patterns and scans raw bytes for them in
 * one pass. The constructor keeps the distinct forms of sufficient length and files each under its
 * first two bytes in head_. holds_original looks up the byte pair at each offset and compares only
 * the patterns filed there. A failed conversion gives an empty string, which the constructor's
 * length check drops.
 */
#include "formats/original_bytes.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <unordered_set>

#include "formats/unicode_text.h"

namespace tr::formats {

std::string utf16le_bytes(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  out.reserve(static_cast<size_t>(u.length()) * 2);
  // length() counts UTF-16 units, so a surrogate pair is written as two units; U+4E2D becomes 2D
  // 4E.
  for (int32_t i = 0; i < u.length(); ++i) {
    const char16_t c = u.charAt(i);
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::string gb18030_bytes(std::string_view text) {
  if (!is_valid_utf8(text) || text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("GB18030", &status);
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out(static_cast<size_t>(u.length()) * 4 + 4, '\0');
  const int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), u.getBuffer(), u.length(),
                                    &status);
  ucnv_close(conv);
  if (U_FAILURE(status) || n < 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

OriginalByteFinder::OriginalByteFinder(const std::vector<std::string>& originals) {
  std::unordered_set<std::string> seen;
  for (const std::string& original : originals) {
    for (std::string encoded : {original, utf16le_bytes(original), gb18030_bytes(original)}) {
      // The GB18030 form of ASCII text equals its UTF-8 form, so "Jane" leaves two patterns, not
      // three.
      if (encoded.size() < kMinOriginalBytes || !seen.insert(encoded).second) continue;
      patterns_.push_back(std::move(encoded));
    }
  }
  if (patterns_.empty()) return;
  // head_ stays empty when there are no patterns, so holds_original must test patterns_ before
  // indexing it.
  head_.resize(1 << 16);
  for (size_t i = 0; i < patterns_.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(patterns_[i].data());
    // p[1] exists because shorter forms were dropped above. "Jane" goes to bucket 0x4A | 0x61 << 8
    // = 0x614A.
    head_[p[0] | (p[1] << 8)].push_back(static_cast<uint32_t>(i));
  }
}

bool OriginalByteFinder::holds_original(std::string_view bytes) const {
  if (patterns_.empty() || bytes.size() < kMinOriginalBytes) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    const std::vector<uint32_t>& candidates = head_[b[i] | (b[i + 1] << 8)];
    for (uint32_t k : candidates) {
      const std::string& p = patterns_[k];
      if (bytes.size() - i >= p.size() && bytes.compare(i, p.size(), p) == 0) return true;
    }
  }
  return false;
}

}  // namespace tr::formats
