// ZIP packages through libzip: a bounded reader and a writer.
//
// Office packages come from outside, so the reader refuses, when it opens an
// archive and before anything is decompressed, a package of more than
// kMaxEntries entries, and a package whose entries that the caller will read
// into memory (its `in_memory` filter) declare more than
// kMaxTotalUncompressedBytes in all, or one of which declares more than
// kMaxEntryRatio times its compressed size and more than kRatioFloorBytes.
// read_bytes applies the per-entry bound to any entry it is asked for.
// Entries that are only carried into a new package (ZipWriter::add_copy) are
// never decompressed, so these bounds do not concern them. Reading an entry
// never goes past its declared size, so a lying header cannot make it grow
// either. Nothing is ever extracted to the file system.
//
// Of several entries with one name only the first counts: find() gives it,
// and is_duplicate() tells the later ones, which readers and writers skip, so
// what is read from a package is what is written back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

struct zip;
struct zip_source;

namespace tr::formats {

inline constexpr uint64_t kMaxTotalUncompressedBytes = uint64_t{512} << 20;
inline constexpr uint64_t kRatioFloorBytes = uint64_t{16} << 20;
inline constexpr uint64_t kMaxEntryRatio = 100;
inline constexpr uint64_t kMaxEntries = 100000;

// True for the names of directory entries: ending in "/" or "\".
bool is_directory_entry_name(std::string_view name);

// Tells, by entry name, which entries a caller decompresses into memory.
using EntryFilter = std::function<bool(std::string_view name)>;

class ZipReader {
 public:
  // Opens the archive at `path`. A file that cannot be opened fails with
  // `open_prefix` followed by the system's error text; a file that is not a
  // readable ZIP archive, or that exceeds the bounds above for the entries
  // `in_memory` selects, fails with `unzip_prefix` followed by the reason. A
  // password-protected Office file (a compound file, not a ZIP archive) gets
  // a text saying so. Without a filter every entry counts.
  static Result<ZipReader> open(const std::filesystem::path& path, std::string_view open_prefix,
                                std::string_view unzip_prefix, const EntryFilter& in_memory = {});
  // The same for an archive held in memory (a package embedded in another);
  // the reader keeps `bytes`. Errors as open's, after `unzip_prefix`.
  static Result<ZipReader> open_bytes(std::string bytes, std::string_view unzip_prefix,
                                      const EntryFilter& in_memory = {});

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  uint64_t entry_count() const { return count_; }

  // The entry's name (UTF-8; names not flagged UTF-8 and not valid UTF-8 are
  // read as CP437). Error: libzip's text for an unreadable header.
  Result<std::string> entry_name(uint64_t index) const;

  // Index of the first entry named exactly `name`, if any.
  std::optional<uint64_t> find(std::string_view name) const;

  // True for an entry whose name an earlier entry already has.
  bool is_duplicate(uint64_t index) const { return index < duplicate_.size() && duplicate_[index]; }

  // The entry's decompressed size as its header declares it (reading it
  // never goes past that); 0 when not known.
  uint64_t declared_size(uint64_t index) const;

  // The entry's whole decompressed content. Error: libzip's text (e.g. "CRC
  // error"), a text saying the entry is larger than its header declares, or
  // the per-entry bound.
  Result<std::string> read_bytes(uint64_t index) const;

  // Decompresses the entry piece by piece, checking its CRC, without
  // holding it. Error: as read_bytes, without the bound.
  Status verify(uint64_t index) const;

  // read_bytes, then a UTF-8 check ("invalid UTF-8 sequence at byte {n}").
  Result<std::string> read_text(uint64_t index) const;

 private:
  ZipReader() = default;
  // Takes `z` (an archive of `file_size` bytes), and checks the entries
  // against the bounds.
  static Result<ZipReader> from_archive(struct zip* z, std::unique_ptr<std::string> bytes, uint64_t file_size,
                                        std::string_view unzip_prefix, const EntryFilter& in_memory);
  struct Closer {
    void operator()(struct zip* z) const;
  };
  friend class ZipWriter;
  // The archive's bytes for a reader of memory; declared before zip_ so that
  // the archive is closed first.
  std::unique_ptr<std::string> bytes_;
  std::unique_ptr<struct zip, Closer> zip_;
  uint64_t count_ = 0;
  uint64_t file_size_ = 0;  // of the archive when it was opened
  std::unordered_map<std::string, uint64_t> first_;
  std::vector<bool> duplicate_;
};

// Deflate levels of ZipWriter::add_file: zlib's default, and its fast
// matching with a short search, for parts written anew on every export (about
// twice as fast on Office XML, output about a tenth larger).
inline constexpr int kDeflateLevel = 6;
inline constexpr int kFastDeflateLevel = 3;

// Builds a new archive in memory or in a file. Every entry gets the same
// fixed options: files deflated (at level 6 unless add_file is given another
// level), directories stored; modification
// time 1980-01-01 00:00:00 (DOS date 0x0021, time 0); no encryption; Unix
// permissions 0644 for files and 0755 for directories. Entries keep the
// order in which they are added.
class ZipWriter {
 public:
  // An archive assembled in memory; finish() gives its bytes.
  static Result<ZipWriter> create();
  // An archive written to `path` (replacing the file there) by close().
  static Result<ZipWriter> create_file(const std::filesystem::path& path);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Error: libzip's text (for example for a name added twice).
  Status add_directory(const std::string& name);
  Status add_file(const std::string& name, std::string data, int level = kDeflateLevel);
  // Adds entry `index` of `source` under `name` with its compressed data
  // carried over as it is when it is deflated (stored entries are deflated
  // on the way), so it is never held whole in memory and its stored CRC is
  // kept. `source` must stay open until the archive is finished or closed.
  Status add_copy(const std::string& name, const ZipReader& source, uint64_t index);

  // Writes the central directory and returns the archive's bytes (memory
  // archives only). The writer is spent afterwards.
  Result<std::string> finish();
  // Writes the archive into its file (file archives only). The writer is
  // spent afterwards.
  Status close();

 private:
  ZipWriter();
  Status set_options(int64_t index, bool directory, int level);
  // Adds an entry read from `source` (freed on failure; null: libzip failed).
  Status add_source(const std::string& name, struct zip_source* source, bool directory,
                    int level = kDeflateLevel);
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
  // The temporary file's path, for a writer that replaces the file there
  // itself; then call written() instead of write().
  const std::filesystem::path& temp_path() const { return temp_; }
  // Flushes what was written at temp_path() to disk. Error: the system's
  // text; the temporary file is removed.
  Status written();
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
