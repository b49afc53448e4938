#include "formats/package_writer.h"

#include <system_error>
#include <utility>
#include <vector>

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
  // Only the entries that are rewritten or scrubbed are decompressed into
  // memory; the others are carried over in their compressed form.
  auto in_memory = [&](std::string_view name) {
    return !is_directory_entry_name(name) && kind.action(name, scrub) != EntryAction::kCopy;
  };
  Result<ZipReader> reader = ZipReader::open(source, "打开源 " + label + " 失败: ",
                                             "解压源 " + label + " 失败: ", in_memory);
  if (!reader.ok()) return Error(reader.error());

  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return Error("创建输出目录失败: " + os_error_text(ec));
  }
  Result<OutputFile> output = OutputFile::create(target);
  if (!output.ok()) return Error("创建目标 " + label + " 失败: " + output.error());

  const std::string write_prefix = "写入目标 " + label + " 失败: ";
  Result<ZipWriter> writer = ZipWriter::create_file(output->temp_path());
  if (!writer.ok()) return Error(write_prefix + writer.error());

  std::vector<std::pair<uint64_t, std::string>> copied;
  for (uint64_t i = 0; i < reader->entry_count(); ++i) {
    Result<std::string> name = reader->entry_name(i);
    if (!name.ok()) return Error(name.error());
    // A later entry of a name already written is not what readers of the
    // package see; a package never gets two entries of one name.
    if (reader->is_duplicate(i)) continue;
    Status added = Status::Ok();
    EntryAction action = is_directory_entry_name(*name) ? EntryAction::kCopy : kind.action(*name, scrub);
    if (is_directory_entry_name(*name)) {
      added = writer->add_directory(*name);
    } else if (action == EntryAction::kCopy) {
      added = writer->add_copy(*name, *reader, i);
      copied.emplace_back(i, *name);
    } else {
      Result<std::string> text = reader->read_text(i);
      if (!text.ok()) return Error(format_entry_read_error(*name, text.error()));
      Result<std::string> rewritten =
          action == EntryAction::kRewrite                ? kind.rewrite(*text, transform)
          : action == EntryAction::kScrubCoreProperties ? scrub_core_properties(*text)
                                                         : scrub_app_properties(*text);
      if (!rewritten.ok()) return Error(rewritten.error());
      added = writer->add_file(*name, std::move(*rewritten));
    }
    if (!added.ok()) return Error("写入 " + *name + " 失败: " + added.error());
  }

  // Copied entries are read from the source while the archive is written.
  Status closed = writer->close();
  if (!closed.ok()) {
    // A stored entry is deflated on the way, and so checked: name the
    // damaged one.
    for (const auto& [index, name] : copied) {
      Status sound = reader->verify(index);
      if (!sound.ok()) return Error(format_entry_read_error(name, sound.error()));
    }
    return Error(write_prefix + closed.error());
  }
  TR_RETURN_IF_ERROR(output->written());
  Status committed = output->commit();
  if (!committed.ok()) return Error("创建目标 " + label + " 失败: " + committed.error());
  return Status::Ok();
}

}  // namespace tr::formats::internal
