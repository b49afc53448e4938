/*
 * Keeps the table of known models and matches it against the files below the models folder. A
 * listing starts from fixed entries, passes through enrichment with the caller's custom source,
 * and then gets its install state from a disk scan in which each entry owns the subfolder named
 * after its id. Model files decide whether an entry counts as installed; a small metadata record
 * beside them supplies origin, verification status and install time. Purging deletes that
 * subfolder together with the model's leftovers in the downloads folder.
 */
#include "redactor/model_catalog.h"

#include <algorithm>
#include <system_error>

#include "base/atomic_file.h"
#include "base/data_root.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "redactor/download_catalog.h"
#include "redactor/work_folder.h"

namespace tr::redactor {

namespace fs = std::filesystem;
using model::InstallOrigin;
using model::ModelEntry;
using model::VerificationStatus;

namespace {

// Written into each model's own folder. It has no model extension and a leading dot, so a folder
// holding only this record still counts as not installed.
constexpr std::string_view kInstalledMetadataFile = ".installed.json";

// Folds only A to Z, independent of locale, which is enough for file extensions and hex digests.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string lossy_path_text(const fs::path& p) {
  const std::string& raw = p.native();
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t len;
    char32_t cp = decode_utf8_at(raw, i, &len);
    // A genuine U+FFFD takes three bytes in UTF-8, so a length of 1 on a high byte marks one that
    // could not be decoded. Each such byte is replaced singly.
    if (cp == 0xFFFD && len == 1 && static_cast<unsigned char>(raw[i]) >= 0x80) {
      append_utf8(&out, 0xFFFD);
    } else {
      out.append(raw, i, len);
    }
    i += len;
  }
  return out;
}

// Fills the descriptive fields only; install state, download data and artifact name are left for
// the caller to set.
ModelEntry entry(std::string id, std::string name, std::string size, uint32_t ram, std::string runtime,
                 std::string badge, bool rec, std::string desc, bool ready, std::optional<std::string> note) {
  ModelEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.size = std::move(size);
  e.ram_mb = ram;
  e.runtime = std::move(runtime);
  e.badge = std::move(badge);
  e.badge_rec = rec;
  e.desc = std::move(desc);
  e.engine_ready = ready;
  e.engine_note = std::move(note);
  return e;
}

}  // namespace

// Ids double as folder names below the models folder, so renaming one would cut it off from files
// already installed.
std::vector<ModelEntry> builtin_model_catalog() {
  std::vector<ModelEntry> list;
  ModelEntry corvane = entry("corvane", "内置启发式基线", "0 MB", 0, "本地启发式规则 · 即开即用", "默认内置", false,
                             "随软件内置的零体积上下文规则补漏器，无需下载即可提供基础中文人名与称谓识别。", true,
                             std::nullopt);
  corvane.installed = true;
  corvane.enabled = true;
  corvane.install_origin = InstallOrigin::kBuiltin;
  corvane.verification_status = VerificationStatus::kBuiltin;
  corvane.artifact_filename = "builtin-heuristic-baseline";
  list.push_back(std::move(corvane));

  ModelEntry uie = entry("uie", "中文 RoBERTa-CLUENER NER (INT8)", "98 MB", 260, "ONNX INT8 · GPU/CPU", "中文机构推荐",
                         true,
                         "标准中文命名实体识别模型包（CLUENER2020 INT8），擅长识别人名、公司、组织机构、政府部门与地址。",
                         true, std::nullopt);
  uie.download_available = true;
  uie.artifact_filename = "model.int8.onnx";
  // The exact count behind the "98 MB" shown to users: 102899812 / 1048576 is about 98.1. Change
  // both together.
  uie.expected_bytes = 102899812;
  list.push_back(std::move(uie));

  // Stays in the list with its engine marked not ready: the scan accepts .gguf files and can
  // report it installed all the same.
  ModelEntry aiguard = entry("aiguard", "浙大 AIguard-0.6B-PII-Chinese", "420 MB", 680, "GGUF Q4 · GPU/CPU",
                             "中文证件/地址", false, "专为中文隐私保护微调，覆盖 21 类国内证件号与详细地址。", false,
                             std::string("GGUF 引擎即将支持，当前可预先导入管理"));
  aiguard.artifact_filename = "aiguard-0.6b-pii-q4.gguf";
  list.push_back(std::move(aiguard));

  ModelEntry lfm = entry("lfm25", "多语言 BERT-NER (INT8)", "173 MB", 420, "ONNX INT8 · GPU/CPU", "中英多语言", false,
                         "多语言命名实体识别模型包（mBERT-NER INT8），支持中英混排文档中的人名、机构与地点识别。", true,
                         std::nullopt);
  lfm.download_available = true;
  lfm.artifact_filename = "model_quantized.onnx";
  lfm.expected_bytes = 181371912;
  list.push_back(std::move(lfm));
  return list;
}

std::vector<ModelEntry> enriched_model_catalog(const std::optional<std::string>& custom_source) {
  std::vector<ModelEntry> list = builtin_model_catalog();
  enrich_model_list(&list, custom_source);
  return list;
}

std::vector<ModelEntry> list_models(const fs::path& models_dir, const std::optional<std::string>& custom_source) {
  std::vector<ModelEntry> list = enriched_model_catalog(custom_source);
  // Must run last: a folder without a record is compared with expected_sha256, which the built-in
  // table does not set.
  scan_installed_models(models_dir, &list);
  return list;
}

// Only the last extension counts: "model.int8.onnx" is accepted, "model.onnx.part" is not.
bool model_file_kind(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return false;
  std::string_view e = std::string_view(ext).substr(1);
  return ascii_iequal(e, "onnx") || ascii_iequal(e, "gguf") || ascii_iequal(e, "bin");
}

// Appends to `out` in directory order, which is unspecified, so callers sort. A missing or
// unreadable folder adds nothing and reports no error.
void find_model_files(const fs::path& folder, std::vector<fs::path>* out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& de = *it;
    const std::string name = de.path().filename().string();
    if (!name.empty() && name[0] == '.') continue;
    std::error_code sec;
    // Skipping links keeps the recursion from looping or wandering out of the model's folder.
    if (de.is_symlink(sec) || sec) continue;
    if (de.is_directory(sec)) {
      find_model_files(de.path(), out);
      continue;
    }
    if (!de.is_regular_file(sec) || sec) continue;
    uintmax_t size = de.file_size(sec);
    // An empty file must not make a model look installed.
    if (sec || size == 0) continue;
    if (model_file_kind(de.path())) out->push_back(de.path());
  }
}

// A missing, non-UTF-8 or unparsable record gives nullopt, so the scan handles all three alike.
std::optional<model::InstalledModelMetadata> read_installed_metadata(const fs::path& folder) {
  Result<std::string> text = read_file(folder / kInstalledMetadataFile);
  if (!text.ok() || !is_valid_utf8(*text)) return std::nullopt;
  Result<model::InstalledModelMetadata> record = model::parse_installed_metadata_json(*text);
  if (!record.ok()) return std::nullopt;
  return std::move(*record);
}

Status write_installed_metadata(const fs::path& folder, const model::InstalledModelMetadata& record) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Tests the error code because create_directories also returns false when the folder already
  // exists.
  if (ec) return Error("创建模型目录失败: " + os_error_text(ec));
  Status written = write_file_atomic(folder / kInstalledMetadataFile, model::serialize_installed_metadata(record));
  if (!written.ok()) return Error("写入模型元数据失败: " + written.error());
  return Status::Ok();
}

// Overwrites the install fields in place and leaves `enabled` and the descriptive fields alone.
void scan_installed_models(const fs::path& models_dir, std::vector<ModelEntry>* list) {
  for (ModelEntry& e : *list) {
    const fs::path folder = models_dir / e.id;
    std::vector<fs::path> files;
    find_model_files(folder, &files);
    std::sort(files.begin(), files.end());
    // The baseline needs no files, so an empty folder only clears its path.
    if (e.id == model::kBaselineModelId) {
      e.installed = true;
      e.install_origin = InstallOrigin::kBuiltin;
      e.verification_status = VerificationStatus::kBuiltin;
      e.installed_at = std::nullopt;
      e.local_path = files.empty() ? std::nullopt : std::optional<std::string>(lossy_path_text(folder));
      continue;
    }
    // Clears every install field, so values from an earlier scan of the same list cannot linger.
    if (files.empty()) {
      e.installed = false;
      e.local_path = std::nullopt;
      e.install_origin = std::nullopt;
      e.verification_status = std::nullopt;
      e.installed_at = std::nullopt;
      continue;
    }
    e.installed = true;
    e.local_path = lossy_path_text(folder);
    // A readable record settles the matter without hashing any file.
    if (std::optional<model::InstalledModelMetadata> record = read_installed_metadata(folder)) {
      e.install_origin = record->install_origin;
      e.verification_status = record->verification_status;
      e.installed_at = record->installed_at;
      continue;
    }
    e.install_origin = InstallOrigin::kLocalScan;
    e.installed_at = std::nullopt;
    e.verification_status = VerificationStatus::kUnverifiedCustom;
    // One matching file is enough. A file that cannot be hashed is passed over, and without a
    // match the status stays unverified.
    if (e.expected_sha256) {
      for (const fs::path& f : files) {
        Result<std::string> digest = sha256_file(f);
        if (digest.ok() && ascii_iequal(*digest, *e.expected_sha256)) {
          e.verification_status = VerificationStatus::kVerified;
          break;
        }
      }
    }
  }
}

// The id is validated before it becomes part of a path given to remove_all. Absent items are
// skipped, so after a failure halfway the call can be repeated.
Status purge_download_cache(const fs::path& models_dir, const std::string& model_id) {
  TR_RETURN_IF_ERROR(validate_model_id(model_id));
  if (model_id == model::kBaselineModelId) return Error("内置基线模型不可卸载");
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    // Looks at the link itself, so a dangling link still counts as present and gets removed.
    fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
  };
  std::error_code ec;
  const fs::path folder = models_dir / model_id;
  if (exists(folder)) {
    fs::remove_all(folder, ec);
    if (ec) return Error("删除模型目录失败: " + os_error_text(ec));
  }
  // A ".downloads" that is a link is never entered.
  const std::optional<fs::path> downloads = own_work_folder(models_dir, kDownloadsFolderName);
  if (!downloads) return Status::Ok();
  // Leftovers take two forms: for "uie", a file "uie.part" and a folder "uie".
  const fs::path part = *downloads / (model_id + ".part");
  if (exists(part)) {
    fs::remove(part, ec);
    if (ec) return Error("删除模型下载残留文件失败: " + os_error_text(ec));
  }
  const fs::path cache = *downloads / model_id;
  if (exists(cache)) {
    fs::remove_all(cache, ec);
    if (ec) return Error("删除模型包下载缓存目录失败: " + os_error_text(ec));
  }
  return Status::Ok();
}

}  // namespace tr::redactor
