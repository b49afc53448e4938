// ZIP packages through libzip: a bounded reader and an in-memory writer.
//
// Office packages come from outside, so the reader refuses, when it opens an
// archive and before anything is decompressed, a package whose entries
// declare more than kMaxTotalUncompressedBytes in all, an entry that declares
// more than kMaxEntryRatio times its compressed size and more than
// kRatioFloorBytes, or more than kMaxEntries entries. Reading an entry never
// goes past its declared size, so a lying header cannot make it grow either.
// Nothing is ever extracted to the file system: entries are read into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct zip;

namespace tr::formats {

inline constexpr uint64_t kMaxTotalUncompressedBytes = uint64_t{512} << 20;
inline constexpr uint64_t kRatioFloorBytes = uint64_t{16} << 20;
inline constexpr uint64_t kMaxEntryRatio = 100;
inline constexpr uint64_t kMaxEntries = 100000;

// True for the names of directory entries: ending in "/" or "\".
bool is_directory_entry_name(std::string_view name);

class ZipReader {
 public:
  // Opens the archive at `path`. A file that cannot be opened fails with
  // `open_prefix` followed by the system's error text; a file that is not a
  // readable ZIP archive, or that exceeds the bounds above, fails with
  // `unzip_prefix` followed by the reason.
  static Result<ZipReader> open(const std::filesystem::path& path, std::string_view open_prefix,
                                std::string_view unzip_prefix);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  uint64_t entry_count() const { return count_; }

  // The entry's name (UTF-8; names not flagged UTF-8 and not valid UTF-8 are
  // read as CP437). Error: libzip's text for an unreadable header.
  Result<std::string> entry_name(uint64_t index) const;

  // Index of the entry named exactly `name`, if any.
  std::optional<uint64_t> find(std::string_view name) const;

  // The entry's whole decompressed content. Error: libzip's text (e.g. "CRC
  // error"), or a text saying the entry is larger than its header declares.
  Result<std::string> read_bytes(uint64_t index) const;

  // read_bytes, then a UTF-8 check ("invalid UTF-8 sequence at byte {n}").
  Result<std::string> read_text(uint64_t index) const;

 private:
  ZipReader() = default;
  struct Closer {
    void operator()(struct zip* z) const;
  };
  std::unique_ptr<struct zip, Closer> zip_;
  uint64_t count_ = 0;
};

// Builds a new archive in memory. Every entry gets the same fixed options:
// files deflated at level 6, directories stored; modification time
// 1980-01-01 00:00:00 (DOS date 0x0021, time 0); no encryption; Unix
// permissions 0644 for files and 0755 for directories. Entries keep the
// order in which they are added.
class ZipWriter {
 public:
  static Result<ZipWriter> create();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Error: libzip's text (for example for a name added twice).
  Status add_directory(const std::string& name);
  Status add_file(const std::string& name, std::string data);

  // Writes the central directory and returns the archive's bytes. The writer
  // is spent afterwards.
  Result<std::string> finish();

 private:
  ZipWriter();
  Status set_options(int64_t index, bool directory);
  struct State;
  std::unique_ptr<State> state_;
};

// A file written under a temporary name beside its target and renamed over
// the target only when complete, so a failed export never leaves a partial
// file under the target's name. Destroying an uncommitted OutputFile removes
// the temporary file.
class OutputFile {
 public:
  // Creates "{target}.{uuid}.tmp". Error: the system's text.
  static Result<OutputFile> create(const std::filesystem::path& target);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Writes `bytes` to the temporary file, flushes them to disk and closes
  // it. Call once. Error: the system's text; the temporary file is removed.
  Status write(std::string_view bytes);
  // Renames the written file over the target. Error: the system's text; the
  // temporary file is removed.
  Status commit();

 private:
  OutputFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  void discard();
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool written_ = false;
};

}  // namespace tr::formats
