/*
 * Checks how a model's download plan comes about: the built-in catalog supplies files and public
 * sources, and a custom source address or its manifest can add to them or replace them. The
 * validators and URL helpers are tested first with single values, then resolve_model_sources with
 * whole entries. Expected sources are written as "label url" strings in order of trial. The last
 * test checks how the same rules set the download flag in a model list.
 */
#include "redactor/download_catalog.h"

#include <gtest/gtest.h>

namespace tr::redactor {
namespace {

using model::RemoteManifestModelEntry;
using model::RemoteModelManifest;

// 64 hex digits, the length validate_sha256_hex demands, all in lower case.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Returns a copy, since the list from download_catalog() is a temporary that ends with the loop.
// An unknown id is recorded as a failure and gives an empty entry.
DownloadCatalogEntry catalog_entry(const std::string& id) {
  for (DownloadCatalogEntry& e : download_catalog()) {
    if (e.id == id) return e;
  }
  ADD_FAILURE() << id;
  return {};
}

// "label url" per source, in order of trial.
std::vector<std::string> describe(const std::vector<DownloadSource>& sources) {
  std::vector<std::string> out;
  for (const DownloadSource& s : sources) out.push_back(s.label + " " + s.url);
  return out;
}

// A manifest that knows only this one model, so that a lookup for another id finds nothing.
RemoteModelManifest manifest_with(const std::string& id, RemoteManifestModelEntry entry) {
  RemoteModelManifest m;
  m.models[id] = std::move(entry);
  return m;
}

TEST(DownloadCatalogTest, BuiltinEntries) {
  std::vector<DownloadCatalogEntry> list = download_catalog();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "corvane");
  EXPECT_EQ(list[2].id, "aiguard");
  for (const DownloadCatalogEntry& e : list) {
    // An entry without a file list has no sizes to add up.
    if (e.files.empty()) continue;
    uint64_t sum = 0;
    for (const DownloadFileSpec& f : e.files) {
      // The size is optional in the type, but each file in the built-in catalog must have one.
      sum += *f.bytes;
      ASSERT_EQ(f.sources.size(), 2u);
      EXPECT_EQ(f.sources[0].priority, 1);
      EXPECT_EQ(f.sources[1].priority, 2);
    }
    // The total is stored separately from the file sizes, so changing one file means changing this
    // too.
    EXPECT_EQ(e.expected_bytes, sum) << e.id;
  }
  const DownloadCatalogEntry lfm = catalog_entry("lfm25");
  // The file is stored without a folder locally, although it lies under onnx/ at the source.
  EXPECT_EQ(lfm.files[0].relative_path, "model_quantized.onnx");
  EXPECT_EQ(lfm.files[0].sources[1].url,
            "https://huggingface.co/onnx-community/bert-base-multilingual-cased-ner-hrl-ONNX/resolve/main/onnx/"
            "model_quantized.onnx");
}

TEST(DownloadCatalogTest, Validators) {
  // The blank in front is trimmed and capitals become lower case.
  EXPECT_EQ(*validate_sha256_hex(std::string(" ") + "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"),
            kDigest);
  // The outer * opens the result, which holds an optional: a blank digest means that none was
  // given, and is no error.
  EXPECT_EQ(*validate_sha256_hex(std::string(" ")), std::nullopt);
  EXPECT_EQ(*validate_sha256_hex(std::nullopt), std::nullopt);
  // One digit too few, one too many, and the right length with a character that is not hex.
  for (std::string bad : {kDigest.substr(1), kDigest + "0", kDigest.substr(1) + "g"}) {
    EXPECT_EQ(validate_sha256_hex(bad).error(), "无效的 SHA-256 校验值: " + bad);
  }

  EXPECT_EQ(*validate_package_file_name(" model.onnx "), "model.onnx");
  // "a..onnx" is refused although it names no parent folder: two dots in a row are not allowed
  // anywhere in the name.
  for (const char* bad : {"", " . ", "..", "a/b.onnx", "a\\b.onnx", "a..onnx"}) {
    EXPECT_EQ(validate_package_file_name(bad).error(), std::string("无效的模型包文件名: ") + bad) << bad;
  }

  // Unlike a file name, a relative path may contain forward slashes.
  EXPECT_EQ(*validate_relative_package_path(" onnx/model.onnx\t"), "onnx/model.onnx");
  // Refused are absolute paths, backslashes, a drive-like colon, and path parts that are empty,
  // "." or "..".
  for (const char* bad : {"/a", "\\a", "a\\b", "c:x", "a//b", "a/", "./a", "a/../b", ""}) {
    EXPECT_EQ(validate_relative_package_path(bad).error(), std::string("无效的模型包相对路径: ") + bad) << bad;
  }
}

TEST(DownloadCatalogTest, ManifestUrlsAndNames) {
  const std::string base = "http://127.0.0.1:1/m";
  // Slashes in front of a relative path are dropped, so "///x" stays below the base, and a "."
  // part is kept as written. The scheme is recognised in either case and not rewritten. With a
  // scheme, the address needs a host; a path left empty is an error.
  struct Case {
    const char* url;
    const char* want;  // resolved URL, or the error text
  } cases[] = {
      {"x/a.onnx", "http://127.0.0.1:1/m/x/a.onnx"},
      {"///x/./a.onnx", "http://127.0.0.1:1/m/x/./a.onnx"},
      {" HTTPS://other.example/a.zip?x=1 ", "HTTPS://other.example/a.zip?x=1"},
      {"https:///a.zip", "manifest.json 中的下载地址缺少有效主机名: https:///a.zip"},
      {"ftp://h/a.zip", "manifest.json 中的下载地址协议不受支持: ftp://h/a.zip"},
      {"x/../a.onnx", "manifest.json 中的相对路径不合法: x/../a.onnx"},
      {"x\\a.onnx", "manifest.json 中的相对路径不合法: x\\a.onnx"},
      {"/", "manifest.json 中的相对路径不合法: /"},
      {"  ", "manifest.json 中的下载地址不能为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> r = resolve_manifest_url(base, c.url);
    // A row that should fail but succeeds shows its URL here, so one comparison covers both
    // outcomes.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.want);
  }

  // The query and the fragment are cut off before the extension is looked at, and the name keeps
  // its capitals.
  EXPECT_EQ(package_file_name_from_url("https://h/a/b/Pack.ZIP?sig=1#x"), "Pack.ZIP");
  EXPECT_EQ(package_file_name_from_url("https://h/a/weights"), std::nullopt);
  EXPECT_EQ(package_file_name_from_url("https://h/a/model.pt"), std::nullopt);
  EXPECT_EQ(package_file_name_from_url("https://h"), std::nullopt);
  // An extension with nothing in front of it is not a file name.
  EXPECT_EQ(package_file_name_from_url("https://h/.onnx"), std::nullopt);

  // All slashes at the end are removed before the name is added, so none is doubled.
  EXPECT_EQ(*manifest_url_from_custom_source(" http://h/base// "), "http://h/base/manifest.json");
  EXPECT_EQ(*custom_source_file_url("http://h/", "aiguard", " a.gguf "), "http://h/aiguard/a.gguf");
  EXPECT_EQ(custom_source_file_url("http://h/", "a b", "a.gguf").error(), "无效的模型 ID: a b");
}

TEST(DownloadCatalogTest, SourceOrders) {
  const std::string base = "http://127.0.0.1:9/src";
  // A blank custom address counts as none. A custom address goes in front of the public sources,
  // and for aiguard, which has none, it stands alone. A manifest entry replaces the whole list:
  // uie then has one source, not three.
  struct Case {
    std::string id;
    std::optional<std::string> custom;
    bool with_manifest;
    std::vector<std::string> first_file_sources;  // single-file sources, or those of the first file
  } cases[] = {
      {"uie", std::nullopt, false,
       {"HF-Mirror 国内主源 https://hf-mirror.com/velcorm/lumen-redact-uer-cluener2020-int8/resolve/main/model.int8.onnx",
        "HuggingFace 官方备用源 "
        "https://huggingface.co/velcorm/lumen-redact-uer-cluener2020-int8/resolve/main/model.int8.onnx"}},
      {"uie", "  ", false,
       {"HF-Mirror 国内主源 https://hf-mirror.com/velcorm/lumen-redact-uer-cluener2020-int8/resolve/main/model.int8.onnx",
        "HuggingFace 官方备用源 "
        "https://huggingface.co/velcorm/lumen-redact-uer-cluener2020-int8/resolve/main/model.int8.onnx"}},
      {"lfm25", base + "/", false,
       {"自定义源 http://127.0.0.1:9/src/lfm25/model_quantized.onnx",
        "HF-Mirror 国内主源 "
        "https://hf-mirror.com/onnx-community/bert-base-multilingual-cased-ner-hrl-ONNX/resolve/main/onnx/"
        "model_quantized.onnx",
        "HuggingFace 官方备用源 "
        "https://huggingface.co/onnx-community/bert-base-multilingual-cased-ner-hrl-ONNX/resolve/main/onnx/"
        "model_quantized.onnx"}},
      {"aiguard", base, false, {"自定义源 http://127.0.0.1:9/src/aiguard/aiguard-0.6b-pii-q4.gguf"}},
      {"aiguard", base, true, {"自定义源 (manifest.json) http://127.0.0.1:9/src/files/a.gguf"}},
      {"uie", base, true, {"自定义源 (manifest.json) http://127.0.0.1:9/src/files/a.gguf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.custom.value_or("-") + (c.with_manifest ? " manifest" : ""));
    std::optional<RemoteModelManifest> manifest;
    // Only the URL is set; being relative, it is resolved against the custom address.
    if (c.with_manifest) manifest = manifest_with(c.id, {std::string("files/a.gguf"), std::nullopt, std::nullopt, std::nullopt});
    Result<ModelDownloadPlan> plan = resolve_model_sources(catalog_entry(c.id), c.custom, manifest);
    ASSERT_TRUE(plan.ok()) << plan.error();
    // A multi-file plan keeps its sources with each file, a single-file plan in the plan itself.
    EXPECT_EQ(describe(plan->is_multi_file() ? plan->files[0].sources : plan->sources), c.first_file_sources);
  }
}

TEST(DownloadCatalogTest, PlansAndRefusals) {
  const std::string base = "http://127.0.0.1:9";
  Result<ModelDownloadPlan> uie = resolve_model_sources(catalog_entry("uie"), std::nullopt, std::nullopt);
  ASSERT_TRUE(uie.ok());
  EXPECT_EQ(uie->files.size(), 3u);
  EXPECT_EQ(uie->expected_bytes, 102899812u);
  // The plan's own list stays empty, because the sources hang on the three files.
  EXPECT_TRUE(uie->sources.empty());

  // A manifest entry without size or digest turns a multi-file entry into a
  // single file with neither; its URL's file name becomes the primary file.
  Result<ModelDownloadPlan> listed = resolve_model_sources(
      catalog_entry("uie"), base, manifest_with("uie", {std::string("p/Pack.ZIP?t=1"), std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(listed.ok());
  EXPECT_FALSE(listed->is_multi_file());
  // The catalog's size and digest describe other files, so they must not be carried over to the
  // one the manifest names.
  EXPECT_EQ(listed->expected_bytes, std::nullopt);
  EXPECT_EQ(listed->sha256, std::nullopt);
  // The query "?t=1" is not part of the name.
  EXPECT_EQ(listed->primary_file, "Pack.ZIP");

  Result<ModelDownloadPlan> sized = resolve_model_sources(
      catalog_entry("aiguard"), base,
      manifest_with("aiguard", {std::nullopt, std::string(kDigest), 42, std::string("x.gguf")}));
  ASSERT_TRUE(sized.ok());
  // Here size, digest and file name come from the manifest entry.
  EXPECT_EQ(sized->expected_bytes, 42u);
  EXPECT_EQ(sized->sha256, kDigest);
  EXPECT_EQ(sized->primary_file, "x.gguf");
  // With no URL in the entry, the address is built from the base, the model id and the file name.
  EXPECT_EQ(describe(sized->sources), std::vector<std::string>{"自定义源 (manifest.json) http://127.0.0.1:9/aiguard/x.gguf"});

  // A manifest with no entry for the model changes nothing.
  Result<ModelDownloadPlan> unlisted =
      resolve_model_sources(catalog_entry("aiguard"), base, manifest_with("uie", {}));
  ASSERT_TRUE(unlisted.ok());
  EXPECT_EQ(unlisted->expected_bytes, std::nullopt);

  DownloadCatalogEntry duplicated = catalog_entry("uie");
  // The blanks are trimmed before paths are compared, so this equals the path of files[0].
  duplicated.files[1].relative_path = " model.int8.onnx ";
  DownloadCatalogEntry sourceless = catalog_entry("uie");
  // The sources stay in the entry; turning the flag off is enough to make them unusable.
  sourceless.download_available = false;
  DownloadCatalogEntry repeated = catalog_entry("uie");
  repeated.files[0].sources.push_back(repeated.files[0].sources[0]);

  // The order of checks shows in two rows with the same bad address: the built-in corvane is
  // refused as needing no download before the address is looked at, while aiguard gets the address
  // error.
  struct Case {
    DownloadCatalogEntry entry;
    std::optional<std::string> custom;
    std::string error;
  } cases[] = {
      {catalog_entry("corvane"), std::string("ftp://bad"), "内置基线模型无需下载"},
      {catalog_entry("aiguard"), std::nullopt,
       "模型 aiguard 暂无公开直链，请使用「手动导入」或在下载源设置中配置自定义镜像/内网源"},
      {catalog_entry("aiguard"), std::string("ftp://bad"), "自定义下载源地址必须以 http:// 或 https:// 开头"},
      {duplicated, std::nullopt, "模型 uie 的多文件清单包含重复路径: model.int8.onnx"},
      {sourceless, std::nullopt, "模型 uie 的文件 model.int8.onnx 暂无可用下载源"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Result<ModelDownloadPlan> r = resolve_model_sources(c.entry, c.custom, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  Result<ModelDownloadPlan> deduped = resolve_model_sources(repeated, std::nullopt, std::nullopt);
  ASSERT_TRUE(deduped.ok());
  // The third source repeats the first and is dropped.
  EXPECT_EQ(deduped->files[0].sources.size(), 2u);
}

TEST(DownloadCatalogTest, ApplyToModelList) {
  // Gives one digit per entry in the order corvane, uie, aiguard, lfm25, other. The last id is not
  // in the catalog and starts as true, so it shows whether unknown entries are left alone.
  auto available = [](const std::optional<std::string>& custom) {
    std::vector<model::ModelEntry> list(4);
    const char* ids[] = {"corvane", "uie", "aiguard", "lfm25"};
    for (int i = 0; i < 4; ++i) list[i].id = ids[i];
    list.push_back(model::ModelEntry{});
    list.back().id = "other";
    list.back().download_available = true;
    enrich_model_list(&list, custom);
    std::string flags;
    for (const model::ModelEntry& e : list) flags += e.download_available ? '1' : '0';
    return flags;
  };
  // corvane is built in and aiguard has no public source, so both are 0.
  EXPECT_EQ(available(std::nullopt), "01011");
  // With a custom source aiguard can be downloaded too, while corvane stays 0.
  EXPECT_EQ(available(std::string("http://127.0.0.1:1")), "01111");
  EXPECT_EQ(available(std::string("127.0.0.1")), "01011");
}

}  // namespace
}  // namespace tr::redactor
