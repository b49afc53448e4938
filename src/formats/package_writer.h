// The package copy shared by the Word and Excel writers.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "formats/segment_rewrite.h"

namespace tr::formats::internal {

enum class EntryAction { kCopy, kRewrite, kScrubCoreProperties, kScrubAppProperties };

struct PackageKind {
  std::string_view label;  // "DOCX" or "XLSX", for the messages
  // What to do with a file entry (directory entries are handled before).
  EntryAction (*action)(std::string_view name, bool scrub);
  Result<std::string> (*rewrite)(std::string_view xml_text, const SegmentTransform& transform);
};

// Writes a copy of the package at `source` to `target`: every entry in the
// source's order under its name with the fixed options of ZipWriter, file
// entries rewritten, scrubbed or copied as kind.action says (copied entries
// keep their compressed data, and a later entry of a name already written is
// left out). The output is written under a temporary name and renamed into
// place only when complete.
Status write_office_package(const std::filesystem::path& source, const std::filesystem::path& target,
                            const SegmentTransform& transform, bool scrub, const PackageKind& kind);

// "读取 {name} 失败: {error}".
std::string format_entry_read_error(std::string_view name, std::string_view error);

}  // namespace tr::formats::internal
