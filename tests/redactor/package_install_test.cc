#include "redactor/package_install.h"

#include <gtest/gtest.h>

#include "base/data_root.h"
#include "redactor/model_catalog.h"
#include "testsupport/temp_dir.h"

namespace tr::redactor {
namespace {

namespace fs = std::filesystem;
using model::VerificationStatus;
using testing::read_test_file;
using testing::write_test_file;

TEST(PackageInstallTest, ContentRangeTotalsAndPartNames) {
  struct Case {
    const char* value;
    std::optional<uint64_t> total;
  } cases[] = {
      {"bytes 5-9/10", 10},          {"bytes 5-9/ +10 ", 10}, {"bytes */10", 10},
      {"bytes 5-9/*", std::nullopt}, {"bytes 5-9", std::nullopt}, {"bytes 5-9/", std::nullopt},
      {"bytes 0-1/18446744073709551616", std::nullopt}, {"bytes 0-1/1x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_content_range_total(c.value), c.total) << c.value;
  EXPECT_EQ(part_file_path("/m/.downloads/uie/model.int8.onnx"), fs::path("/m/.downloads/uie/model.int8.onnx.part"));
}

class InstallTest : public ::testing::Test {
 protected:
  fs::path cached(const std::string& rel, const std::string& data) {
    fs::path p = dir_.path() / "cache" / rel;
    write_test_file(p, data);
    return p;
  }
  std::string digest(const fs::path& p) { return *sha256_file(p); }
  fs::path models() const { return dir_.path() / "models"; }
  testing::TempDir dir_;
};

TEST_F(InstallTest, VerifyChecksSizeBeforeDigest) {
  fs::path f = cached("m.onnx", "abcd");
  const std::string d = digest(f);
  EXPECT_EQ(verify_package_file(f, 4, d)->sha256, d);
  EXPECT_EQ(verify_package_file(f, 5, "00").error(), "模型包文件大小校验失败：预期 5 字节，实际 4 字节");
  EXPECT_EQ(verify_package_file(f, std::nullopt, std::string(64, '0')).error(),
            "模型包文件 SHA-256 校验不匹配：预期 " + std::string(64, '0') + "，实际 " + d);
  EXPECT_EQ(verify_package_file(cached("e.onnx", ""), std::nullopt, std::nullopt).error(), "下载的模型包文件为空");
  EXPECT_EQ(verify_package_file(dir_.path() / "none", std::nullopt, std::nullopt).error(),
            "读取模型包临时文件失败: 文件不存在 (os error 2)");

  ModelDownloadPlan plan;
  plan.expected_bytes = 3;
  EXPECT_EQ(verify_downloaded_file(f, plan).error(), "模型文件大小校验失败：预期 3 字节，实际 4 字节");
  plan.expected_bytes = std::nullopt;
  std::string upper = d;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  plan.sha256 = upper;
  EXPECT_EQ(*verify_downloaded_file(f, plan), d);
}

// Copying the downloaded files into the staging folder keeps the disk its
// reserve as every model write does: on a disk with less room above the
// reserve than the files hold, the installation is refused with what was
// still to be written, and nothing stays.
TEST_F(InstallTest, PackageCopyKeepsTheDiskReserve) {
  fs::path model = cached("model.onnx", std::string(8192, 'w'));
  std::vector<DownloadedPackageFile> files = {{"model.onnx", model, 8192, digest(model), std::nullopt, std::nullopt}};
  ModelArchiveLimits limits;
  const uint64_t capacity = uint64_t{100} << 20;
  limits.disk_space = [&](const fs::path&) -> Result<DiskSpace> {
    return DiskSpace{capacity, capacity / 10 + 4096};
  };
  set_model_archive_limits_for_testing(&limits);
  Result<InstalledModel> r = install_package_from_downloads(models(), "uie", files);
  set_model_archive_limits_for_testing(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("磁盘空间不足：继续复制模型文件")) << r.error();
  EXPECT_NE(r.error().find("还需写入 8 KiB，"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(models() / "uie"));
  EXPECT_TRUE(fs::is_empty(models() / ".staging"));
}

TEST_F(InstallTest, PackageFromDownloads) {
  fs::path model = cached("onnx/model.onnx", "weights");
  fs::path tok = cached("tokenizer.json", "{}");
  std::vector<DownloadedPackageFile> files = {
      {"onnx/model.onnx", model, 7, digest(model), digest(model), std::string("http://127.0.0.1/x/onnx/model.onnx")},
      {"tokenizer.json", tok, 2, digest(tok), std::nullopt, std::nullopt},
  };
  Result<InstalledModel> r = install_package_from_downloads(models(), "uie", files);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->metadata.primary_file, "onnx/model.onnx");
  EXPECT_EQ(r->primary_path, models() / "uie" / "onnx" / "model.onnx");
  EXPECT_EQ(r->metadata.verification_status, VerificationStatus::kVerified);
  EXPECT_EQ(r->metadata.install_origin, model::InstallOrigin::kDownloaded);
  EXPECT_EQ(r->metadata.source_url, "http://127.0.0.1/x/onnx/model.onnx");
  EXPECT_TRUE(fs::exists(model));  // copied, not moved

  files[0].expected_sha256 = std::nullopt;
  r = install_package_from_downloads(models(), "uie", files);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->metadata.verification_status, VerificationStatus::kUnverifiedCustom);

  r = install_package_from_downloads(models(), "lfm25", {files[1]});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "模型包中未包含有效的非空模型包文件（.onnx / .gguf / .bin）");
  EXPECT_FALSE(fs::exists(models() / "lfm25"));
  EXPECT_TRUE(fs::is_empty(models() / ".staging"));
}

TEST_F(InstallTest, SingleDownloadedFileKeepsItsOrigin) {
  fs::path part = cached("aiguard.part", "GGUF....");
  ModelDownloadPlan plan;
  plan.model_id = "aiguard";
  plan.primary_file = "aiguard-0.6b-pii-q4.gguf";
  plan.sha256 = digest(part);
  Result<InstalledModel> r = install_downloaded_archive(models(), part, plan, digest(part), std::string("http://h/a"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->model_dir, models() / "aiguard");
  EXPECT_EQ(read_test_file(models() / "aiguard" / "aiguard-0.6b-pii-q4.gguf"), "GGUF....");
  EXPECT_EQ(r->metadata.verification_status, VerificationStatus::kVerified);
  EXPECT_EQ(r->metadata.install_origin, model::InstallOrigin::kDownloaded);
  EXPECT_EQ(r->metadata.source_url, "http://h/a");
}

}  // namespace
}  // namespace tr::redactor
