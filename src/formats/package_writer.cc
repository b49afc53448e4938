#include "formats/package_writer.h"

#include <system_error>

#include "base/os_error.h"
#include "formats/metadata.h"
#include "formats/zip_archive.h"

namespace tr::formats::internal {

std::string format_entry_read_error(std::string_view name, std::string_view error) {
  std::string out = "读取 ";
  out.append(name);
  out.append(" 失败: ");
  out.append(error);
  return out;
}

Status write_office_package(const std::filesystem::path& source, const std::filesystem::path& target,
                            const SegmentTransform& transform, bool scrub, const PackageKind& kind) {
  const std::string label(kind.label);
  Result<ZipReader> reader =
      ZipReader::open(source, "打开源 " + label + " 失败: ", "解压源 " + label + " 失败: ");
  if (!reader.ok()) return Error(reader.error());

  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return Error("创建输出目录失败: " + os_error_text(ec));
  }
  Result<OutputFile> output = OutputFile::create(target);
  if (!output.ok()) return Error("创建目标 " + label + " 失败: " + output.error());

  Result<ZipWriter> writer = ZipWriter::create();
  if (!writer.ok()) return Error(writer.error());

  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    Result<std::string> name = reader->entry_name(i);
    if (!name.ok()) return Error(name.error());
    if (is_directory_entry_name(*name)) {
      TR_RETURN_IF_ERROR(writer->add_directory(*name));
      continue;
    }
    EntryAction action = kind.action(*name, scrub);
    if (action == EntryAction::kCopy) {
      Result<std::string> bytes = reader->read_bytes(i);
      if (!bytes.ok()) return Error(bytes.error());
      TR_RETURN_IF_ERROR(writer->add_file(*name, std::move(*bytes)));
      continue;
    }
    Result<std::string> text = reader->read_text(i);
    if (!text.ok()) return Error(format_entry_read_error(*name, text.error()));
    Result<std::string> rewritten =
        action == EntryAction::kRewrite                ? kind.rewrite(*text, transform)
        : action == EntryAction::kScrubCoreProperties ? scrub_core_properties(*text)
                                                       : scrub_app_properties(*text);
    if (!rewritten.ok()) return Error(rewritten.error());
    TR_RETURN_IF_ERROR(writer->add_file(*name, std::move(*rewritten)));
  }

  Result<std::string> bytes = writer->finish();
  if (!bytes.ok()) return Error(bytes.error());
  // A failed write is the system's text alone; a failed rename means the
  // target itself could not be created or replaced.
  TR_RETURN_IF_ERROR(output->write(*bytes));
  Status committed = output->commit();
  if (!committed.ok()) return Error("创建目标 " + label + " 失败: " + committed.error());
  return Status::Ok();
}

}  // namespace tr::formats::internal
