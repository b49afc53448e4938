#include "profiles/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/atomic_file.h"
#include "base/data_root.h"
#include "base/os_error.h"
#include "profiles/text_internal.h"

namespace tr::profiles {
namespace {

// The error texts and temporary-file prefix of one kind of stored file.
struct StoreTexts {
  const char* no_parent;
  const char* create_dir;
  const char* tmp_prefix;
  const char* create_tmp;
  const char* write_tmp;
  const char* sync_tmp;
  const char* rename;
};

constexpr StoreTexts kProfileTexts = {
    "词库包路径缺少父目录",       "创建词库包目录失败: ",       ".profile.",
    "创建临时词库包文件失败: ",   "写入临时词库包文件失败: ",   "落盘临时词库包文件失败: ",
    "原子替换词库包文件失败: ",
};

constexpr StoreTexts kDictionaryTexts = {
    "词库配置路径缺少父目录",       "创建配置目录失败: ",       ".dictionary.",
    "创建临时词库配置文件失败: ",   "写入临时词库配置文件失败: ",   "落盘临时词库配置文件失败: ",
    "原子替换词库配置文件失败: ",
};

Error framed(const char* prefix, int err) { return Error(std::string(prefix) + os_error_text(err)); }

bool names_a_folder(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing folder above it, nearest first as mkdir -p
// would: a folder (or a link to one) already there is fine, and the errno of
// the mkdir that failed is returned, so a file in the folder's own place is
// EEXIST and a file in a parent's place ENOTDIR. New folders get mode 0700:
// they hold word lists. Returns 0 or an errno value.
int create_private_dirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  int err = errno;
  if (err != ENOENT) return names_a_folder(dir) ? 0 : err;
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return err;
  if (int perr = create_private_dirs(parent); perr != 0) return perr;
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  err = errno;
  return names_a_folder(dir) ? 0 : err;
}

Status replace_atomically(const std::filesystem::path& target, const std::string& contents,
                          const StoreTexts& texts) {
  const std::filesystem::path dir = target.parent_path();
  if (dir.empty()) return Error(texts.no_parent);
  if (int err = create_private_dirs(dir); err != 0) return framed(texts.create_dir, err);

  const std::filesystem::path tmp = dir / (std::string(texts.tmp_prefix) + random_uuid_v4() + ".tmp");
  // O_EXCL: the name is fresh; never write through a link planted under it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return framed(texts.create_tmp, errno);
  auto fail = [&](const char* prefix, int err, bool close_fd) {
    if (close_fd) ::close(fd);
    ::unlink(tmp.c_str());
    return Status(framed(prefix, err));
  };
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(texts.write_tmp, errno, true);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(texts.sync_tmp, errno, true);
  // close() reporting a delayed write error counts as a failed flush.
  if (::close(fd) != 0) return fail(texts.sync_tmp, errno, false);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(texts.rename, errno, false);
  return Status::Ok();
}

}  // namespace

Status write_profile_file(const std::filesystem::path& target, const model::RedactionProfile& profile) {
  return replace_atomically(target, model::serialize_redaction_profile_pretty(profile), kProfileTexts);
}

Status write_dictionary_file(const std::filesystem::path& target, const model::DictionaryProfile& profile) {
  return replace_atomically(target, model::serialize_dictionary_profile_pretty(profile), kDictionaryTexts);
}

model::LoadedDictionaryProfile read_dictionary_file(const std::filesystem::path& path) {
  model::LoadedDictionaryProfile missing;
  auto text = read_file(path);
  if (!text.ok() || !text_internal::is_valid_utf8(*text)) return missing;
  auto parsed = model::parse_dictionary_profile_json(*text);
  if (!parsed.ok()) return missing;
  model::LoadedDictionaryProfile out;
  out.exists = true;
  out.version = parsed->version;
  out.dict_raw = std::move(parsed->dict_raw);
  out.whitelist = std::move(parsed->whitelist);
  return out;
}

model::LoadedDictionaryProfile load_dictionary_profile() {
  return read_dictionary_file(data_root_dir() / kDictionaryFileName);
}

Status save_dictionary_profile(const model::DictionaryProfile& profile) {
  DataFolderLock lock;
  return write_dictionary_file(data_root_dir() / kDictionaryFileName, profile);
}

}  // namespace tr::profiles
