/*
 * Checks the list of known models, the clean-up of a custom source address, and the scan that
 * decides from a models folder which of those models are installed. The scan tests build a small
 * folder tree in a temporary directory, list it, and look entries up by id; one then writes an
 * install record beside the model and another removes a model with its download leftovers. The
 * tree on disk is the only state between the steps of a test, so each scan reflects the files
 * written before it.
 */
#include "redactor/model_catalog.h"

#include <gtest/gtest.h>

#include "base/data_root.h"
#include "testsupport/temp_dir.h"

namespace tr::redactor {
namespace {

namespace fs = std::filesystem;
using model::InstallOrigin;
using model::ModelEntry;
using model::VerificationStatus;
using testing::write_test_file;

// An unknown id is recorded as a test failure and the first entry is returned, so the list must
// not be empty. The reference points into `list`, which has to outlive its use.
const ModelEntry& find(const std::vector<ModelEntry>& list, const std::string& id) {
  for (const ModelEntry& e : list) {
    if (e.id == id) return e;
  }
  ADD_FAILURE() << id;
  return list.front();
}

TEST(ModelCatalogTest, BuiltinCatalogue) {
  std::vector<ModelEntry> list = enriched_model_catalog(std::nullopt);
  // An assertion, not an expectation, because the lines below index up to list[3].
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "corvane");
  EXPECT_EQ(list[1].id, "uie");
  EXPECT_EQ(list[2].id, "aiguard");
  EXPECT_EQ(list[3].id, "lfm25");
  EXPECT_TRUE(list[0].installed && list[0].enabled && !list[0].download_available);
  EXPECT_TRUE(list[1].download_available);
  EXPECT_FALSE(list[2].download_available);  // only through a custom source
  EXPECT_EQ(list[3].expected_bytes, 181371912u);
  // The source address alone changes this entry: an https address makes it available, while an ftp
  // address leaves it as it is with no source.
  EXPECT_TRUE(enriched_model_catalog(std::string("https://mirror.example/models/"))[2].download_available);
  EXPECT_FALSE(enriched_model_catalog(std::string("ftp://mirror.example"))[2].download_available);
}

TEST(ModelCatalogTest, ValidateCustomSourceUrl) {
  // Outer blanks and trailing slashes are dropped; the scheme is matched without regard to case,
  // but the letters are kept as typed.
  EXPECT_EQ(*validate_custom_source_url("  HTTPS://Mirror.Example/x///  "), "HTTPS://Mirror.Example/x");
  EXPECT_EQ(validate_custom_source_url("https://").error(), "自定义下载源地址缺少有效主机名");
  // A path does not make up for the empty host between the second and third slash.
  EXPECT_EQ(validate_custom_source_url("https:///x").error(), "自定义下载源地址缺少有效主机名");
  EXPECT_EQ(validate_custom_source_url("ftp://x").error(), "自定义下载源地址必须以 http:// 或 https:// 开头");
  EXPECT_EQ(validate_custom_source_url(" ").error(), "自定义下载源地址不能为空");
}

class ScanTest : public ::testing::Test {
 protected:
  std::vector<ModelEntry> scan() { return list_models(dir_.path(), std::nullopt); }
  testing::TempDir dir_;
};

TEST_F(ScanTest, EmptyOrMissingFolder) {
  std::vector<ModelEntry> list = list_models(dir_.path() / "missing", std::nullopt);
  // The built-in model counts as installed even though the models folder does not exist.
  EXPECT_TRUE(find(list, "corvane").installed);
  EXPECT_EQ(find(list, "corvane").install_origin, InstallOrigin::kBuiltin);
  for (const char* id : {"uie", "aiguard", "lfm25"}) {
    EXPECT_FALSE(find(list, id).installed) << id;
    EXPECT_FALSE(find(list, id).local_path.has_value()) << id;
  }
}

TEST_F(ScanTest, WhatCountsAsInstalled) {
  // Near misses first: an empty model file beside a tokenizer, and a model inside a dot folder.
  // The "aiguard" file does count, despite its subfolder and upper-case extension. "other" is no
  // catalogue id, so the list stays at four.
  write_test_file(dir_.path() / "uie" / "tokenizer.json", "{}");
  write_test_file(dir_.path() / "uie" / "model.int8.onnx", "");
  write_test_file(dir_.path() / "lfm25" / ".cache" / "model.onnx", "x");
  write_test_file(dir_.path() / "aiguard" / "sub" / "MODEL.GGUF", "gguf");
  write_test_file(dir_.path() / "other" / "model.onnx", "x");
  std::vector<ModelEntry> list = scan();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_FALSE(find(list, "uie").installed);
  EXPECT_FALSE(find(list, "lfm25").installed);
  const ModelEntry& ai = find(list, "aiguard");
  EXPECT_TRUE(ai.installed);
  // The path is the model's own folder, not the subfolder the file was found in.
  EXPECT_EQ(ai.local_path, (dir_.path() / "aiguard").string());
  EXPECT_EQ(ai.install_origin, InstallOrigin::kLocalScan);
  EXPECT_EQ(ai.verification_status, VerificationStatus::kUnverifiedCustom);
}

TEST_F(ScanTest, InstalledRecordIsTrusted) {
  write_test_file(dir_.path() / "uie" / "model.int8.onnx", "replaced later");
  model::InstalledModelMetadata record;
  // The record names another model and the file has other content, yet its values are reported:
  // the scan goes by the folder and does not compare either.
  record.model_id = "something-else";
  record.install_origin = InstallOrigin::kDownloaded;
  record.verification_status = VerificationStatus::kVerified;
  record.primary_file = "model.int8.onnx";
  record.installed_at = "2024-05-01T08:00:00Z";
  ASSERT_TRUE(write_installed_metadata(dir_.path() / "uie", record).ok());
  // Kept in a variable because `uie` below refers into it.
  const std::vector<ModelEntry> list = scan();
  const ModelEntry& uie = find(list, "uie");
  EXPECT_EQ(uie.install_origin, InstallOrigin::kDownloaded);
  EXPECT_EQ(uie.verification_status, VerificationStatus::kVerified);
  EXPECT_EQ(uie.installed_at, "2024-05-01T08:00:00Z");

  // An unreadable record does not hide the model; it falls back to what a scan without a record
  // reports.
  write_test_file(dir_.path() / "uie" / ".installed.json", "{broken");
  EXPECT_EQ(find(scan(), "uie").install_origin, InstallOrigin::kLocalScan);
}

TEST_F(ScanTest, PurgeDownloadCache) {
  EXPECT_EQ(purge_download_cache(dir_.path(), "corvane").error(), "内置基线模型不可卸载");
  EXPECT_FALSE(purge_download_cache(dir_.path(), "a/b").ok());
  EXPECT_TRUE(purge_download_cache(dir_.path(), "uie").ok());  // nothing installed
  // An uninstall has three places to clear: the installed folder, the single-file ".part", and the
  // package folder in the cache.
  write_test_file(dir_.path() / "uie" / "model.onnx", "x");
  write_test_file(dir_.path() / ".downloads" / "uie.part", "x");
  write_test_file(dir_.path() / ".downloads" / "uie" / "config.json", "x");
  EXPECT_TRUE(purge_download_cache(dir_.path(), "uie").ok());
  EXPECT_FALSE(fs::exists(dir_.path() / "uie"));
  EXPECT_FALSE(fs::exists(dir_.path() / ".downloads" / "uie.part"));
  EXPECT_FALSE(fs::exists(dir_.path() / ".downloads" / "uie"));
}

}  // namespace
}  // namespace tr::redactor
