// Turning verified downloads into an installed model: the files of a
// multi-file package are copied from the download cache into a staging
// folder and swapped in; a single downloaded file goes through the offline
// import (which also unpacks archives). Also the verification of downloaded
// files against their expected size and digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "redactor/download_catalog.h"
#include "redactor/model_import.h"

namespace tr::redactor {

// One verified file of a package in the download cache.
struct DownloadedPackageFile {
  std::string relative_path;  // validated, "/"-separated
  std::filesystem::path path;
  uint64_t bytes = 0;
  std::string sha256;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> source_url;
};

// Copies the files into a staging folder, picks the primary model file and
// swaps the folder into {models}/{id} with origin "downloaded". The cached
// files stay. Errors: "创建临时暂存目录失败: {}", "创建模型包子目录失败: {}",
// "复制模型包文件 {} 失败: {}", "模型包中未包含有效的非空模型包文件（.onnx / .gguf /
// .bin）", and those of hashing, metadata writing and replacement.
Result<InstalledModel> install_package_from_downloads(const std::filesystem::path& models_dir,
                                                      const std::string& model_id,
                                                      const std::vector<DownloadedPackageFile>& files);

// Installs the single downloaded file at `path` under the plan's primary
// file name through import_offline_package, with the digest computed during
// verification and the URL that delivered it.
Result<InstalledModel> install_downloaded_archive(const std::filesystem::path& models_dir,
                                                  const std::filesystem::path& path, const ModelDownloadPlan& plan,
                                                  const std::string& sha256, const std::optional<std::string>& url);

// `path` with ".part" appended to its last component.
std::filesystem::path part_file_path(const std::filesystem::path& path);

// The total after the last "/" of a Content-Range value ("bytes 0-9/100"
// gives 100); none for "*", an empty or malformed total, or an overflow.
std::optional<uint64_t> parse_content_range_total(std::string_view value);

// Size and digest of a package file, checked against what is expected: size
// first, so a wrong size never costs a hash. Errors: "读取模型包临时文件失败: {}",
// "下载的模型包文件为空", "模型包文件大小校验失败：预期 {} 字节，实际 {} 字节", those of
// sha256_file, "模型包文件 SHA-256 校验不匹配：预期 {}，实际 {}".
struct VerifiedFile {
  uint64_t bytes = 0;
  std::string sha256;
};
Result<VerifiedFile> verify_package_file(const std::filesystem::path& path, std::optional<uint64_t> expected_bytes,
                                         const std::optional<std::string>& expected_sha256);

// The same checks for a single-file download against the plan, with the
// texts "读取下载临时文件失败: {}", "下载的模型文件为空", "模型文件大小校验失败：预期 {}
// 字节，实际 {} 字节", "模型文件 SHA-256 校验不匹配：预期 {}，实际 {}". Answer: the digest.
Result<std::string> verify_downloaded_file(const std::filesystem::path& path, const ModelDownloadPlan& plan);

}  // namespace tr::redactor
