// The model catalogue and the installed models: the fixed list of four
// named-entity models the page shows, the overlay of download facts on it,
// and the scan of the models folder that fills in what is installed.
//
// Nothing here keeps state: every listing looks at the disk again. Listing
// never fails; unreadable folders and damaged records only change what the
// list reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/model_records.h"
#include "redactor/download_catalog.h"

namespace tr::redactor {

// The four built-in entries ("corvane", "uie", "aiguard", "lfm25"), in order.
std::vector<model::ModelEntry> builtin_model_catalog();

// builtin_model_catalog() after enrich_model_list().
std::vector<model::ModelEntry> enriched_model_catalog(const std::optional<std::string>& custom_source);

// The list for the page: the enriched catalogue scanned against
// `models_dir`. The caller passes the settings' custom source (none when the
// settings cannot be loaded).
std::vector<model::ModelEntry> list_models(const std::filesystem::path& models_dir,
                                           const std::optional<std::string>& custom_source);

// Fills the installation fields of every entry from `models_dir`/<id>.
void scan_installed_models(const std::filesystem::path& models_dir, std::vector<model::ModelEntry>* list);

// Appends the candidate model files below `folder` (regular, non-empty, not
// links, extension onnx/gguf/bin in any case; names starting with "." are
// skipped at every level), in listing order, descending into sub-folders
// where met. An unreadable folder appends nothing.
void find_model_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>* out);

// True when the extension is "onnx", "gguf" or "bin" (ASCII case-insensitive).
bool model_file_kind(const std::filesystem::path& path);

// ".installed.json" of a model folder, or none on any failure.
std::optional<model::InstalledModelMetadata> read_installed_metadata(const std::filesystem::path& folder);

// Writes ".installed.json" (pretty JSON). Errors: "创建模型目录失败: {}",
// "写入模型元数据失败: {}".
Status write_installed_metadata(const std::filesystem::path& folder, const model::InstalledModelMetadata& record);

// Removes a model's folder and its download leftovers. Refuses "corvane" with
// "内置基线模型不可卸载"; errors "删除模型目录失败: {}", "删除模型下载残留文件失败: {}",
// "删除模型包下载缓存目录失败: {}".
Status purge_download_cache(const std::filesystem::path& models_dir, const std::string& model_id);

}  // namespace tr::redactor
