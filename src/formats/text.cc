#include "formats/text.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

#include "base/user_file.h"
#include "base/utf8.h"
#include "formats/unicode_text.h"

namespace tr::formats {
namespace {

// Decodes with an ICU converter whose malformed input becomes U+FFFD, in
// chunks (ICU's one-call conversions take 32-bit lengths), and re-encodes as
// UTF-8; an unpaired surrogate also becomes U+FFFD.
std::string decode_with(const char* encoding, std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(encoding, &status), &ucnv_close);
  if (U_FAILURE(status)) return out;
  // The substitution callback writes U+FFFD for Unicode and GB18030 input.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  out.reserve(bytes.size() + bytes.size() / 2);
  const char* src = bytes.data();
  const char* const limit = src + bytes.size();
  UChar buf[8192];
  char16_t high = 0;  // a high surrogate waiting for its partner
  for (;;) {
    UChar* target = buf;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, buf + 8192, &src, limit, nullptr, /*flush=*/true, &status);
    for (const UChar* u = buf; u < target; ++u) {
      char16_t c = static_cast<char16_t>(*u);
      if (high != 0) {
        if (c >= 0xDC00 && c <= 0xDFFF) {
          append_utf8(&out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (c - 0xDC00));
          high = 0;
          continue;
        }
        append_utf8(&out, 0xFFFD);
        high = 0;
      }
      if (c >= 0xD800 && c <= 0xDBFF) {
        high = c;
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        append_utf8(&out, 0xFFFD);
      } else {
        append_utf8(&out, c);
      }
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  if (high != 0) append_utf8(&out, 0xFFFD);
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Bytes of the U+FEFF marks at the start of UTF-8 text.
size_t utf8_marks(std::string_view bytes) {
  size_t n = 0;
  while (starts_with(bytes.substr(n), "\xEF\xBB\xBF")) n += 3;
  return n;
}

// More than one byte in kMaxNulShare a NUL: no text but a disk image, a file
// of zeros or the like, whose every NUL would go to the page as a six-byte
// escape.
constexpr size_t kMaxNulShare = 8;

Result<std::string> refuse_nul_bytes(std::string text) {
  // memchr skips the stretches without a NUL many bytes at a time (a byte
  // count does not), and the count stops at the first NUL too many.
  const size_t allowed = text.size() / kMaxNulShare;
  size_t count = 0;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p != end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    if (++count > allowed) return Error(std::string(kNotTextText));
  }
  return text;
}

}  // namespace

std::string decode_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes.substr(utf8_marks(bytes)));
  if (starts_with(bytes, "\xEF\xBB\xBF")) return decode_with("UTF-8", bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return decode_with("UTF-16LE", bytes.substr(2));
  if (starts_with(bytes, "\xFE\xFF")) return decode_with("UTF-16BE", bytes.substr(2));
  return decode_with("GB18030", bytes);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_regular_file(path, kMaxDocumentFileBytes);
  if (!bytes.ok()) return Error("读取文件失败: " + bytes.error());
  // UTF-8 text stays in the buffer it was read into: a large document is
  // held once, not twice.
  if (is_valid_utf8(*bytes)) {
    bytes->erase(0, utf8_marks(*bytes));
    return refuse_nul_bytes(std::move(*bytes));
  }
  return refuse_nul_bytes(decode_text(*bytes));
}

}  // namespace tr::formats
