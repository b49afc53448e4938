/*
 * Describes the downloadable models and works out where each of their files can come from.
 * resolve_model_sources combines a catalog entry, an optional custom source and an optional
 * manifest into a plan, along one of two routes: file by file, or as a single package. The
 * validators return trimmed, normalised text, and callers build URLs and paths from that result
 * rather than from their input. apply_download_catalog copies the same catalog facts into the
 * model list and marks which models can be downloaded. Nothing here touches the network or keeps
 * state between calls.
 */
#include "redactor/download_catalog.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "base/data_root.h"
#include "base/utf8.h"

namespace tr::redactor {

namespace {

constexpr std::string_view kMirrorHost = "hf-mirror.com";
constexpr std::string_view kHubHost = "huggingface.co";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` has to be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Length of an "https://" or "http://" scheme at the start, else 0.
size_t http_scheme_length(std::string_view text) {
  if (starts_with_ascii_nocase(text, "https://")) return 8;
  if (starts_with_ascii_nocase(text, "http://")) return 7;
  return 0;
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// validate_relative_package_path relies on this to notice doubled and trailing slashes.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// The extension of a file name: the text after its last "."; a name whose
// only "." is its first character has none.
std::optional<std::string_view> name_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name ending in "." has an empty extension, which is not the same as none.
  return name.substr(dot + 1);
}

// Appends `s` unless a source with the same URL text is already in `out`.
void add_unique(std::vector<DownloadSource>* out, std::set<std::string>* seen, DownloadSource s) {
  // The first source with a URL wins, so callers add sources in order of preference. The insert
  // copies the URL before `s` is moved from.
  if (seen->insert(s.url).second) out->push_back(std::move(s));
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Compares against the room left, since a + b itself would wrap: with b = 3, any a above the
  // maximum minus 3 gives the maximum.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// An empty repository path means the file has the same path in the repository as in the package.
// The sources go to the files and not to the entry, which leads resolve_model_sources to its
// file-by-file route.
DownloadCatalogEntry hub_entry(std::string id, std::string primary, uint64_t expected, std::string_view repo,
                               std::vector<std::pair<DownloadFileSpec, std::string_view>> files) {
  DownloadCatalogEntry e;
  e.id = std::move(id);
  e.primary_file = std::move(primary);
  e.expected_bytes = expected;
  e.download_available = true;
  for (auto& [spec, repo_path] : files) {
    spec.sources = builtin_mirror_sources(repo, repo_path.empty() ? spec.relative_path : repo_path);
    e.files.push_back(std::move(spec));
  }
  return e;
}

}  // namespace

std::vector<DownloadCatalogEntry> download_catalog() {
  // The published digests of the two model files are not pinned in this
  // build (see model_catalog.h), so no file carries one: a download is
  // installed as unverified rather than checked against a guessed value.
  std::vector<DownloadCatalogEntry> list;
  // Present so that apply_download_catalog fills in its file name; resolve_model_sources refuses
  // this id because there is nothing to download.
  DownloadCatalogEntry corvane;
  corvane.id = std::string(model::kBaselineModelId);
  corvane.primary_file = "builtin-heuristic-baseline";
  list.push_back(std::move(corvane));

  // The expected size is the sum of the files: 102458627 + 439118 + 2067 = 102899812. A change to
  // a file's size has to be carried into the total, which the model list shows as it stands.
  list.push_back(hub_entry("uie", "model.int8.onnx", 102899812, "velcorm/lumen-redact-uer-cluener2020-int8",
                           {{{102458627, "model.int8.onnx", {}, std::nullopt}, ""},
                            {{439118, "tokenizer.json", {}, std::nullopt}, ""},
                            {{2067, "config.json", {}, std::nullopt}, ""}}));

  // Has neither files nor sources, so it can be downloaded only through a custom source; without
  // one, resolve_model_sources ends in the error that points to manual import.
  DownloadCatalogEntry aiguard;
  aiguard.id = "aiguard";
  aiguard.primary_file = "aiguard-0.6b-pii-q4.gguf";
  list.push_back(std::move(aiguard));

  // The model file sits in a subfolder of the repository but is stored at the top of the package,
  // hence the separate repository path. The total is again the sum of the three sizes.
  list.push_back(hub_entry("lfm25", "model_quantized.onnx", 181371912,
                           "onnx-community/bert-base-multilingual-cased-ner-hrl-ONNX",
                           {{{178451275, "model_quantized.onnx", {}, std::nullopt}, "onnx/model_quantized.onnx"},
                            {{2919362, "tokenizer.json", {}, std::nullopt}, ""},
                            {{1275, "config.json", {}, std::nullopt}, ""}}));
  return list;
}

std::vector<DownloadSource> builtin_mirror_sources(std::string_view repo, std::string_view file) {
  auto url = [&](std::string_view host) {
    std::string u = "https://";
    u.append(host).append("/").append(repo).append("/resolve/main/").append(file);
    return u;
  };
  // Priorities start at 1 because 0 is what resolve_model_sources gives to custom and manifest
  // sources.
  return {DownloadSource{std::string(kMirrorSourceLabel), url(kMirrorHost), 1},
          DownloadSource{std::string(kHubSourceLabel), url(kHubHost), 2}};
}

Result<std::string> validate_custom_source_url(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return Error("自定义下载源地址不能为空");
  size_t scheme_len = http_scheme_length(t);
  if (scheme_len == 0) return Error("自定义下载源地址必须以 http:// 或 https:// 开头");
  std::string_view rest = t.substr(scheme_len);
  // The host is whatever precedes the first slash. Checking it before the trailing slashes are
  // stripped guarantees that stripping stops at the host and cannot eat into the scheme. Callers
  // depend on the missing slash, as they append "/" themselves.
  if (rest.substr(0, rest.find('/')).empty()) return Error("自定义下载源地址缺少有效主机名");
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

Result<std::string> manifest_url_from_custom_source(std::string_view base) {
  Result<std::string> normalised = validate_custom_source_url(base);
  if (!normalised.ok()) return Error(normalised.error());
  return *normalised + "/manifest.json";
}

Result<std::string> custom_source_file_url(std::string_view base, const std::string& model_id,
                                           std::string_view file_name) {
  Result<std::string> normalised = validate_custom_source_url(base);
  if (!normalised.ok()) return Error(normalised.error());
  // The id becomes a path segment of the URL, so it is checked like the file name before being
  // joined.
  TR_RETURN_IF_ERROR(validate_model_id(model_id));
  Result<std::string> name = validate_package_file_name(file_name);
  if (!name.ok()) return Error(name.error());
  return *normalised + "/" + model_id + "/" + *name;
}

// Expects `base` already normalised by validate_custom_source_url, since it is joined as it
// stands. An absolute http or https address is returned trimmed and does not have to lie under
// `base`.
Result<std::string> resolve_manifest_url(std::string_view base, std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return Error("manifest.json 中的下载地址不能为空");
  if (size_t scheme_len = http_scheme_length(t)) {
    std::string_view rest = t.substr(scheme_len);
    if (rest.substr(0, rest.find('/')).empty()) {
      return Error("manifest.json 中的下载地址缺少有效主机名: " + std::string(t));
    }
    return std::string(t);
  }
  // Comes after the http and https case, so a "://" found here belongs to another scheme or stands
  // inside a relative path; both are refused.
  if (t.find("://") != std::string_view::npos) return Error("manifest.json 中的下载地址协议不受支持: " + std::string(t));
  // Leading slashes are dropped, so "/m/a.onnx" lands beneath the base and not at the root of its
  // host.
  std::string_view rest = t;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  bool bad = rest.empty() || rest.find('\\') != std::string_view::npos;
  // Only a part that is exactly ".." is refused here; "a..b" passes.
  for (std::string_view part : split(rest, '/')) bad = bad || part == "..";
  if (bad) return Error("manifest.json 中的相对路径不合法: " + std::string(t));
  return std::string(base) + "/" + std::string(rest);
}

std::optional<std::string> package_file_name_from_url(std::string_view url) {
  // The query and fragment go first, because a slash inside them would otherwise be taken for the
  // last one of the path.
  url = url.substr(0, url.find_first_of("?#"));
  // Removing the scheme makes the first slash the one after the host; an address with a host alone
  // then has none and gives no name.
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view path = url.substr(slash + 1);
  std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  Result<std::string> name = validate_package_file_name(last);
  if (!name.ok()) return std::nullopt;
  std::optional<std::string_view> ext = name_extension(*name);
  if (!ext) return std::nullopt;
  std::string lower;
  for (char c : *ext) lower.push_back(ascii_lower(c));
  // Lower case serves this comparison only: a path ending in "Model.ONNX?v=2" yields "Model.ONNX".
  // For any other extension the caller keeps the name it already has.
  if (lower != "onnx" && lower != "gguf" && lower != "zip" && lower != "bin") return std::nullopt;
  return std::move(*name);
}

// A missing or blank digest is not an error and means there is none to check. Otherwise exactly 64
// hex digits are required, returned in lower case.
Result<std::optional<std::string>> validate_sha256_hex(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  std::string_view t = trim_white_space(*text);
  if (t.empty()) return std::optional<std::string>();
  bool ok = t.size() == 64;
  std::string lower;
  for (char c : t) {
    char l = ascii_lower(c);
    ok = ok && ((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'));
    lower.push_back(l);
  }
  if (!ok) return Error("无效的 SHA-256 校验值: " + std::string(t));
  return std::optional<std::string>(std::move(lower));
}

Result<std::string> validate_package_file_name(std::string_view text) {
  std::string_view t = trim_white_space(text);
  // The name has to be a single path component. Two dots in a row are refused anywhere, so
  // "a..gguf" fails although resolve_manifest_url would accept it as a path part.
  if (t.empty() || t == "." || t == ".." || t.find_first_of("/\\") != std::string_view::npos ||
      t.find("..") != std::string_view::npos) {
    return Error("无效的模型包文件名: " + std::string(text));
  }
  return std::string(t);
}

Result<std::string> validate_relative_package_path(std::string_view text) {
  std::string_view t = trim_white_space(text);
  // Backslashes and colons are refused anywhere, which rules out Windows separators and drive
  // prefixes; "/" is the one separator.
  bool bad = t.empty() || t.front() == '/' || t.front() == '\\' || t.find_first_of("\\:") != std::string_view::npos;
  if (!bad) {
    // Refusing empty parts also refuses "a//b" and "a/", so equal paths cannot be spelled with
    // extra slashes and slip past the duplicate check in resolve_model_sources.
    for (std::string_view part : split(t, '/')) bad = bad || part.empty() || part == "." || part == "..";
  }
  if (bad) return Error("无效的模型包相对路径: " + std::string(text));
  return std::string(t);
}

std::vector<DownloadSource> sort_sources_by_priority(const DownloadCatalogEntry& entry) {
  if (!entry.download_available) return {};
  std::vector<DownloadSource> sorted = entry.sources;
  // Stable, so sources of equal priority keep their catalog order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DownloadSource& a, const DownloadSource& b) { return a.priority < b.priority; });
  return sorted;
}

Result<ModelDownloadPlan> resolve_model_sources(const DownloadCatalogEntry& entry,
                                                const std::optional<std::string>& custom_source,
                                                const std::optional<model::RemoteModelManifest>& manifest) {
  TR_RETURN_IF_ERROR(validate_model_id(entry.id));
  if (entry.id == model::kBaselineModelId) return Error("内置基线模型无需下载");

  std::optional<std::string> base;
  // A blank custom source counts as none, but an invalid one fails the whole call instead of
  // falling back to the public sources.
  if (custom_source && !trim_white_space(*custom_source).empty()) {
    Result<std::string> normalised = validate_custom_source_url(*custom_source);
    if (!normalised.ok()) return Error(normalised.error());
    base = std::move(*normalised);
  }
  const model::RemoteManifestModelEntry* listed = nullptr;
  // The manifest is consulted only with a base, against which its relative addresses are resolved.
  if (base && manifest) {
    auto it = manifest->models.find(entry.id);
    if (it != manifest->models.end()) listed = &it->second;
  }

  ModelDownloadPlan plan;
  plan.model_id = entry.id;

  // Taken by multi-file models unless the manifest lists them; a listed model is fetched as the
  // single package the manifest describes.
  if (!entry.files.empty() && listed == nullptr) {
    std::set<std::string> paths;
    uint64_t total = 0;
    bool total_complete = true;
    for (const DownloadFileSpec& file : entry.files) {
      Result<std::string> path = validate_relative_package_path(file.relative_path);
      if (!path.ok()) return Error(path.error());
      // Compares validated paths, so two that differ only in surrounding white space count as the
      // same.
      if (!paths.insert(*path).second) return Error("模型 " + entry.id + " 的多文件清单包含重复路径: " + *path);
      Result<std::optional<std::string>> digest = validate_sha256_hex(file.sha256);
      if (!digest.ok()) return Error(digest.error());
      if (file.bytes) {
        total = saturating_add(total, *file.bytes);
      } else {
        total_complete = false;
      }
      std::vector<DownloadSource> sources;
      std::set<std::string> seen;
      // Added first, so it precedes the catalog's sources whatever their priorities. The relative
      // path is appended whole, subfolders included, which custom_source_file_url would refuse.
      if (base) add_unique(&sources, &seen, {std::string(kCustomSourceLabel), *base + "/" + entry.id + "/" + *path, 0});
      if (entry.download_available) {
        std::vector<DownloadSource> own = file.sources;
        std::stable_sort(own.begin(), own.end(),
                         [](const DownloadSource& a, const DownloadSource& b) { return a.priority < b.priority; });
        for (DownloadSource& s : own) add_unique(&sources, &seen, std::move(s));
      }
      // One file without a source fails the model, as a partial package would be of no use.
      if (sources.empty()) return Error("模型 " + entry.id + " 的文件 " + *path + " 暂无可用下载源");
      plan.files.push_back(DownloadFileSpec{file.bytes, std::move(*path), std::move(sources), std::move(*digest)});
    }
    Result<std::string> primary = validate_package_file_name(entry.primary_file);
    if (!primary.ok()) return Error(primary.error());
    Result<std::optional<std::string>> digest = validate_sha256_hex(entry.sha256);
    if (!digest.ok()) return Error(digest.error());
    plan.primary_file = std::move(*primary);
    plan.sha256 = std::move(*digest);
    // The sum is used only when every file states its size; otherwise it would be too low, and the
    // entry's own figure stands in.
    plan.expected_bytes = total_complete ? std::optional<uint64_t>(total) : entry.expected_bytes;
    return plan;
  }

  Result<std::string> primary = validate_package_file_name(entry.primary_file);
  if (!primary.ok()) return Error(primary.error());
  Result<std::optional<std::string>> digest = validate_sha256_hex(entry.sha256);
  if (!digest.ok()) return Error(digest.error());
  std::string primary_name = std::move(*primary);
  std::optional<std::string> sha = std::move(*digest);
  std::optional<uint64_t> size = entry.expected_bytes;

  std::vector<DownloadSource> sources;
  std::set<std::string> seen;
  if (base && listed) {
    // For a multi-file model, the catalog's size and digest describe the set of files and not the
    // manifest's package. They are cleared when the manifest gives none, whereas a single-file
    // model keeps the catalog's values.
    const bool multi = !entry.files.empty();
    if (listed->filename) {
      Result<std::string> name = validate_package_file_name(*listed->filename);
      if (!name.ok()) return Error(name.error());
      primary_name = std::move(*name);
    }
    if (listed->bytes) {
      size = listed->bytes;
    } else if (multi) {
      size = std::nullopt;
    }
    if (listed->sha256) {
      Result<std::optional<std::string>> listed_digest = validate_sha256_hex(listed->sha256);
      if (!listed_digest.ok()) return Error(listed_digest.error());
      sha = std::move(*listed_digest);
    } else if (multi) {
      sha = std::nullopt;
    }
    std::string url;
    if (listed->url) {
      Result<std::string> resolved = resolve_manifest_url(*base, *listed->url);
      if (!resolved.ok()) return Error(resolved.error());
      url = std::move(*resolved);
      // An explicit file name in the manifest outranks the one in the address; if neither gives a
      // usable name, the catalog's stays.
      if (!listed->filename) {
        if (std::optional<std::string> from_url = package_file_name_from_url(url)) primary_name = std::move(*from_url);
      }
    } else {
      // Uses primary_name after the manifest's file name has replaced it, so the address asks for
      // the file the manifest names.
      Result<std::string> built = custom_source_file_url(*base, entry.id, primary_name);
      if (!built.ok()) return Error(built.error());
      url = std::move(*built);
    }
    add_unique(&sources, &seen, {std::string(kManifestSourceLabel), std::move(url), 0});
  } else if (base) {
    Result<std::string> built = custom_source_file_url(*base, entry.id, primary_name);
    if (!built.ok()) return Error(built.error());
    add_unique(&sources, &seen, {std::string(kCustomSourceLabel), std::move(*built), 0});
  }
  // The entry's own sources follow as fallbacks, minus those whose URL is already listed.
  for (DownloadSource& s : sort_sources_by_priority(entry)) add_unique(&sources, &seen, std::move(s));
  if (sources.empty()) {
    return Error("模型 " + entry.id + " 暂无公开直链，请使用「手动导入」或在下载源设置中配置自定义镜像/内网源");
  }
  plan.expected_bytes = size;
  plan.primary_file = std::move(primary_name);
  plan.sources = std::move(sources);
  plan.sha256 = std::move(sha);
  return plan;
}

void apply_download_catalog(std::vector<model::ModelEntry>* list, const std::vector<DownloadCatalogEntry>& catalog,
                            const std::optional<std::string>& custom_source) {
  // The keys view ids inside `catalog`, which outlives the map. If an id occurs twice, the first
  // entry counts.
  std::map<std::string_view, const DownloadCatalogEntry*> by_id;
  for (const DownloadCatalogEntry& e : catalog) by_id.emplace(e.id, &e);
  // Checked once for the whole list. An invalid address merely counts as no custom source here,
  // while resolve_model_sources reports it as an error.
  const bool custom_ok = custom_source.has_value() && validate_custom_source_url(*custom_source).ok();
  for (model::ModelEntry& m : *list) {
    auto it = by_id.find(m.id);
    if (it == by_id.end()) continue;
    const DownloadCatalogEntry& e = *it->second;
    m.artifact_filename = e.primary_file;
    m.expected_bytes = e.expected_bytes;
    m.expected_sha256 = e.sha256;
    if (m.id == model::kBaselineModelId) {
      m.download_available = false;
    } else if (e.download_available && !e.files.empty()) {
      // Mirrors resolve_model_sources, where a single file without a source fails the model; a
      // custom source provides one for every file.
      bool every_file = std::all_of(e.files.begin(), e.files.end(),
                                    [](const DownloadFileSpec& f) { return !f.sources.empty(); });
      m.download_available = every_file || custom_ok;
    } else if (e.download_available) {
      m.download_available = !e.sources.empty() || custom_ok;
    } else {
      m.download_available = custom_ok;
    }
  }
}

void enrich_model_list(std::vector<model::ModelEntry>* list, const std::optional<std::string>& custom_source) {
  apply_download_catalog(list, download_catalog(), custom_source);
}

}  // namespace tr::redactor
