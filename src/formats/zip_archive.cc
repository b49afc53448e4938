/*
 * Reads ZIP packages under size limits, builds new ones, and replaces output files by renaming.
 * Both open functions hand the libzip archive to from_archive, which checks the directory and
 * indexes the names before a caller can read anything; read_bytes then streams one entry and holds
 * it to its declared size. On the writing side the three add functions meet in add_source, and
 * contents are compressed only when finish or close runs. An output file goes from create through
 * write or written to commit, and an object dropped before commit deletes its temporary file.
 */
#include "formats/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <deque>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/user_file.h"
#include "formats/unicode_text.h"

namespace tr::formats {
namespace {

constexpr char kNotZip[] = "不是有效的 ZIP 文件（可能已损坏，或并非此格式）";

std::string zip_code_text(int code) {
  if (code == ZIP_ER_NOZIP) return kNotZip;
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

constexpr std::string_view kPasswordProtected =
    "文件受密码保护（已加密），请先在 Word/Excel 中取消密码并另存后再导入";

// Password-protected Office files are compound files, not ZIP archives.
bool is_compound_file(int fd) {
  static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  unsigned char head[8];
  return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::equal(std::begin(head), std::end(head), std::begin(kMagic));
}

std::string entry_label(const zip_stat_t& st, uint64_t index) {
  return st.valid & ZIP_STAT_NAME ? std::string(st.name) : std::to_string(index);
}

// Refuses an entry that would expand beyond the fixed per-entry bounds.
Status check_entry_bounds(const zip_stat_t& st, uint64_t index) {
  if ((st.valid & ZIP_STAT_SIZE) == 0) return Status::Ok();
  // size > 100 * comp_size, without overflow.
  const bool expands = (st.valid & ZIP_STAT_COMP_SIZE) == 0 || st.comp_size == 0 ||
                       st.size / st.comp_size > kMaxEntryRatio ||
                       (st.size / st.comp_size == kMaxEntryRatio && st.size % st.comp_size != 0);
  // An unknown or zero compressed size counts as expanding. With 1,000,000 compressed bytes,
  // 100,000,000 gives quotient 100 and remainder 0 and passes, while 100,000,001 leaves remainder
  // 1 and is refused. At or below 16 MiB the ratio is not held against an entry at all.
  if (st.size > kRatioFloorBytes && expands) {
    return Error("条目 " + entry_label(st, index) + " 解压后为 " + std::to_string(st.size) +
                 " 字节，超过压缩大小的 100 倍，已拒绝读取");
  }
  // from_archive relies on this too: past this check st.size is at most the total limit, so its
  // subtraction cannot wrap.
  if (st.size > kMaxTotalUncompressedBytes) return Error("压缩包解压后超过 512 MiB 上限，已拒绝读取");
  return Status::Ok();
}

// Entries are decompressed this much at a time.
constexpr uint64_t kReadChunkBytes = uint64_t{1} << 20;
// The most a deflate stream expands (its longest matches, 258 bytes from
// about two bits each), with room to spare.
constexpr uint64_t kMaxDeflateRatio = 1032;

}  // namespace

bool is_directory_entry_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

void ZipReader::Closer::operator()(zip_t* z) const { zip_discard(z); }

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& path, std::string_view open_prefix,
                                  std::string_view unzip_prefix, const EntryFilter& in_memory) {
  Result<RegularFile> file = open_regular_file(path, kMaxDocumentFileBytes);
  if (!file.ok()) return Error(std::string(open_prefix) + file.error());
  const uint64_t file_size = file->size();
  // The descriptor leaves the RegularFile here, so this function has to close it unless zip_fdopen
  // succeeds and the archive takes it over.
  const int fd = file->release();
  int code = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (z == nullptr) {
    // Looked at before the close, since the check reads through the same descriptor, which a
    // failed zip_fdopen leaves open.
    const bool protected_file = code == ZIP_ER_NOZIP && is_compound_file(fd);
    ::close(fd);
    return Error(std::string(unzip_prefix) +
                 (protected_file ? std::string(kPasswordProtected) : zip_code_text(code)));
  }
  return from_archive(z, nullptr, file_size, unzip_prefix, in_memory);
}

Result<ZipReader> ZipReader::open_bytes(std::string bytes, std::string_view unzip_prefix,
                                        const EntryFilter& in_memory) {
  // Held through a pointer because libzip keeps the address of the bytes: moving a std::string can
  // move a short string's characters, while moving the pointer leaves them in place. The 0 passed
  // below tells libzip not to free them.
  auto owned = std::make_unique<std::string>(std::move(bytes));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(owned->data(), owned->size(), 0, &err);
  if (src == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(std::string(unzip_prefix) + text);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    std::string text = zip_error_code_zip(&err) == ZIP_ER_NOZIP ? kNotZip : zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return Error(std::string(unzip_prefix) + text);
  }
  zip_error_fini(&err);
  const uint64_t size = owned->size();
  return from_archive(z, std::move(owned), size, unzip_prefix, in_memory);
}

Result<ZipReader> ZipReader::from_archive(zip_t* z, std::unique_ptr<std::string> bytes, uint64_t file_size,
                                          std::string_view unzip_prefix, const EntryFilter& in_memory) {
  // The bytes and the archive go into the reader first, so that the early returns below close the
  // archive.
  ZipReader reader;
  reader.bytes_ = std::move(bytes);
  reader.zip_.reset(z);
  reader.file_size_ = file_size;
  zip_int64_t n = zip_get_num_entries(z, 0);
  reader.count_ = n < 0 ? 0 : static_cast<uint64_t>(n);
  if (reader.count_ > kMaxEntries) {
    return Error(std::string(unzip_prefix) + "压缩包条目超过 " + std::to_string(kMaxEntries) +
                 " 个，已拒绝读取");
  }
  // Only the central directory is consulted; nothing is decompressed.
  reader.duplicate_.assign(reader.count_, false);
  uint64_t total = 0;
  for (uint64_t i = 0; i < reader.count_; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) continue;
    // emplace leaves an existing key alone, so the lowest index keeps the name. Later entries are
    // only marked and add nothing to the total.
    if (!reader.first_.emplace(st.name, i).second) {
      reader.duplicate_[i] = true;
      continue;
    }
    if ((in_memory && !in_memory(st.name)) || (st.valid & ZIP_STAT_SIZE) == 0) continue;
    Status bounds = check_entry_bounds(st, i);
    // Written as a subtraction so that the sum cannot overflow. With 300 MiB so far an entry of
    // 212 MiB just fits, because 300 is not greater than 512 - 212; one byte more is refused.
    if (bounds.ok() && total > kMaxTotalUncompressedBytes - st.size) {
      bounds = Error("压缩包解压后超过 512 MiB 上限，已拒绝读取");
    }
    if (!bounds.ok()) return Error(std::string(unzip_prefix) + bounds.error());
    total += st.size;
  }
  return reader;
}

Result<std::string> ZipReader::entry_name(uint64_t index) const {
  const char* name = zip_get_name(zip_.get(), index, 0);
  if (name == nullptr) return Error(zip_strerror(zip_.get()));
  return std::string(name);
}

std::optional<uint64_t> ZipReader::find(std::string_view name) const {
  auto it = first_.find(std::string(name));
  if (it == first_.end()) return std::nullopt;
  return it->second;
}

uint64_t ZipReader::declared_size(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return 0;
  return st.size;
}

Result<std::string> ZipReader::read_bytes(uint64_t index) const {
  zip_t* z = zip_.get();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) return Error(zip_strerror(z));
  if ((st.valid & ZIP_STAT_SIZE) == 0) return Error("entry size unknown");
  // Repeated here because opening applies it only to entries that the caller's filter selects.
  TR_RETURN_IF_ERROR(check_entry_bounds(st, index));
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) return Error(zip_strerror(z));
  // The header's sizes are claims: the buffer grows with the data really
  // decompressed, up to the declared size, never reserved by the claim, so
  // a small file declaring a huge entry costs no more than it holds.
  const uint64_t declared = st.size;
  // Deflate expands at most about 1032 times: what the archive can really
  // hold is reserved at once, so that an honest entry is read without
  // regrowing.
  const uint64_t compressed =
      std::min<uint64_t>(file_size_, (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : file_size_);
  std::string out;
  // An entry of 1,000 compressed bytes that declares 15,728,640 gets 1,000 * 1032 + 1,048,576 =
  // 2,080,576 bytes reserved. Should more really come, the string grows as it is appended to.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(declared, compressed * kMaxDeflateRatio + kReadChunkBytes)));
  std::string chunk(std::min<uint64_t>(declared + 1, kReadChunkBytes), '\0');
  std::string error;
  for (;;) {
    // One byte past the declared size must be the end (and lets libzip check the CRC).
    const uint64_t want = std::min<uint64_t>(chunk.size(), declared - out.size() + 1);
    zip_int64_t n = zip_fread(f, chunk.data(), want);
    if (n < 0) {
      error = zip_file_strerror(f);
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<uint64_t>(n) > declared) {
      error = "entry is larger than its declared size";
      break;
    }
    out.append(chunk.data(), static_cast<size_t>(n));
  }
  zip_fclose(f);
  if (!error.empty()) return Error(error);
  if (out.size() != declared) return Error("entry is shorter than its declared size");
  return out;
}

Status ZipReader::verify(uint64_t index) const {
  zip_file_t* f = zip_fopen_index(zip_.get(), index, 0);
  if (f == nullptr) return Error(zip_strerror(zip_.get()));
  std::string chunk(1 << 16, '\0');
  zip_int64_t n;
  // The loop has to run to the end of the entry, because libzip compares the CRC only there; a
  // mismatch then shows as a negative count.
  while ((n = zip_fread(f, chunk.data(), chunk.size())) > 0) {
  }
  std::string error = n < 0 ? zip_file_strerror(f) : "";
  zip_fclose(f);
  if (!error.empty()) return Error(error);
  return Status::Ok();
}

Result<std::string> ZipReader::read_text(uint64_t index) const {
  Result<std::string> bytes = read_bytes(index);
  if (!bytes.ok()) return bytes;
  Status utf8 = check_utf8(*bytes);
  if (!utf8.ok()) return Error(utf8.error());
  return bytes;
}

// What a writer needs until its archive is closed. A non-null source marks a memory archive and a
// null one a file archive; finish and close test it to refuse the other kind.
struct ZipWriter::State {
  zip_source_t* source = nullptr;  // memory archives: the buffer written to
  zip_t* zip = nullptr;
  std::filesystem::path path;  // file archives: the file written to
  // Entry contents must outlive the archive until zip_close; a deque never
  // moves its elements.
  std::deque<std::string> data;
  uint64_t entries = 0;

  // Covers a writer given up before finish or close. The archive goes before the source it uses,
  // and both before data, whose bytes the entries point to.
  ~State() {
    if (zip != nullptr) zip_discard(zip);
    if (source != nullptr) zip_source_free(source);
  }
};

namespace {

// libzip writes nothing at all for an empty archive; an empty ZIP is its
// end-of-central-directory record alone.
std::string empty_archive() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

}  // namespace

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
  // Two references exist now: the archive's, released when it is closed or discarded, and this
  // one, released by ~State.
  w.state_->source = src;
  w.state_->zip = z;
  return w;
}

Result<ZipWriter> ZipWriter::create_file(const std::filesystem::path& path) {
  ZipWriter w;
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (z == nullptr) return Error(zip_code_text(code));
  w.state_->zip = z;
  w.state_->path = path;
  return w;
}

Status ZipWriter::set_options(int64_t index, bool directory, int level) {
  zip_t* z = state_->zip;
  auto i = static_cast<zip_uint64_t>(index);
  // The Unix mode belongs in the upper 16 bits: a directory's 040755 is 0x41ED, giving 0x41ED0010,
  // and a file's 0100644 is 0x81A4, giving 0x81A40000.
  const zip_uint32_t mode = directory ? 040755 : 0100644;
  // 0x10: the MS-DOS directory attribute, for readers that ignore Unix modes.
  const zip_uint32_t attributes = (mode << 16) | (directory ? 0x10 : 0);
  if (zip_set_file_compression(z, i, directory ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               directory ? 0 : static_cast<zip_uint32_t>(level)) != 0 ||
      zip_file_set_dostime(z, i, 0, 0x0021, 0) != 0 ||
      zip_file_set_encryption(z, i, ZIP_EM_NONE, nullptr) != 0 ||
      zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
    return Error(zip_strerror(z));
  }
  return Status::Ok();
}

// Takes over source whatever happens: libzip owns it once zip_file_add succeeds, and it is freed
// here when that fails.
Status ZipWriter::add_source(const std::string& name, zip_source_t* source, bool directory, int level) {
  zip_t* z = state_->zip;
  if (source == nullptr) return Error(zip_strerror(z));
  zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return Error(zip_strerror(z));
  }
  ++state_->entries;
  return set_options(index, directory, level);
}

Status ZipWriter::add_directory(const std::string& name) {
  return add_source(name, zip_source_buffer(state_->zip, nullptr, 0, 0), true);
}

// The content moves into data before libzip gets its address and stays there until the archive is
// closed; the final 0 says that libzip must not free it.
Status ZipWriter::add_file(const std::string& name, std::string data, int level) {
  state_->data.push_back(std::move(data));
  const std::string& d = state_->data.back();
  return add_source(name, zip_source_buffer(state_->zip, d.data(), d.size(), 0), false, level);
}

Status ZipWriter::add_copy(const std::string& name, const ZipReader& source, uint64_t index) {
  // The compressed data as it stands; libzip deflates it on the way only
  // when the entry was stored.
  return add_source(name, zip_source_zip(state_->zip, source.zip_.get(), index, ZIP_FL_COMPRESSED, 0, -1),
                    false);
}

Result<std::string> ZipWriter::finish() {
  if (state_->source == nullptr) return Error("not a memory archive");
  if (state_->entries == 0) return empty_archive();
  zip_t* z = state_->zip;
  // Compresses and writes everything into the buffer, then frees the archive. On failure libzip
  // leaves it open, so zip stays set and ~State discards it.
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

Status ZipWriter::close() {
  if (state_->source != nullptr || state_->zip == nullptr) return Error("not a file archive");
  if (state_->entries == 0) {
    // libzip would remove the file rather than write an empty archive.
    zip_discard(state_->zip);
    state_->zip = nullptr;
    return write_file_atomic(state_->path, empty_archive());
  }
  zip_t* z = state_->zip;
  if (zip_close(z) != 0) return Error(zip_strerror(z));
  state_->zip = nullptr;
  state_->data.clear();
  return Status::Ok();
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // A target report.docx gives report.docx.{uuid}.tmp in the same folder, which keeps the later
  // rename within one file system.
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
  // The source gives up both, so its destructor neither closes the descriptor nor deletes the file
  // that this object now owns.
  other.fd_ = -1;
  other.temp_.clear();
}

OutputFile::~OutputFile() { discard(); }

// May be called repeatedly, since each resource is marked as gone once released. After commit
// temp_ is empty, so nothing is deleted.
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
  // write may take only part of the bytes, so the loop goes on from where it stopped; a call
  // interrupted by a signal is repeated.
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
  // Has to come before commit's rename, or after a crash the target's name could stand for a file
  // whose data never reached the disk.
  if (::fsync(fd_) != 0) {
    int err = errno;
    discard();
    return Error(os_error_text(err));
  }
  int fd = fd_;
  // Given up before the close: Linux frees the descriptor even when close reports an error, and
  // discard must not close it again.
  fd_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    discard();
    return Error(os_error_text(err));
  }
  written_ = true;
  return Status::Ok();
}

Status OutputFile::written() {
  if (temp_.empty()) return Error(os_error_text(EBADF));
  if (fd_ >= 0) ::close(fd_);
  // Opened afresh by name, because a writer that replaced the file left the old descriptor on the
  // previous one.
  fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0 || ::fsync(fd_) != 0) {
    int err = errno;
    discard();
    return Error(os_error_text(err));
  }
  ::close(fd_);
  fd_ = -1;
  written_ = true;
  return Status::Ok();
}

Status OutputFile::commit() {
  // Needs an earlier write or written that succeeded. After one commit temp_ is empty, so a second
  // call fails.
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
