// Installing a model package into the models folder: a bare model file
// (".onnx", ".gguf", ".bin") or a ZIP archive holding a package is copied or
// unpacked into a fresh staging folder, given its ".installed.json", and
// swapped into the model's place with one rename. An earlier installation of
// the same model survives every failure: it is moved aside for the swap and
// moved back when the swap fails.
//
// Staging folders live in "{models}/.staging", or in the folder of the
// program's own that work_folder.h gives when that is a link or no folder
// (a link is never entered). Each is locked (flock) by
// the installation that made it for as long as it runs, so installations in
// other processes on the same data folder (a second window, the invoke tool)
// tell it from a leftover. Folders there that no running installation holds
// (left by a crash) are removed before each new staging folder is made; a
// set-aside installation whose model folder is missing is moved back instead.
//
// Thread-safety: every function may run on any thread; two installations of
// one model work in different staging folders and swap one after the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.h"
#include "model/model_records.h"
#include "redactor/disk_reserve.h"

namespace tr::redactor {

// Bounds of a model archive: its entry count, and the total size of its
// entries, checked against the declared sizes before anything is unpacked
// and against the bytes actually written (an entry never grows past its
// declared size either). Every write of a model (the unpack, the copy of a
// model file) also leaves the disk its reserve (disk_reserve.h), asking
// `disk_space`: what is to be written is checked before the first byte (an
// archive's declared sizes, a folder or empty file at a block each), and
// every write is checked before it is made.
struct ModelArchiveLimits {
  uint64_t max_entries = 100000;
  uint64_t max_total_bytes = uint64_t{16} << 30;
  DiskSpaceProbe disk_space = probe_disk_space;
};
// Replaces the limits (tests only); null restores the defaults.
void set_model_archive_limits_for_testing(const ModelArchiveLimits* limits);

inline constexpr std::string_view kStagingFolderName = ".staging";

// A finished installation.
struct InstalledModel {
  std::filesystem::path model_dir;     // {models}/{id}
  std::filesystem::path primary_path;  // model_dir / metadata.primary_file
  model::InstalledModelMetadata metadata;
};

// A staging folder "{staging}/{id}-{uuid}" that is removed with its
// content when the guard ends armed. Movable, not copyable.
class StagingGuard {
 public:
  // Removes abandoned staging folders, then creates a new one (with the
  // staging and models folders). Error: "创建临时暂存目录失败: {}".
  static Result<StagingGuard> create(const std::filesystem::path& models_dir, const std::string& model_id);

  StagingGuard(StagingGuard&& other) noexcept;
  StagingGuard& operator=(StagingGuard&&) = delete;
  ~StagingGuard();

  const std::filesystem::path& path() const { return path_; }
  void disarm() { armed_ = false; }

 private:
  StagingGuard(std::filesystem::path path, int lock_fd);
  std::filesystem::path path_;
  bool armed_ = true;
  int lock_fd_ = -1;  // the folder, locked while the guard lives
};

// The same clean-up on its own: moves back every set-aside installation
// whose model folder is missing (an import killed between its two renames)
// and removes leftovers no running installation holds. Run at start-up and
// before a model is uninstalled.
void tidy_staging_folders(const std::filesystem::path& models_dir);

// The page's import of a picked file: checks the id (refusing "corvane")
// and the file, then import_offline_package with origin manual_import.
Result<InstalledModel> import_offline_model(const std::filesystem::path& models_dir, const std::string& model_id,
                                            const std::filesystem::path& source,
                                            const std::optional<std::string>& expected_sha256);

// Copies or unpacks `source` into a staging folder, records the metadata and
// swaps the folder into {models}/{id}. `package_file_name` decides the
// format and names a copied file. `known_sha256` is the source file's digest
// when the caller has it already.
Result<InstalledModel> import_offline_package(const std::filesystem::path& models_dir, const std::string& model_id,
                                              const std::filesystem::path& source,
                                              const std::string& package_file_name, model::InstallOrigin origin,
                                              const std::optional<std::string>& expected_sha256,
                                              const std::optional<std::string>& known_sha256,
                                              const std::optional<std::string>& source_url);

// Renames `from` to `to`; returns the error, empty on success.
using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves `staging` into `model_dir`, setting an existing installation aside in
// `staging_root` first and moving it back when the swap fails. Errors:
// "写入模型包目录失败: {}", "备份旧模型目录失败: {}", "替换模型包目录失败（已回滚旧模型）:
// {}", and, when even the move back fails, "替换模型包目录失败，旧模型回滚也失败（旧模型
// 保留在 {backup}）: {}；{}". `rename` is for tests; by default std::filesystem::rename.
Status replace_model_dir(const std::filesystem::path& staging, const std::filesystem::path& model_dir,
                         const std::filesystem::path& staging_root, const std::string& model_id,
                         const RenameFn& rename = nullptr);

// Copies the model file `from` into the new file `to` (never replacing a
// file, never through a link), leaving the disk its reserve. On failure what
// was written is removed. Errors: the reserve's refusal (DiskWriter::kCopy),
// or "{error_prefix}{the system's text}".
Status copy_model_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string_view error_prefix);

// True when the two digests are equal ignoring ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace tr::redactor
