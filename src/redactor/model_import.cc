#include "redactor/model_import.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "base/data_root.h"
#include "base/os_error.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "model/settings.h"
#include "redactor/model_catalog.h"
#include "redactor/work_folder.h"

namespace tr::redactor {

namespace fs = std::filesystem;
using model::InstallOrigin;
using model::InstalledModelMetadata;
using model::VerificationStatus;

namespace {

constexpr std::string_view kBackupInfix = "-backup-";
constexpr size_t kUuidLength = 36;
const std::string kUnpackFailed = "解压模型文件失败: ";

// Staging and backup folders that an installation of this process is using;
// everything else in ".staging" is left over from an earlier run.
std::mutex g_limits_mu;
ModelArchiveLimits g_limits;

ModelArchiveLimits archive_limits() {
  std::lock_guard<std::mutex> lock(g_limits_mu);
  return g_limits;
}

std::mutex g_active_mu;
std::set<std::string>& active_staging() {
  static auto* set = new std::set<std::string>();
  return *set;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

// The model id of a backup folder name "{id}-backup-{uuid}", if it is one.
std::optional<std::string> backup_model_id(const std::string& name) {
  if (name.size() <= kBackupInfix.size() + kUuidLength) return std::nullopt;
  const size_t infix = name.size() - kUuidLength - kBackupInfix.size();
  if (name.compare(infix, kBackupInfix.size(), kBackupInfix) != 0) return std::nullopt;
  std::string id = name.substr(0, infix);
  if (!validate_model_id(id).ok()) return std::nullopt;
  return id;
}

// Holds the lock file "{models}/.staging.lock" of every process using this
// models folder: staging folders are made and locked, swaps are done and
// leftovers are cleaned under it, so no process ever sees another's folder
// half made or a set-aside installation in the middle of a swap.
class StagingFolderLock {
 public:
  explicit StagingFolderLock(const fs::path& models_dir) {
    std::error_code ec;
    fs::create_directories(models_dir, ec);
    fd_ = ::open((models_dir / ".staging.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Without the lock file (a read-only folder) nothing can be installed
    // anyway; the work goes on unlocked and fails at its own step.
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StagingFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StagingFolderLock(const StagingFolderLock&) = delete;
  StagingFolderLock& operator=(const StagingFolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Opens the folder `p` and takes its lock without waiting: the descriptor,
// or -1 when another holder (another process, or another descriptor of
// this one) has it. A path that is no folder counts as not held (-2).
int try_hold_folder(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -2;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// REQUIRES: g_active_mu and the models folder's StagingFolderLock held;
// `root` is the staging folder own_work_folder gave.
// Removes what no installation owns, here or in another process (a running
// installation holds its staging folder's lock for its whole life); a
// set-aside installation whose model folder is gone is put back rather than
// deleted.
void clean_abandoned_staging(const fs::path& models_dir, const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!active_staging().count(it->path().string())) leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) {
    const int held = try_hold_folder(p);
    if (held == -1) continue;  // another process is using it
    struct Release {
      int fd;
      ~Release() {
        if (fd >= 0) ::close(fd);
      }
    } release{held};
    if (std::optional<std::string> id = backup_model_id(p.filename().string())) {
      const fs::path model_dir = models_dir / *id;
      if (!path_exists(model_dir)) {
        std::error_code rec;
        fs::rename(p, model_dir, rec);
        if (!rec) continue;
      }
    }
    std::error_code rec;
    fs::remove_all(p, rec);
  }
}

void set_active(const fs::path& p, bool active) {
  std::lock_guard<std::mutex> lock(g_active_mu);
  if (active) {
    active_staging().insert(p.string());
  } else {
    active_staging().erase(p.string());
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cased extension of a file name; none without one or when not UTF-8.
std::optional<std::string> lower_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  std::string lower;
  for (char c : ext) lower.push_back(ascii_lower(c));
  return lower;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Where an archive entry lands below the staging folder, or the guard's
// refusal; an empty path means the entry is skipped.
Result<fs::path> entry_relative_path(const std::string& name) {
  // The archive reader's enclosed-name test, with the Windows reading of a
  // name as well as the POSIX one: "\" separates, and a drive or root prefix
  // ("C:", "/", "\") is not enclosed.
  bool enclosed = name.find('\0') == std::string::npos;
  if (enclosed && !name.empty()) {
    enclosed = name[0] != '/' && name[0] != '\\' &&
               !(name.size() >= 2 && name[1] == ':' &&
                 ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')));
  }
  if (enclosed) {
    int depth = 0;
    size_t start = 0;
    while (start <= name.size()) {
      size_t end = name.find_first_of("/\\", start);
      if (end == std::string::npos) end = name.size();
      std::string_view part(name.data() + start, end - start);
      if (part == "..") {
        if (--depth < 0) enclosed = false;
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      start = end + 1;
    }
  }
  if (!enclosed) return Error("ZIP 离线包包含非法路径条目（Zip Slip）: " + name);
  if (name.empty() || name[0] == '/' || name[0] == '\\') return Error("ZIP 离线包包含非法绝对路径条目: " + name);

  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= slashed.size()) {
    size_t end = slashed.find('/', start);
    if (end == std::string::npos) end = slashed.size();
    std::string piece = slashed.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return Error("ZIP 离线包包含路径穿越条目（Zip Slip）: " + name);
    pieces.push_back(std::move(piece));
  }
  for (const std::string& piece : pieces) {
    if (piece.find(':') != std::string::npos) return Error("ZIP 离线包包含非法盘符路径条目: " + name);
  }
  fs::path rel;
  for (const std::string& piece : pieces) rel /= piece;
  for (const fs::path& component : rel) {
    const std::string c = component.string();
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) {
      return Error("ZIP 离线包包含非法路径组件: " + name);
    }
  }
  return rel;
}

// Copies the entry's decompressed bytes into `fd` (a file in `dir`), never
// more than `limit`, and none that would leave the disk less than its reserve.
// Errors: "解压模型文件失败: {why}", or the reserve's refusal.
Status copy_entry(zip_t* za, zip_uint64_t index, int fd, const fs::path& dir, uint64_t limit,
                  const ModelArchiveLimits& limits, uint64_t declared_total, uint64_t* written_total) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, index, 0));
  if (!file) return Error(kUnpackFailed + zip_strerror(za));
  std::vector<char> buf(1 << 16);
  uint64_t written = 0;
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
    if (n < 0) return Error(kUnpackFailed + zip_file_strerror(file.get()));
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    *written_total += static_cast<uint64_t>(n);
    if (written > limit || *written_total > limits.max_total_bytes) return Error(kUnpackFailed + "条目解压后大于其声明的大小");
    // This chunk and what the declared sizes say is still to come.
    const uint64_t to_come = static_cast<uint64_t>(n) + declared_total - std::min(declared_total, *written_total);
    if (std::optional<std::string> no_space =
            disk_reserve_shortfall(limits.disk_space, dir, to_come, DiskWriter::kUnpack)) {
      return Error(*no_space);
    }
    if (Status w = write_all(fd, std::string_view(buf.data(), static_cast<size_t>(n))); !w.ok()) {
      return Error(kUnpackFailed + w.error());
    }
  }
  return Status::Ok();
}

// Unpacks every entry of the archive at `source` into `staging`.
Status extract_model_archive(const fs::path& source, const fs::path& staging) {
  Result<RegularFile> file = open_regular_file(source, kMaxModelFileBytes);
  if (!file.ok()) return Error("打开 ZIP 离线包失败: " + file.error());
  const int fd = file->release();
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &zerr));
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, zerr);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error("解析 ZIP 离线包失败，文件可能已损坏: " + text);
  }
  const ModelArchiveLimits limits = archive_limits();
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
    return Error("ZIP 离线包条目过多（上限 " + std::to_string(limits.max_entries) + " 个）");
  }
  uint64_t declared = 0;
  uint64_t blocks = 0;  // folders and empty files, a block each on the disk
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za.get(), i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      declared = st.size > limits.max_total_bytes - declared ? limits.max_total_bytes + 1 : declared + st.size;
      if (st.size == 0) ++blocks;
    }
  }
  if (declared > limits.max_total_bytes) {
    return Error("ZIP 离线包解压后总大小超过上限（" + std::to_string(limits.max_total_bytes) + " 字节）");
  }
  if (std::optional<std::string> no_space = disk_reserve_shortfall(
          limits.disk_space, staging, declared + blocks * kDiskBlockBytes, DiskWriter::kUnpack)) {
    return Error(*no_space);
  }

  uint64_t written_total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    const char* raw_name = zip_get_name(za.get(), i, 0);
    if (raw_name == nullptr || zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      return Error(std::string("读取 ZIP 条目失败: ") + zip_strerror(za.get()));
    }
    const std::string name = raw_name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
        ((attributes >> 16) & S_IFMT) == S_IFLNK) {
      return Error("ZIP 离线包不允许包含符号链接条目: " + name);
    }
    Result<fs::path> rel = entry_relative_path(name);
    if (!rel.ok()) return Error(rel.error());
    if (rel->empty()) continue;
    const fs::path target = staging / *rel;
    const fs::path lexical = target.lexically_relative(staging);
    if (lexical.empty() || *lexical.begin() == "..") return Error("ZIP 离线包条目超出解压目录边界: " + name);

    std::error_code ec;
    if (st.size == 0) {
      // A folder or an empty file takes a block however little it holds:
      // many of them fill a disk as surely as one large file.
      const uint64_t data_to_come = declared - std::min(declared, written_total);
      if (std::optional<std::string> no_space = disk_reserve_shortfall(
              limits.disk_space, staging, data_to_come + blocks * kDiskBlockBytes, DiskWriter::kUnpack)) {
        return Error(*no_space);
      }
      if (blocks > 0) --blocks;
    }
    if (name.back() == '/' || name.back() == '\\') {
      fs::create_directories(target, ec);
      if (ec) return Error("创建 ZIP 解压子目录失败: " + os_error_text(ec));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Error("创建 ZIP 解压父目录失败: " + os_error_text(ec));
    // O_NOFOLLOW: a link never stands in the staging folder, and none is followed.
    FdCloser out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) return Error("创建解压文件失败: " + os_error_text(errno));
    Status copied = copy_entry(za.get(), i, out.fd, target.parent_path(), st.size, limits, declared, &written_total);
    if (!copied.ok()) return copied;
  }
  return Status::Ok();
}

}  // namespace

void set_model_archive_limits_for_testing(const ModelArchiveLimits* limits) {
  std::lock_guard<std::mutex> lock(g_limits_mu);
  g_limits = limits ? *limits : ModelArchiveLimits{};
}

Status copy_model_file(const fs::path& from, const fs::path& to, std::string_view error_prefix) {
  const std::string prefix(error_prefix);
  Result<RegularFile> in = open_regular_file(from, kMaxModelFileBytes);
  if (!in.ok()) return Error(prefix + in.error());
  const DiskSpaceProbe probe = archive_limits().disk_space;
  const fs::path dir = to.parent_path();
  uint64_t to_come = in->size();
  if (std::optional<std::string> no_space = disk_reserve_shortfall(probe, dir, to_come, DiskWriter::kCopy)) {
    return Error(*no_space);
  }
  FdCloser out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (out.fd < 0) return Error(prefix + os_error_text(errno));
  auto fail = [&](std::string text) -> Status {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(to.c_str());
    return Error(std::move(text));
  };
  std::vector<char> buf(1 << 20);
  while (true) {
    const ssize_t n = ::read(in->fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(prefix + os_error_text(errno));
    if (n == 0) break;
    // The file may have grown since it was opened: at least this chunk.
    to_come = std::max(to_come, static_cast<uint64_t>(n));
    if (std::optional<std::string> no_space = disk_reserve_shortfall(probe, dir, to_come, DiskWriter::kCopy)) {
      return fail(*no_space);
    }
    if (Status w = write_all(out.fd, std::string_view(buf.data(), static_cast<size_t>(n))); !w.ok()) {
      return fail(prefix + w.error());
    }
    to_come -= static_cast<uint64_t>(n);
  }
  if (::close(out.fd) != 0) {
    out.fd = -1;
    const int err = errno;
    ::unlink(to.c_str());
    return Error(prefix + os_error_text(err));
  }
  out.fd = -1;
  return Status::Ok();
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

StagingGuard::StagingGuard(fs::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

StagingGuard::StagingGuard(StagingGuard&& other) noexcept
    : path_(std::move(other.path_)), armed_(other.armed_), lock_fd_(other.lock_fd_) {
  other.armed_ = false;
  other.path_.clear();
  other.lock_fd_ = -1;
}

StagingGuard::~StagingGuard() {
  if (!path_.empty()) {
    if (armed_ && path_exists(path_)) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    set_active(path_, false);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<StagingGuard> StagingGuard::create(const fs::path& models_dir, const std::string& model_id) {
  StagingFolderLock folder_lock(models_dir);
  std::lock_guard<std::mutex> lock(g_active_mu);
  Result<fs::path> root = make_own_work_folder(models_dir, kStagingFolderName);
  if (!root.ok()) return Error("创建临时暂存目录失败: " + root.error());
  clean_abandoned_staging(models_dir, *root);
  const fs::path path = *root / (model_id + "-" + random_uuid_v4());
  if (::mkdir(path.c_str(), 0755) != 0) return Error("创建临时暂存目录失败: " + os_error_text(errno));
  // Held until the guard ends, also after the folder was swapped into place:
  // other processes' clean-ups leave it alone.
  const int held = try_hold_folder(path);
  active_staging().insert(path.string());
  return StagingGuard(path, held < 0 ? -1 : held);
}

void tidy_staging_folders(const fs::path& models_dir) {
  const std::optional<fs::path> root = own_work_folder(models_dir, kStagingFolderName);
  std::error_code ec;
  if (!root || !fs::is_directory(fs::symlink_status(*root, ec))) return;
  StagingFolderLock folder_lock(models_dir);
  std::lock_guard<std::mutex> lock(g_active_mu);
  clean_abandoned_staging(models_dir, *root);
}

Status replace_model_dir(const fs::path& staging, const fs::path& model_dir, const fs::path& staging_root,
                         const std::string& model_id, const RenameFn& rename) {
  auto do_rename = [&](const fs::path& from, const fs::path& to) {
    if (rename) return rename(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  if (!path_exists(model_dir)) {
    if (std::error_code e = do_rename(staging, model_dir)) return Error("写入模型包目录失败: " + os_error_text(e));
    return Status::Ok();
  }
  // Both renames under the folder lock: no other process's clean-up sees
  // the set-aside installation while the model folder is missing.
  StagingFolderLock folder_lock(staging_root.parent_path());
  const fs::path backup = staging_root / (model_id + std::string(kBackupInfix) + random_uuid_v4());
  set_active(backup, true);
  struct Release {
    const fs::path& p;
    ~Release() { set_active(p, false); }
  } release{backup};
  if (std::error_code e = do_rename(model_dir, backup)) return Error("备份旧模型目录失败: " + os_error_text(e));
  if (std::error_code e = do_rename(staging, model_dir)) {
    if (std::error_code back = do_rename(backup, model_dir)) {
      // The old installation is still whole in the backup folder; the next
      // installation's clean-up moves it back while the model folder is absent.
      return Error("替换模型包目录失败，旧模型回滚也失败（旧模型保留在 " + backup.string() + "）: " + os_error_text(e) +
                   "；" + os_error_text(back));
    }
    return Error("替换模型包目录失败（已回滚旧模型）: " + os_error_text(e));
  }
  std::error_code ec;
  fs::remove_all(backup, ec);
  return Status::Ok();
}

Result<InstalledModel> import_offline_model(const fs::path& models_dir, const std::string& model_id,
                                            const fs::path& source, const std::optional<std::string>& expected_sha256) {
  TR_RETURN_IF_ERROR(validate_model_id(model_id));
  if (model_id == model::kBaselineModelId) return Error("内置基线模型不可覆盖导入");
  std::error_code ec;
  fs::file_status st = fs::status(source, ec);
  if (ec || !fs::exists(st)) return Error("所选离线模型文件不存在");
  if (!fs::is_regular_file(st)) return Error("所选路径不是有效文件");
  uintmax_t size = fs::file_size(source, ec);
  if (ec || size == 0) return Error("所选离线模型文件为空");
  const std::string name = source.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return Error("无法识别导入文件名");
  return import_offline_package(models_dir, model_id, source, name, InstallOrigin::kManualImport, expected_sha256,
                                std::nullopt, std::nullopt);
}

Result<InstalledModel> import_offline_package(const fs::path& models_dir, const std::string& model_id,
                                              const fs::path& source, const std::string& package_file_name,
                                              InstallOrigin origin, const std::optional<std::string>& expected_sha256,
                                              const std::optional<std::string>& known_sha256,
                                              const std::optional<std::string>& source_url) {
  const std::optional<std::string> ext = lower_extension(package_file_name);

  unsigned char head[4] = {0, 0, 0, 0};
  ssize_t head_len = 0;
  {
    // A FIFO or a device picked by the user is refused here, before anything
    // reads from it or copies it.
    Result<RegularFile> in = open_regular_file(source, kMaxModelFileBytes);
    if (!in.ok()) return Error("打开离线模型文件失败: " + in.error());
    head_len = ::read(in->fd(), head, sizeof head);
    if (head_len < 0) return Error("读取离线模型文件头失败: " + os_error_text(errno));
  }
  auto head_is = [&](std::string_view magic) {
    return static_cast<size_t>(head_len) >= magic.size() &&
           std::equal(magic.begin(), magic.end(), head, [](char m, unsigned char h) { return static_cast<unsigned char>(m) == h; });
  };
  const bool is_zip = head_is(std::string_view("PK\x03\x04", 4)) || ext == "zip";

  Result<StagingGuard> guard = StagingGuard::create(models_dir, model_id);
  if (!guard.ok()) return Error(guard.error());
  const fs::path& staging = guard->path();

  std::string primary;
  std::optional<std::string> digest;
  VerificationStatus status = VerificationStatus::kUnverifiedCustom;
  if (!is_zip) {
    if (ext != "onnx" && ext != "bin" && ext != "gguf") {
      return Error("不支持的模型包文件格式：" + package_file_name + "（仅支持 .zip / .onnx / .gguf / .bin）");
    }
    if (ext == "gguf" && !head_is("GGUF")) return Error("无效的 GGUF 模型包文件：缺少 GGUF 文件头魔数");
    const fs::path name(package_file_name);
    if (name.has_parent_path() || name.filename() != name) return Error("无法识别导入文件名");
    TR_RETURN_IF_ERROR(copy_model_file(source, staging / name, "复制离线模型包文件失败: "));
    if (known_sha256) {
      digest = *known_sha256;
    } else {
      Result<std::string> hashed = sha256_file(staging / name);
      if (!hashed.ok()) return Error(hashed.error());
      digest = std::move(*hashed);
    }
    primary = package_file_name;
    if (expected_sha256 && same_digest(*digest, *expected_sha256)) status = VerificationStatus::kVerified;
  } else {
    if (ext == "zip" && !head_is("PK")) return Error("无效的 ZIP 离线包：缺少 PK 文件头魔数");
    TR_RETURN_IF_ERROR(extract_model_archive(source, staging));
    std::vector<fs::path> candidates;
    find_model_files(staging, &candidates);
    std::sort(candidates.begin(), candidates.end());
    if (candidates.empty()) return Error("离线压缩包中未包含有效的非空模型包文件（.onnx / .gguf / .bin）");
    fs::path chosen = candidates.front();
    if (known_sha256) {
      digest = *known_sha256;
    } else {
      Result<std::string> hashed = sha256_file(source);
      if (!hashed.ok()) return Error(hashed.error());
      digest = std::move(*hashed);
    }
    if (expected_sha256) {
      if (same_digest(*digest, *expected_sha256)) {
        status = VerificationStatus::kVerified;
      } else {
        // The expected digest may be that of one model file inside the
        // archive. That file is then the one installed as the primary file:
        // the verified status vouches for the file that gets loaded.
        for (const fs::path& candidate : candidates) {
          Result<std::string> hashed = sha256_file(candidate);
          if (hashed.ok() && same_digest(*hashed, *expected_sha256)) {
            status = VerificationStatus::kVerified;
            digest = std::move(*hashed);
            chosen = candidate;
            break;
          }
        }
      }
    }
    primary = relative_path_string(chosen, staging);
  }

  InstalledModelMetadata metadata;
  metadata.model_id = model_id;
  metadata.install_origin = origin;
  metadata.verification_status = status;
  metadata.sha256 = digest;
  metadata.primary_file = primary;
  metadata.installed_at = now_iso8601_utc();
  metadata.source_url = source_url;
  TR_RETURN_IF_ERROR(write_installed_metadata(staging, metadata));

  const fs::path model_dir = models_dir / model_id;
  TR_RETURN_IF_ERROR(replace_model_dir(staging, model_dir, staging.parent_path(), model_id));
  guard->disarm();
  InstalledModel installed{model_dir, model_dir / fs::path(primary), std::move(metadata)};
  return installed;
}

}  // namespace tr::redactor
