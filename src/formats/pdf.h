// The text layer of PDF documents.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tr::formats {

// PDF content can expand without end (forms drawn inside forms, huge content
// streams), so the text is extracted in a child process that is stopped when
// it runs longer or grows larger than this.
struct PdfLimits {
  std::chrono::milliseconds time{std::chrono::seconds(60)};
  uint64_t memory_bytes = uint64_t{1} << 30;
};

// All pages' text in page order, trimmed of White_Space. Errors:
// "读取 PDF 文本层失败（可能为加密或损坏文件）: {}" when the document cannot be
// read or opened or its extraction passes the limits, and the scanned-PDF
// refusal when the text holds nine or fewer characters that are not
// White_Space.
Result<std::string> read_pdf_text(const std::filesystem::path& path, const PdfLimits& limits = {});

// The same for a document held in memory.
Result<std::string> pdf_text_from_bytes(std::string_view bytes, const PdfLimits& limits = {});

// One page's text as the extractor gives it (UTF-16), made ready for
// matching, in UTF-8: typographic ligatures (U+FB00 to U+FB06, U+FB13 to
// U+FB17) become their letters, and the directional marks and embeddings
// the extractor inserts around right-to-left runs are dropped. With
// `legacy_gb`, the page is set in a font without a Unicode mapping whose
// codes are GBK bytes (older Chinese documents), so the extractor gave each
// byte as a Windows-1252 character: pairs of them that form a GBK character
// become that character.
std::string tidy_extracted_text(std::u16string_view text, bool legacy_gb);

// True for a font name that marks such a font: a name that is not UTF-8
// (written in GBK itself, like the names of Chinese system fonts) or that
// names a GB encoding.
bool is_legacy_gb_font_name(std::string_view name);

}  // namespace tr::formats
