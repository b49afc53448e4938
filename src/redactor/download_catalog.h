// The download catalogue: which catalogue models can be downloaded, which
// files make up each package, their sizes and digests, and where each file
// may be fetched (the built-in mirror and hub, the user's custom source and
// its optional "manifest.json"). resolve_model_sources turns one entry into
// a ModelDownloadPlan with ordered, de-duplicated sources per file.
//
// Nothing here touches the network or the disk. Errors are user-facing texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/model_records.h"

namespace tr::redactor {

// One location of one file; lower priority values are tried first.
struct DownloadSource {
  std::string label;
  std::string url;
  uint8_t priority = 0;

  bool operator==(const DownloadSource&) const = default;
};

// One file of a multi-file package.
struct DownloadFileSpec {
  std::optional<uint64_t> bytes;
  std::string relative_path;  // "/"-separated, inside the package folder
  std::vector<DownloadSource> sources;
  std::optional<std::string> sha256;  // 64 lower-case hex digits

  bool operator==(const DownloadFileSpec&) const = default;
};

struct DownloadCatalogEntry {
  std::string id;
  std::string primary_file;
  std::optional<uint64_t> expected_bytes;
  std::vector<DownloadSource> sources;  // single-file package sources
  std::vector<DownloadFileSpec> files;  // multi-file package files
  std::optional<std::string> sha256;
  bool download_available = false;  // the entry's own sources may be used
};

// A resolved download. Multi-file when `files` is not empty (then `sources`
// is empty); otherwise one file fetched from `sources` in order.
struct ModelDownloadPlan {
  std::optional<uint64_t> expected_bytes;
  std::string model_id;
  std::string primary_file;
  std::vector<DownloadSource> sources;
  std::vector<DownloadFileSpec> files;
  std::optional<std::string> sha256;

  bool is_multi_file() const { return !files.empty(); }
};

inline constexpr std::string_view kMirrorSourceLabel = "HF-Mirror 国内主源";
inline constexpr std::string_view kHubSourceLabel = "HuggingFace 官方备用源";
inline constexpr std::string_view kCustomSourceLabel = "自定义源";
inline constexpr std::string_view kManifestSourceLabel = "自定义源 (manifest.json)";

// A fresh copy of the four catalogue entries: "corvane", "uie", "aiguard",
// "lfm25", in this order.
std::vector<DownloadCatalogEntry> download_catalog();

// The mirror (priority 1) and the hub (priority 2) URLs of `file` in `repo`.
std::vector<DownloadSource> builtin_mirror_sources(std::string_view repo, std::string_view file);

// Normalised custom source base URL (trimmed, trailing "/" removed, letter
// case kept), or "自定义下载源地址不能为空", "自定义下载源地址必须以 http:// 或
// https:// 开头", "自定义下载源地址缺少有效主机名".
Result<std::string> validate_custom_source_url(std::string_view text);
// "{base}/manifest.json", or the base's validation error.
Result<std::string> manifest_url_from_custom_source(std::string_view base);
// "{base}/{model id}/{file name}", or the first validation error.
Result<std::string> custom_source_file_url(std::string_view base, const std::string& model_id,
                                           std::string_view file_name);
// The absolute URL of a manifest entry's `url` against the normalised base.
Result<std::string> resolve_manifest_url(std::string_view base, std::string_view text);
// The package file name that a URL's last path component gives, if it is a
// valid name with extension onnx, gguf, zip or bin.
std::optional<std::string> package_file_name_from_url(std::string_view url);

// Absent (also for a blank text), the lower-case digest, or "无效的 SHA-256 校验值: {}".
Result<std::optional<std::string>> validate_sha256_hex(const std::optional<std::string>& text);
// The trimmed name, or "无效的模型包文件名: {}".
Result<std::string> validate_package_file_name(std::string_view text);
// The trimmed "/"-separated path, or "无效的模型包相对路径: {}".
Result<std::string> validate_relative_package_path(std::string_view text);

// The entry's own sources in ascending priority (stable); empty when the
// entry's built-in sources may not be used.
std::vector<DownloadSource> sort_sources_by_priority(const DownloadCatalogEntry& entry);

// The plan for `entry` with the optional custom source text and the parsed
// manifest of that source. Stops at the first error.
Result<ModelDownloadPlan> resolve_model_sources(const DownloadCatalogEntry& entry,
                                                const std::optional<std::string>& custom_source,
                                                const std::optional<model::RemoteModelManifest>& manifest);

// Overlays the catalogue's file name, size, digest and availability on the
// matching entries of `list`.
void apply_download_catalog(std::vector<model::ModelEntry>* list, const std::vector<DownloadCatalogEntry>& catalog,
                            const std::optional<std::string>& custom_source);

// apply_download_catalog with a fresh download_catalog().
void enrich_model_list(std::vector<model::ModelEntry>* list, const std::optional<std::string>& custom_source);

}  // namespace tr::redactor
