// Opening and reading files named by the user.
//
// A path picked or dropped by the user may name anything: a FIFO blocks the
// reader until someone writes to it, a device such as /dev/zero never ends,
// and a huge file does not fit in memory. These functions open without
// blocking, refuse anything but a regular file and refuse a file past the
// caller's size bound before reading a byte of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tr {

// Size bounds by kind of file.
inline constexpr uint64_t kMiB = uint64_t{1} << 20;
// Documents (text, Markdown, CSV, PDF, Word and Excel packages).
inline constexpr uint64_t kMaxDocumentFileBytes = 1024 * kMiB;
// Model files and packages imported from the user's disk.
inline constexpr uint64_t kMaxModelFileBytes = 16 * 1024 * kMiB;
// Mapping files, word-list and profile files, settings and other JSON or
// TOML files the program reads whole.
inline constexpr uint64_t kMaxConfigFileBytes = 256 * kMiB;

// Error texts, in the form of the system's own (os_error_text).
inline constexpr std::string_view kNotRegularFileText = "not a regular file";
// "file is larger than the {N} MiB limit"
std::string file_too_large_text(uint64_t max_bytes);

// The refusal of a path holding a NUL byte: no file system takes one, and the
// system's calls would take the path only up to it, another file than the
// one named.
inline constexpr std::string_view kNulInPathText = "the path holds a NUL byte";
// Nothing, or kNulInPathText. Every path a command is given passes here.
Status check_path_text(std::string_view path);

// An open read-only descriptor of a regular file; closed on destruction.
class RegularFile {
 public:
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The file's size when it was opened.
  uint64_t size() const { return size_; }
  // Gives up ownership of the descriptor; the caller closes it.
  int release();

 private:
  friend Result<RegularFile> open_regular_file(const std::filesystem::path&, uint64_t);
  RegularFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Opens `path` for reading (following symbolic links) without blocking.
// Error: kNulInPathText, the system's text (a folder gives "这是一个文件夹，不是文件 (os error 21)"),
// kNotRegularFileText for any other special file, or file_too_large_text
// when the file holds more than `max_bytes`.
Result<RegularFile> open_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

// Reads a whole regular file of at most `max_bytes`, in one buffer of the
// file's size. Errors as open_regular_file, or the system's text of a failed
// read; an allocation failure is reported as an error, not thrown.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace tr
