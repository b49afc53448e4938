// The text layer of PDF documents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tr::formats {

// All pages' text in page order, trimmed of White_Space. Errors:
// "读取 PDF 文本层失败（可能为加密或损坏文件）: {}" when the document cannot be
// read or opened, and the scanned-PDF refusal when the text holds nine or
// fewer characters that are not White_Space.
Result<std::string> read_pdf_text(const std::filesystem::path& path);

// The same for a document held in memory (for tests and fuzzing).
Result<std::string> pdf_text_from_bytes(std::string_view bytes);

}  // namespace tr::formats
