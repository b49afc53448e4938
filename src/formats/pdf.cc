#include "formats/pdf.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/atomic_file.h"
#include "formats/unicode_text.h"

namespace tr::formats {
namespace {

constexpr std::string_view kExtractError = "读取 PDF 文本层失败（可能为加密或损坏文件）: ";
constexpr std::string_view kScannedRefusal =
    "检测到扫描版或纯图片 PDF（无可选中文本层），暂不支持直接脱敏，请先转为文字版 Word/PDF。";

void silence_poppler() {
  // Poppler prints its diagnostics (which may quote document content) to
  // stderr by default.
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

Error extract_error(std::string_view cause) {
  return Error(std::string(kExtractError) + std::string(cause));
}

}  // namespace

Result<std::string> pdf_text_from_bytes(std::string_view bytes) {
  silence_poppler();
  std::vector<char> data(bytes.begin(), bytes.end());
  std::unique_ptr<poppler::document> doc;
  try {
    doc.reset(poppler::document::load_from_data(&data));
  } catch (...) {
    return extract_error("unexpected failure while opening the document");
  }
  if (!doc) return extract_error("the document could not be opened");
  if (doc->is_locked()) return extract_error("the document is encrypted");
  std::string text;
  try {
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) return extract_error("page " + std::to_string(i + 1) + " could not be read");
      poppler::byte_array utf8 = page->text().to_utf8();
      if (i > 0) text.push_back('\n');
      text.append(utf8.data(), utf8.size());
    }
  } catch (...) {
    return extract_error("unexpected failure while reading the text");
  }
  if (!is_valid_utf8(text)) return extract_error("the text layer is not valid Unicode");
  if (count_non_white_space(text) <= 9) return Error(std::string(kScannedRefusal));
  return std::string(trim_white_space(text));
}

Result<std::string> read_pdf_text(const std::filesystem::path& path) {
  Result<std::string> bytes = read_file(path);
  if (!bytes.ok()) return extract_error(bytes.error());
  return pdf_text_from_bytes(*bytes);
}

}  // namespace tr::formats
