#include "formats/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <deque>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "formats/unicode_text.h"

namespace tr::formats {
namespace {

std::string zip_code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// Refuses an archive whose entries would expand beyond the fixed bounds.
// Only the central directory is consulted; nothing is decompressed.
Status check_bounds(zip_t* z, uint64_t count) {
  if (count > kMaxEntries) {
    return Error("压缩包条目超过 " + std::to_string(kMaxEntries) + " 个，已拒绝读取");
  }
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) continue;
    // size > 100 * comp_size, without overflow.
    const bool expands = (st.valid & ZIP_STAT_COMP_SIZE) == 0 || st.comp_size == 0 ||
                         st.size / st.comp_size > kMaxEntryRatio ||
                         (st.size / st.comp_size == kMaxEntryRatio && st.size % st.comp_size != 0);
    if (st.size > kRatioFloorBytes && expands) {
      std::string name = st.valid & ZIP_STAT_NAME ? st.name : std::to_string(i);
      return Error("条目 " + name + " 解压后为 " + std::to_string(st.size) +
                   " 字节，超过压缩大小的 100 倍，已拒绝读取");
    }
    if (st.size > kMaxTotalUncompressedBytes || total > kMaxTotalUncompressedBytes - st.size) {
      return Error("压缩包解压后超过 512 MiB 上限，已拒绝读取");
    }
    total += st.size;
  }
  return Status::Ok();
}

}  // namespace

bool is_directory_entry_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

void ZipReader::Closer::operator()(zip_t* z) const { zip_discard(z); }

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& path, std::string_view open_prefix,
                                  std::string_view unzip_prefix) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::string(open_prefix) + os_error_text(errno));
  int code = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (z == nullptr) {
    ::close(fd);
    return Error(std::string(unzip_prefix) + zip_code_text(code));
  }
  ZipReader reader;
  reader.zip_.reset(z);
  zip_int64_t n = zip_get_num_entries(z, 0);
  reader.count_ = n < 0 ? 0 : static_cast<uint64_t>(n);
  Status bounds = check_bounds(z, reader.count_);
  if (!bounds.ok()) return Error(std::string(unzip_prefix) + bounds.error());
  return reader;
}

Result<std::string> ZipReader::entry_name(uint64_t index) const {
  const char* name = zip_get_name(zip_.get(), index, 0);
  if (name == nullptr) return Error(zip_strerror(zip_.get()));
  return std::string(name);
}

std::optional<uint64_t> ZipReader::find(std::string_view name) const {
  std::string n(name);
  zip_int64_t i = zip_name_locate(zip_.get(), n.c_str(), 0);
  if (i < 0) return std::nullopt;
  return static_cast<uint64_t>(i);
}

Result<std::string> ZipReader::read_bytes(uint64_t index) const {
  zip_t* z = zip_.get();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) return Error(zip_strerror(z));
  if ((st.valid & ZIP_STAT_SIZE) == 0) return Error("entry size unknown");
  // The size was checked against the bounds when the archive was opened.
  if (st.size > kMaxTotalUncompressedBytes) return Error("entry too large");
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) return Error(zip_strerror(z));
  std::string out(static_cast<size_t>(st.size), '\0');
  size_t got = 0;
  std::string error;
  for (;;) {
    zip_int64_t n;
    if (got < out.size()) {
      n = zip_fread(f, out.data() + got, out.size() - got);
    } else {
      // Read past the declared size: must be the end (and lets libzip check the CRC).
      char extra;
      n = zip_fread(f, &extra, 1);
      if (n > 0) {
        error = "entry is larger than its declared size";
        break;
      }
    }
    if (n < 0) {
      error = zip_file_strerror(f);
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  zip_fclose(f);
  if (!error.empty()) return Error(error);
  if (got != out.size()) return Error("entry is shorter than its declared size");
  return out;
}

Result<std::string> ZipReader::read_text(uint64_t index) const {
  Result<std::string> bytes = read_bytes(index);
  if (!bytes.ok()) return bytes;
  Status utf8 = check_utf8(*bytes);
  if (!utf8.ok()) return Error(utf8.error());
  return bytes;
}

struct ZipWriter::State {
  zip_source_t* source = nullptr;
  zip_t* zip = nullptr;
  // Entry contents must outlive the archive until zip_close; a deque never
  // moves its elements.
  std::deque<std::string> data;
  uint64_t entries = 0;

  ~State() {
    if (zip != nullptr) zip_discard(zip);
    if (source != nullptr) zip_source_free(source);
  }
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create() {
  ZipWriter w;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(text);
  }
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (z == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return Error(text);
  }
  zip_error_fini(&err);
  // Keep the source alive past zip_close so the finished bytes can be read back.
  zip_source_keep(src);
  w.state_->source = src;
  w.state_->zip = z;
  return w;
}

Status ZipWriter::set_options(int64_t index, bool directory) {
  zip_t* z = state_->zip;
  auto i = static_cast<zip_uint64_t>(index);
  const zip_uint32_t mode = directory ? 040755 : 0100644;
  // 0x10: the MS-DOS directory attribute, for readers that ignore Unix modes.
  const zip_uint32_t attributes = (mode << 16) | (directory ? 0x10 : 0);
  if (zip_set_file_compression(z, i, directory ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               directory ? 0 : 6) != 0 ||
      zip_file_set_dostime(z, i, 0, 0x0021, 0) != 0 ||
      zip_file_set_encryption(z, i, ZIP_EM_NONE, nullptr) != 0 ||
      zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
    return Error(zip_strerror(z));
  }
  return Status::Ok();
}

Status ZipWriter::add_directory(const std::string& name) {
  zip_t* z = state_->zip;
  zip_source_t* s = zip_source_buffer(z, nullptr, 0, 0);
  if (s == nullptr) return Error(zip_strerror(z));
  zip_int64_t index = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(s);
    return Error(zip_strerror(z));
  }
  ++state_->entries;
  return set_options(index, true);
}

Status ZipWriter::add_file(const std::string& name, std::string data) {
  zip_t* z = state_->zip;
  state_->data.push_back(std::move(data));
  const std::string& d = state_->data.back();
  zip_source_t* s = zip_source_buffer(z, d.data(), d.size(), 0);
  if (s == nullptr) return Error(zip_strerror(z));
  zip_int64_t index = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(s);
    return Error(zip_strerror(z));
  }
  ++state_->entries;
  return set_options(index, false);
}

Result<std::string> ZipWriter::finish() {
  if (state_->entries == 0) {
    // libzip writes nothing at all for an empty archive; an empty ZIP is its
    // end-of-central-directory record alone.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  zip_t* z = state_->zip;
  if (zip_close(z) != 0) return Error(zip_strerror(z));
  state_->zip = nullptr;
  state_->data.clear();
  zip_source_t* src = state_->source;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
    return Error(zip_error_strerror(zip_source_error(src)));
  }
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(src, out.data(), out.size());
  std::string error = n < 0 ? zip_error_strerror(zip_source_error(src)) : "";
  zip_source_close(src);
  if (!error.empty()) return Error(error);
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += "." + random_uuid_v4() + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Error(os_error_text(errno));
  return OutputFile(target, std::move(temp), fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      written_(other.written_) {
  other.fd_ = -1;
  other.temp_.clear();
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return Error(os_error_text(EBADF));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      discard();
      return Error(os_error_text(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd_) != 0) {
    int err = errno;
    discard();
    return Error(os_error_text(err));
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    discard();
    return Error(os_error_text(err));
  }
  written_ = true;
  return Status::Ok();
}

Status OutputFile::commit() {
  if (!written_ || temp_.empty()) return Error(os_error_text(EBADF));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    return Error(os_error_text(err));
  }
  temp_.clear();
  return Status::Ok();
}

}  // namespace tr::formats
