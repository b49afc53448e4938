// The package copy shared by the Word and Excel writers.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "formats/package_text.h"
#include "formats/segment_rewrite.h"

namespace tr::formats::internal {

struct PackageKind {
  std::string_view label;  // "DOCX" or "XLSX", for the messages
  // The parts whose text the document reader loads; their read and parse
  // errors carry the kind's own messages.
  bool (*is_text_part)(std::string_view name);
  // `formula_transform`: OfficeExportOptions::formula_transform, or null.
  Result<std::string> (*rewrite)(std::string_view xml_text, const SegmentTransform& transform,
                                 bool restore_numbers, const SegmentTransform* formula_transform);
  // Number cells may be rewritten (Excel).
  bool worksheets;
};

// The kinds of the Word and Excel writers, for packages embedded in others.
extern const PackageKind kDocxPackageKind;
extern const PackageKind kXlsxPackageKind;

// Writes a copy of the package at `source` to `target`: every entry in the
// source's order under its name with the fixed options of ZipWriter (the
// parts read into memory deflated at kFastDeflateLevel). Every
// XML part goes through the transform (rewrite_package_part; the text parts
// through kind.rewrite); with options.scrub the property parts and (unless
// options.scrub_properties_only) the names of people are scrubbed first.
// Embedded Word, Excel and PowerPoint packages (by name, up to a bounded
// depth and a bounded number) are copied the same way, with the same
// transform and options. Before anything is written, what the copy will
// decompress and search at every depth is measured by the sizes the entries
// declare, and a package past options.content_budget is refused. An
// embedded package that cannot be read or rewritten fails every export, and so does one that the reader
// would refuse once rewritten; a
// redacted export searches every other entry that is not rewritten as XML
// for options.originals (OriginalBytesSearch, forms of four bytes or more)
// and fails on a hit, naming the part. Other entries keep their compressed data, and
// a later entry of a name already written is left out. A redacted export leaves out the thumbnail
// (an image of the first page) with its relationship and content-type entry,
// and checks every entry with check_entry_redacted; its transform must be a
// pure function of the text (it is called once per distinct text it leaves
// unchanged). The output is written under a temporary name and renamed into
// place only when complete.
Status write_office_package(const std::filesystem::path& source, const std::filesystem::path& target,
                            const SegmentTransform& transform, const OfficeExportOptions& options,
                            const PackageKind& kind);

// "读取 {name} 失败: {error}".
std::string format_entry_read_error(std::string_view name, std::string_view error);

}  // namespace tr::formats::internal
