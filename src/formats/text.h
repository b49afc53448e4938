// Plain-text files (txt, md, markdown, csv): reading and decoding.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tr::formats {

// The refusal of a file whose text is more than an eighth NUL bytes.
inline constexpr std::string_view kNotTextText = "读取文件失败: 不是文本文件（NUL 字节过多）";

// The file's text as UTF-8. Error: "读取文件失败: {}" (system's text, or a
// refusal of read_regular_file: not a regular file, or past
// kMaxDocumentFileBytes), or kNotTextText.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Valid UTF-8 is returned without the U+FEFF marks at its start. Otherwise
// the first bytes choose the encoding: EF BB BF UTF-8, FF FE UTF-16LE, FE FF
// UTF-16BE (the mark skipped), anything else GB18030; every malformed
// sequence becomes U+FFFD. Never fails.
std::string decode_text(std::string_view bytes);

}  // namespace tr::formats
