#include "redactor/model_import.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/data_root.h"
#include "redactor/model_catalog.h"
#include "testsupport/temp_dir.h"

namespace tr::redactor {
namespace {

namespace fs = std::filesystem;
using model::InstallOrigin;
using model::VerificationStatus;
using testing::read_test_file;
using testing::write_test_file;

struct ZipItem {
  std::string name;
  std::string data;
  bool symlink = false;
};

// Writes an archive with the entries as given, names unchecked.
void write_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const ZipItem& item : items) {
    zip_source_t* src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t idx = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0) << item.name << ": " << zip_strerror(za);
    if (item.symlink) {
      ASSERT_EQ(zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16), 0);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

class ModelImportTest : public ::testing::Test {
 protected:
  fs::path models() const { return dir_.path() / "models"; }
  fs::path staging_root() const { return models() / ".staging"; }
  fs::path source(const std::string& name, const std::string& data) {
    fs::path p = dir_.path() / "picked" / name;
    write_test_file(p, data);
    return p;
  }
  size_t staging_count() const {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(staging_root(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  // A fake disk of `capacity` with `free_at_start` free at first, less what
  // the staging folder holds (a `block` for each entry when given, else the
  // files' sizes), less `taken_by_others` from the third question on.
  DiskSpaceProbe fake_disk(uint64_t capacity, uint64_t free_at_start, uint64_t taken_by_others, uint64_t block = 0) {
    auto probes = std::make_shared<size_t>(0);
    const fs::path root = staging_root();
    return [=](const fs::path&) -> Result<DiskSpace> {
      uint64_t used = ++*probes > 2 ? taken_by_others : 0;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (block > 0) {
          used += block;
        } else if (it->is_regular_file(fec)) {
          used += it->file_size(fec);
        }
      }
      return DiskSpace{capacity, free_at_start - std::min(free_at_start, used)};
    };
  }
  std::string digest_of(const std::string& data) {
    fs::path p = dir_.path() / "digest.tmp";
    write_test_file(p, data);
    return *sha256_file(p);
  }

  testing::TempDir dir_;
};

TEST_F(ModelImportTest, BareModelFiles) {
  const std::string bytes = "onnx-bytes";
  const std::string digest = digest_of(bytes);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  Result<InstalledModel> r = import_offline_model(models(), "uie", source("model.int8.onnx", bytes), upper);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->model_dir, models() / "uie");
  EXPECT_EQ(r->primary_path, models() / "uie" / "model.int8.onnx");
  EXPECT_EQ(r->metadata.install_origin, InstallOrigin::kManualImport);
  EXPECT_EQ(r->metadata.verification_status, VerificationStatus::kVerified);
  EXPECT_EQ(r->metadata.sha256, digest);
  EXPECT_EQ(r->metadata.source_url, std::nullopt);
  EXPECT_EQ(read_test_file(r->primary_path), bytes);
  EXPECT_EQ(read_installed_metadata(r->model_dir), r->metadata);

  // Other extensions, any case; no digest gives unverified.
  for (const char* name : {"MODEL.ONNX", "w.bin", "m.gguf"}) {
    SCOPED_TRACE(name);
    Result<InstalledModel> other = import_offline_model(models(), "lfm25", source(name, "GGUF rest"), std::nullopt);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(other->metadata.primary_file, name);
    EXPECT_EQ(other->metadata.verification_status, VerificationStatus::kUnverifiedCustom);
    EXPECT_EQ(fs::exists(models() / "lfm25" / name), true);
  }
  EXPECT_EQ(staging_count(), 0u);
}

TEST_F(ModelImportTest, RefusedFiles) {
  fs::create_directories(dir_.path() / "folder.onnx");
  struct Case {
    std::string id;
    fs::path path;
    std::string error;
  } cases[] = {
      {"a b", source("m.onnx", "x"), "无效的模型 ID: a b"},
      {"corvane", source("m.onnx", "x"), "内置基线模型不可覆盖导入"},
      {"uie", dir_.path() / "missing.onnx", "所选离线模型文件不存在"},
      {"uie", dir_.path() / "folder.onnx", "所选路径不是有效文件"},
      {"uie", source("empty.onnx", ""), "所选离线模型文件为空"},
      {"uie", source("m.gguf", "NOTGGUF"), "无效的 GGUF 模型包文件：缺少 GGUF 文件头魔数"},
      {"uie", source("weights.pt", "x"), "不支持的模型包文件格式：weights.pt（仅支持 .zip / .onnx / .gguf / .bin）"},
      {"uie", source("noext", "x"), "不支持的模型包文件格式：noext（仅支持 .zip / .onnx / .gguf / .bin）"},
      {"uie", source("p.zip", "not a zip"), "无效的 ZIP 离线包：缺少 PK 文件头魔数"},
      {"uie", source("q.zip", "PK broken"), "解析 ZIP 离线包失败，文件可能已损坏: Not a zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Result<InstalledModel> r = import_offline_model(models(), c.id, c.path, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(models() / "uie"));
  EXPECT_EQ(staging_count(), 0u);
}

TEST_F(ModelImportTest, ArchiveEntryGuards) {
  struct Case {
    ZipItem item;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"../evil.onnx", "x"}, "ZIP 离线包包含非法路径条目（Zip Slip）: ../evil.onnx"},
      {{"/abs.onnx", "x"}, "ZIP 离线包包含非法路径条目（Zip Slip）: /abs.onnx"},
      {{"\\abs.onnx", "x"}, "ZIP 离线包包含非法路径条目（Zip Slip）: \\abs.onnx"},
      {{"C:evil.onnx", "x"}, "ZIP 离线包包含非法路径条目（Zip Slip）: C:evil.onnx"},
      {{"a/../../b.onnx", "x"}, "ZIP 离线包包含非法路径条目（Zip Slip）: a/../../b.onnx"},
      {{"a\\..\\..\\b.onnx", "x"}, "ZIP 离线包包含非法路径条目（Zip Slip）: a\\..\\..\\b.onnx"},
      {{"a/../b.onnx", "x"}, "ZIP 离线包包含路径穿越条目（Zip Slip）: a/../b.onnx"},
      {{"a/b:c.onnx", "x"}, "ZIP 离线包包含非法盘符路径条目: a/b:c.onnx"},
      {{"", "x"}, "ZIP 离线包包含非法绝对路径条目: "},
      {{"link.onnx", "/etc/passwd", true}, "ZIP 离线包不允许包含符号链接条目: link.onnx"},
      {{"./model.onnx", "x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.name);
    fs::path zip = dir_.path() / "pack.zip";
    write_zip(zip, {{"config.json", "{}"}, c.item, {"z.onnx", "z"}});
    Result<InstalledModel> r = import_offline_model(models(), "uie", zip, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->metadata.primary_file, "model.onnx");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "evil.onnx"));
    EXPECT_FALSE(fs::exists(models() / "b.onnx"));
    EXPECT_EQ(staging_count(), 0u);
  }
}

TEST_F(ModelImportTest, ArchivePackages) {
  // A sub-folder package, under a name that does not say ZIP.
  fs::path pack = dir_.path() / "pack.weights";
  write_zip(pack, {{"onnx/", ""}, {"onnx/model_quantized.onnx", "q"}, {"tokenizer.json", "{}"}, {"config.json", "{}"}});
  Result<InstalledModel> r = import_offline_model(models(), "lfm25", pack, digest_of(read_test_file(pack)));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->metadata.primary_file, "onnx/model_quantized.onnx");
  EXPECT_EQ(r->metadata.verification_status, VerificationStatus::kVerified);
  EXPECT_EQ(read_test_file(models() / "lfm25" / "tokenizer.json"), "{}");

  // Only b.onnx has the expected digest: the verified file is the one
  // installed as primary, and its digest is recorded.
  fs::path two = dir_.path() / "two.zip";
  write_zip(two, {{"a.onnx", "aaa"}, {"b.onnx", "bbb"}});
  r = import_offline_model(models(), "uie", two, digest_of("bbb"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->metadata.verification_status, VerificationStatus::kVerified);
  EXPECT_EQ(r->metadata.primary_file, "b.onnx");
  EXPECT_EQ(r->metadata.sha256, digest_of("bbb"));
  r = import_offline_model(models(), "uie", two, digest_of("ccc"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->metadata.verification_status, VerificationStatus::kUnverifiedCustom);
  EXPECT_EQ(r->metadata.primary_file, "a.onnx");

  for (std::vector<ZipItem> items : {std::vector<ZipItem>{{"tokenizer.json", "{}"}, {"config.json", "{}"}},
                                     std::vector<ZipItem>{{"empty.onnx", ""}}}) {
    write_zip(two, items);
    Result<InstalledModel> none = import_offline_model(models(), "aiguard", two, std::nullopt);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "离线压缩包中未包含有效的非空模型包文件（.onnx / .gguf / .bin）");
  }
  EXPECT_FALSE(fs::exists(models() / "aiguard"));
  EXPECT_EQ(staging_count(), 0u);
}

TEST_F(ModelImportTest, ArchiveBounds) {
  const ModelArchiveLimits small{3, 10};
  set_model_archive_limits_for_testing(&small);
  struct Case {
    std::vector<ZipItem> items;
    std::string error;  // empty: accepted
  } cases[] = {
      {{{"a.onnx", "12345"}, {"b.json", "12345"}, {"c/", ""}}, ""},
      {{{"a.onnx", "1"}, {"b.json", "2"}, {"c/", ""}, {"d/", ""}}, "ZIP 离线包条目过多（上限 3 个）"},
      {{{"a.onnx", "12345"}, {"b.json", "123456"}}, "ZIP 离线包解压后总大小超过上限（10 字节）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fs::path zip = dir_.path() / "bounded.zip";
    write_zip(zip, c.items);
    Result<InstalledModel> r = import_offline_model(models(), "uie", zip, std::nullopt);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
  }
  set_model_archive_limits_for_testing(nullptr);
  EXPECT_EQ(staging_count(), 0u);
}

// An unpack leaves the disk the downloads' reserve. The fake file system
// holds 100 MiB (reserve 10 MiB); its free space shrinks with every byte the
// unpack writes, and in the second case also by a large amount another
// writer takes once the unpack has begun. A 4 MiB entry stored in a few KiB
// is refused before it is written when its declared size does not fit, and
// stopped at the write that would pass the line otherwise; either way
// nothing it wrote stays.
TEST_F(ModelImportTest, UnpackKeepsTheDiskReserve) {
  const uint64_t big = uint64_t{4} << 20;
  const fs::path zip = dir_.path() / "bomb.zip";
  write_zip(zip, {{"config.json", "{}"}, {"model.onnx", std::string(big, '\0')}});
  ASSERT_LT(fs::file_size(zip), big / 100);
  const uint64_t capacity = uint64_t{100} << 20;
  const uint64_t reserve = capacity / 10;
  auto staged_bytes = [&] {
    uint64_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging_root(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fec;
      if (it->is_regular_file(fec)) n += it->file_size(fec);
    }
    return n;
  };
  struct Case {
    const char* name;
    uint64_t free_at_start;
    uint64_t taken_by_others;  // once the first entry is written
    bool installs;
  } cases[] = {
      {"fits", reserve + big + (uint64_t{1} << 20), 0, true},
      {"declared size does not fit", reserve + big / 2, 0, false},
      {"disk fills while unpacking", reserve + big + (uint64_t{1} << 20), uint64_t{3} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    ModelArchiveLimits limits;
    size_t probes = 0;
    limits.disk_space = [&](const fs::path&) -> Result<DiskSpace> {
      const uint64_t used = staged_bytes() + (++probes > 2 ? c.taken_by_others : 0);
      return DiskSpace{capacity, c.free_at_start - std::min(c.free_at_start, used)};
    };
    set_model_archive_limits_for_testing(&limits);
    Result<InstalledModel> r = import_offline_model(models(), "uie", zip, std::nullopt);
    set_model_archive_limits_for_testing(nullptr);
    EXPECT_EQ(r.ok(), c.installs) << (r.ok() ? "" : r.error());
    if (c.installs) continue;
    EXPECT_TRUE(r.error().starts_with("磁盘空间不足：继续解压将使数据目录所在磁盘的可用空间低于 10 MiB")) << r.error();
    EXPECT_TRUE(r.error().ends_with("已停止解压并删除已解压的文件")) << r.error();
    EXPECT_FALSE(fs::exists(models() / "uie"));
    EXPECT_EQ(staging_count(), 0u);
  }
}

// Copying a bare model file keeps the same reserve, on the same fake disk:
// the file's size is checked before the first byte and each write before it
// is made; a refusal names what was still to be written and leaves nothing.
TEST_F(ModelImportTest, ModelFileCopyKeepsTheDiskReserve) {
  const uint64_t big = uint64_t{4} << 20;
  const fs::path picked = dir_.path() / "picked" / "model.onnx";
  fs::create_directories(picked.parent_path());
  { std::ofstream(picked) << "onnx"; }
  fs::resize_file(picked, big);  // sparse: nothing of it is on the disk
  const uint64_t capacity = uint64_t{100} << 20;
  const uint64_t reserve = capacity / 10;
  struct Case {
    const char* name;
    uint64_t free_at_start;
    uint64_t taken_by_others;  // once the first write is checked
    const char* still_to_write;  // empty: installs
  } cases[] = {
      {"fits", reserve + big + (uint64_t{1} << 20), 0, ""},
      {"file does not fit", reserve + big / 2, 0, "还需写入 4 MiB，"},
      {"disk fills while copying", reserve + big + (uint64_t{1} << 20), uint64_t{3} << 20, "还需写入 3 MiB，"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    ModelArchiveLimits limits;
    limits.disk_space = fake_disk(capacity, c.free_at_start, c.taken_by_others);
    set_model_archive_limits_for_testing(&limits);
    Result<InstalledModel> r = import_offline_model(models(), "uie", picked, std::nullopt);
    set_model_archive_limits_for_testing(nullptr);
    const std::string needed = c.still_to_write;
    EXPECT_EQ(r.ok(), needed.empty()) << (r.ok() ? "" : r.error());
    if (r.ok()) {
      EXPECT_EQ(fs::file_size(r->primary_path), big);
      continue;
    }
    EXPECT_TRUE(r.error().starts_with("磁盘空间不足：继续复制模型文件将使数据目录所在磁盘的可用空间低于 10 MiB"))
        << r.error();
    EXPECT_NE(r.error().find(needed), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().ends_with("已停止复制并删除已复制的文件")) << r.error();
    EXPECT_FALSE(fs::exists(models() / "uie"));
    EXPECT_EQ(staging_count(), 0u);
  }
}

// Folders and empty files take a block each however little they hold: an
// archive of 200 folder and empty-file entries and a few bytes of model is
// checked for its 200 blocks before the first entry, and entry by entry while
// another writer fills the disk.
TEST_F(ModelImportTest, FolderAndEmptyEntriesCountAgainstTheReserve) {
  const size_t kFolders = 200;
  // The model first: its bytes are written before the disk is full.
  std::vector<ZipItem> items = {{"model.onnx", "onnx"}};
  for (size_t i = 0; i < kFolders; ++i) items.push_back({"d" + std::to_string(i) + (i % 2 ? "/" : ".txt"), ""});
  const fs::path zip = dir_.path() / "folders.zip";
  write_zip(zip, items);
  const uint64_t capacity = uint64_t{100} << 20;
  const uint64_t reserve = capacity / 10;
  const uint64_t block = 4096;
  struct Case {
    const char* name;
    uint64_t free_at_start;
    uint64_t taken_by_others;  // once the unpack has begun
    bool installs;
  } cases[] = {
      {"fits", reserve + (kFolders + 20) * block, 0, true},
      {"blocks do not fit", reserve + kFolders / 2 * block, 0, false},
      {"disk fills while unpacking", reserve + (kFolders + 20) * block, 60 * block, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    ModelArchiveLimits limits;
    limits.disk_space = fake_disk(capacity, c.free_at_start, c.taken_by_others, block);
    set_model_archive_limits_for_testing(&limits);
    Result<InstalledModel> r = import_offline_model(models(), "uie", zip, std::nullopt);
    set_model_archive_limits_for_testing(nullptr);
    EXPECT_EQ(r.ok(), c.installs) << (r.ok() ? "" : r.error());
    if (r.ok()) continue;
    EXPECT_TRUE(r.error().starts_with("磁盘空间不足：继续解压")) << r.error();
    EXPECT_FALSE(fs::exists(models() / "uie"));
    EXPECT_EQ(staging_count(), 0u);
  }
}

// A ".staging" that is a link (or no folder) is never entered: neither the
// start-up clean-up nor an import touches what it points at, whatever its
// age; installations work in a folder of their own beside it, whose
// leftovers the clean-up removes, and the link is logged once.
TEST_F(ModelImportTest, LinkedStagingFolderIsLeftAlone) {
  for (const std::string kind : {"link", "file"}) {
    SCOPED_TRACE(kind);
    const fs::path user = dir_.path() / kind / "user";
    const fs::path models = dir_.path() / kind / "models";
    const fs::path staging = models / ".staging";
    write_test_file(user / "report.docx", "report");
    write_test_file(user / "photos-2024" / "p.jpg", "photo");
    write_test_file(user / "uie-backup-00000000-0000-4000-8000-000000000000" / "w.onnx", "mine");
    fs::create_directories(models);
    if (kind == "link") {
      fs::create_directory_symlink(user, staging);
    } else {
      write_test_file(staging, "not a folder");
    }
    ::testing::internal::CaptureStderr();
    tidy_staging_folders(models);
    Result<InstalledModel> r = import_offline_model(models, "uie", source("a.onnx", "a"), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    r = import_offline_model(models, "uie", source("b.onnx", "b"), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    write_test_file(models / ".staging-1" / "uie-leftover" / "x.onnx", "x");
    tidy_staging_folders(models);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_test_file(models / "uie" / "b.onnx"), "b");
    EXPECT_FALSE(fs::exists(models / ".staging-1" / "uie-leftover"));
    EXPECT_EQ(fs::symlink_status(staging).type(), kind == "link" ? fs::file_type::symlink : fs::file_type::regular);
    EXPECT_EQ(read_test_file(user / "report.docx"), "report");
    EXPECT_EQ(read_test_file(user / "photos-2024" / "p.jpg"), "photo");
    EXPECT_EQ(read_test_file(user / "uie-backup-00000000-0000-4000-8000-000000000000" / "w.onnx"), "mine");
    const std::string named = staging.string() + " is no plain folder";
    const size_t first = log.find(named);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(named, first + 1), std::string::npos) << log;
  }
}

// A staging folder that an installation in another process holds survives
// this process's clean-up (it would otherwise lose that import); once the
// other process has ended without cleaning up, the folder is a leftover and
// goes with the next installation.
TEST_F(ModelImportTest, StagingFolderOfAnotherProcessSurvives) {
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    Result<StagingGuard> guard = StagingGuard::create(models(), "lfm25");
    const std::string path = guard.ok() ? guard->path().string() : "";
    if (::write(to_parent[1], path.data(), path.size()) < 0) ::_exit(1);
    ::close(to_parent[1]);
    char c = 0;
    if (::read(to_child[0], &c, 1) < 0) ::_exit(1);
    ::_exit(0);  // as a killed process: no clean-up
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  std::string other;
  char buf[512];
  for (ssize_t n; (n = ::read(to_parent[0], buf, sizeof buf)) > 0;) other.append(buf, static_cast<size_t>(n));
  ::close(to_parent[0]);
  ASSERT_FALSE(other.empty());
  write_test_file(fs::path(other) / "weights.onnx", "weights");

  EXPECT_TRUE(import_offline_model(models(), "uie", source("a.onnx", "a"), std::nullopt).ok());
  EXPECT_EQ(read_test_file(fs::path(other) / "weights.onnx"), "weights");

  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  ::close(to_child[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(import_offline_model(models(), "uie", source("b.onnx", "b"), std::nullopt).ok());
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(staging_count(), 0u);
}

TEST_F(ModelImportTest, ReplaceKeepsOldInstallationOnFailure) {
  ASSERT_TRUE(import_offline_model(models(), "uie", source("old.onnx", "old"), std::nullopt).ok());
  ASSERT_TRUE(import_offline_model(models(), "uie", source("new.onnx", "new"), std::nullopt).ok());
  EXPECT_FALSE(fs::exists(models() / "uie" / "old.onnx"));
  EXPECT_EQ(read_test_file(models() / "uie" / "new.onnx"), "new");
  EXPECT_EQ(staging_count(), 0u);

  // The swap fails: the old folder is moved back.
  const fs::path staged = staging_root() / "uie-next";
  write_test_file(staged / "next.onnx", "next");
  int calls = 0;
  auto fail_second = [&](const fs::path& from, const fs::path& to) {
    if (++calls == 2) return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  Status s = replace_model_dir(staged, models() / "uie", staging_root(), "uie", fail_second);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "替换模型包目录失败（已回滚旧模型）: 没有访问权限 (os error 13)");
  EXPECT_EQ(read_test_file(models() / "uie" / "new.onnx"), "new");

  // The move back fails too: the text says so, and the next installation of
  // any model puts the set-aside folder back in place.
  calls = 0;
  auto fail_after_first = [&](const fs::path& from, const fs::path& to) {
    if (++calls >= 2) return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  s = replace_model_dir(staged, models() / "uie", staging_root(), "uie", fail_after_first);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("替换模型包目录失败，旧模型回滚也失败（旧模型保留在 ", 0), 0u) << s.error();
  EXPECT_FALSE(fs::exists(models() / "uie"));

  ASSERT_TRUE(import_offline_model(models(), "lfm25", source("m.onnx", "m"), std::nullopt).ok());
  EXPECT_EQ(read_test_file(models() / "uie" / "new.onnx"), "new");
  EXPECT_EQ(staging_count(), 0u);  // the abandoned "uie-next" went as well
}

}  // namespace
}  // namespace tr::redactor
