#include "formats/text.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>

#include "base/atomic_file.h"
#include "formats/unicode_text.h"

namespace tr::formats {
namespace {

// Decodes with an ICU converter whose malformed input becomes U+FFFD, then
// re-encodes as UTF-8 (an unpaired surrogate also becomes U+FFFD).
std::string decode_with(const char* encoding, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(encoding, &status), &ucnv_close);
  if (U_FAILURE(status)) return std::string();
  // The substitution callback writes U+FFFD for Unicode and GB18030 input.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  std::u16string utf16(bytes.size() + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    utf16.assign(static_cast<size_t>(n) + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv.get());
    n = ucnv_toUChars(cnv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return std::string();
  std::string out(static_cast<size_t>(n) * 3, '\0');
  int32_t len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, utf16.data(), n, 0xFFFD,
                     nullptr, &status);
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<size_t>(len));
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string decode_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    while (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  if (starts_with(bytes, "\xEF\xBB\xBF")) return decode_with("UTF-8", bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return decode_with("UTF-16LE", bytes.substr(2));
  if (starts_with(bytes, "\xFE\xFF")) return decode_with("UTF-16BE", bytes.substr(2));
  return decode_with("GB18030", bytes);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_file(path);
  if (!bytes.ok()) return Error("读取文件失败: " + bytes.error());
  return decode_text(*bytes);
}

}  // namespace tr::formats
