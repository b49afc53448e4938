/*
 * Checks downloaded model files and turns them into an installed model. Verification comes first:
 * both public checks share one routine and differ in their error texts, and the install functions
 * take the digest it yields as an argument. A multi-file package is assembled completely in a
 * staging folder, metadata included, before it replaces the model's folder, while a single file is
 * handed on to the offline import. Failures travel back as display texts in a Result.
 */
#include "redactor/package_install.h"

#include <algorithm>
#include <limits>

#include "base/data_root.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "redactor/model_catalog.h"

namespace tr::redactor {

namespace fs = std::filesystem;

namespace {

// Error wording for one kind of download. The OS error is appended to `unreadable`; the two
// prefixes are followed by the expected and then the actual value.
struct VerifyTexts {
  std::string_view unreadable;
  std::string_view empty;
  std::string_view size_prefix;
  std::string_view digest_prefix;
};

constexpr VerifyTexts kPackageFileTexts{"读取模型包临时文件失败: ", "下载的模型包文件为空", "模型包文件大小校验失败：预期 ",
                                        "模型包文件 SHA-256 校验不匹配：预期 "};
constexpr VerifyTexts kSingleFileTexts{"读取下载临时文件失败: ", "下载的模型文件为空", "模型文件大小校验失败：预期 ",
                                       "模型文件 SHA-256 校验不匹配：预期 "};

Result<VerifiedFile> verify_file(const fs::path& path, std::optional<uint64_t> expected_bytes,
                                 const std::optional<std::string>& expected_sha256, const VerifyTexts& texts) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return Error(std::string(texts.unreadable) + os_error_text(ec));
  // An empty file is refused even when no size is expected, or when the expected size is 0.
  if (size == 0) return Error(std::string(texts.empty));
  if (expected_bytes && *expected_bytes != size) {
    return Error(std::string(texts.size_prefix) + std::to_string(*expected_bytes) + " 字节，实际 " +
                 std::to_string(size) + " 字节");
  }
  // Hashed even without an expected digest, because the caller gets the digest back.
  Result<std::string> digest = sha256_file(path);
  if (!digest.ok()) return Error(digest.error());
  if (expected_sha256 && !same_digest(*expected_sha256, *digest)) {
    return Error(std::string(texts.digest_prefix) + *expected_sha256 + "，实际 " + *digest);
  }
  return VerifiedFile{size, std::move(*digest)};
}

}  // namespace

Result<InstalledModel> install_package_from_downloads(const fs::path& models_dir, const std::string& model_id,
                                                      const std::vector<DownloadedPackageFile>& files) {
  Result<StagingGuard> guard = StagingGuard::create(models_dir, model_id);
  if (!guard.ok()) return Error(guard.error());
  const fs::path& staging = guard->path();
  for (const DownloadedPackageFile& f : files) {
    // Relies on relative_path being validated beforehand: an absolute path on the right of `/`
    // would replace the staging folder altogether.
    const fs::path dest = staging / fs::path(f.relative_path);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Error("创建模型包子目录失败: " + os_error_text(ec));
    TR_RETURN_IF_ERROR(copy_model_file(f.path, dest, "复制模型包文件 " + f.relative_path + " 失败: "));
  }
  std::vector<fs::path> candidates;
  find_model_files(staging, &candidates);
  // The first path in sorted order becomes the primary file, so the choice does not depend on the
  // order in which the files were found.
  std::sort(candidates.begin(), candidates.end());
  if (candidates.empty()) return Error("模型包中未包含有效的非空模型包文件（.onnx / .gguf / .bin）");
  const std::string primary = relative_path_string(candidates.front(), staging);

  model::InstalledModelMetadata metadata;
  metadata.model_id = model_id;
  metadata.install_origin = model::InstallOrigin::kDownloaded;
  metadata.verification_status = model::VerificationStatus::kUnverifiedCustom;
  auto record = std::find_if(files.begin(), files.end(),
                             [&](const DownloadedPackageFile& f) { return f.relative_path == primary; });
  if (record != files.end()) {
    metadata.sha256 = record->sha256;
    metadata.source_url = record->source_url;
    // The status follows the primary file's record alone; without an expected digest it stays
    // kUnverifiedCustom.
    if (record->expected_sha256 && same_digest(*record->expected_sha256, record->sha256)) {
      metadata.verification_status = model::VerificationStatus::kVerified;
    }
  } else {
    Result<std::string> digest = sha256_file(candidates.front());
    if (!digest.ok()) return Error(digest.error());
    metadata.sha256 = std::move(*digest);
  }
  metadata.primary_file = primary;
  metadata.installed_at = now_iso8601_utc();
  // Written before the swap, so the metadata moves into place together with the files it
  // describes.
  TR_RETURN_IF_ERROR(write_installed_metadata(staging, metadata));

  const fs::path model_dir = models_dir / model_id;
  TR_RETURN_IF_ERROR(replace_model_dir(staging, model_dir, staging.parent_path(), model_id));
  // Only after a successful replacement; every earlier return leaves the guard armed.
  guard->disarm();
  return InstalledModel{model_dir, model_dir / fs::path(primary), std::move(metadata)};
}

Result<InstalledModel> install_downloaded_archive(const fs::path& models_dir, const fs::path& path,
                                                  const ModelDownloadPlan& plan, const std::string& sha256,
                                                  const std::optional<std::string>& url) {
  return import_offline_package(models_dir, plan.model_id, path, plan.primary_file, model::InstallOrigin::kDownloaded,
                                plan.sha256, sha256, url);
}

fs::path part_file_path(const fs::path& path) {
  fs::path out = path;
  // `+=` appends without a separator and keeps the extension: "a.onnx" becomes "a.onnx.part".
  out += ".part";
  return out;
}

std::optional<uint64_t> parse_content_range_total(std::string_view value) {
  size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = trim_white_space(value.substr(slash + 1));
  if (!total.empty() && total.front() == '+') total.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" gives no total instead of 0.
  if (total.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : total) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161, digit 5 passes and gives the largest uint64_t, while digit 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<VerifiedFile> verify_package_file(const fs::path& path, std::optional<uint64_t> expected_bytes,
                                         const std::optional<std::string>& expected_sha256) {
  return verify_file(path, expected_bytes, expected_sha256, kPackageFileTexts);
}

Result<std::string> verify_downloaded_file(const fs::path& path, const ModelDownloadPlan& plan) {
  Result<VerifiedFile> r = verify_file(path, plan.expected_bytes, plan.sha256, kSingleFileTexts);
  if (!r.ok()) return Error(r.error());
  return std::move(r->sha256);
}

}  // namespace tr::redactor
