/*
 * Checks the base helpers against real files, real threads and fixed expected values: the private
 * data folder, timestamps, model ids, file digests, path helpers, atomic replacement, heap tuning
 * and nested parallel loops. Tests that touch the disk build their own temporary folder or
 * redirected data root, so they do not depend on each other's files. Failures are compared by
 * their exact message, system error text included. The heap and thread settings are made through
 * free functions and act on the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/atomic_file.h"
#include "base/data_root.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "testsupport/temp_dir.h"

namespace tr {
namespace {

TEST(DataRootTest, FollowsHomeAndCreatesPrivateFolder) {
  testing::ScopedDataRoot scoped;
  EXPECT_EQ(data_root_dir(), scoped.root());
  auto root = ensure_data_root_dir();
  ASSERT_TRUE(root.ok()) << root.error();
  struct stat st;
  ASSERT_EQ(::stat(root->c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; what remains must be access for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A time before the epoch is clamped to it, so -5 gives the same text as 0. The others sit on
// leap-day edges: 2000 has a 29 February, and 2100, divisible by 100 but not by 400, has none.
TEST(TimestampTest, CivilDates) {
  struct Case { long long secs; const char* want; } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {1709251200, "2024-03-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(iso8601_utc_from_seconds(c.secs), c.want);
  }
  EXPECT_EQ(now_iso8601_utc().size(), 20u);
}

TEST(ModelIdTest, AcceptsOnlyAsciiWordCharacters) {
  for (const char* ok : {"uie", "lfm25", "My_Model-2"}) EXPECT_TRUE(validate_model_id(ok).ok()) << ok;
  for (const char* bad : {"", "a.b", "a/b", "..", "模型", "a b"}) {
    Status s = validate_model_id(bad);
    ASSERT_FALSE(s.ok()) << bad;
    // The message ends with the id as given, so for the empty id it stops right after the colon
    // and blank.
    EXPECT_EQ(s.error(), std::string("无效的模型 ID: ") + bad);
  }
}

TEST(Sha256FileTest, StreamsAcrossBlockBoundaries) {
  testing::TempDir dir;
  testing::write_test_file(dir.path() / "empty", "");
  EXPECT_EQ(*sha256_file(dir.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  testing::write_test_file(dir.path() / "a65537", std::string(65537, 'a'));
  testing::write_test_file(dir.path() / "a65536", std::string(65536, 'a'));
  // The two files differ by one byte past 64 KiB. A reader that lost the tail after a full block
  // would give both the same digest.
  EXPECT_NE(*sha256_file(dir.path() / "a65536"), *sha256_file(dir.path() / "a65537"));
  auto missing = sha256_file(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "打开模型文件失败: 文件不存在 (os error 2)");
}

TEST(PathsTest, RelativePathAndVisibleSubdirs) {
  testing::TempDir dir;
  EXPECT_EQ(relative_path_string(dir.path() / "sub" / "a.onnx", dir.path()), "sub/a.onnx");
  EXPECT_EQ(relative_path_string(dir.path() / "a.onnx", dir.path()), "a.onnx");
  std::filesystem::create_directories(dir.path() / "onnx");
  std::filesystem::create_directories(dir.path() / ".cache");
  testing::write_test_file(dir.path() / "config.json", "{}");
  auto subs = list_visible_subdirs(dir.path());
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].filename(), "onnx");
}

TEST(AtomicFileTest, ReplacesWholeFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto target = dir.path() / "settings.json";
  testing::write_test_file(target, "old");
  ASSERT_TRUE(write_file_atomic(target, "new contents").ok());
  EXPECT_EQ(testing::read_test_file(target), "new contents");
  size_t n = 0;
  // Counting the folder's entries shows a temporary file under whatever name: only the target may
  // be left.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) { (void)e; ++n; }
  EXPECT_EQ(n, 1u);
  // A target in a missing folder fails and leaves nothing behind.
  EXPECT_FALSE(write_file_atomic(dir.path() / "nope" / "x.json", "x").ok());
}

}  // namespace
}  // namespace tr

namespace tr {
namespace {

TEST(DataRootTest, FileInTheFoldersPlaceIsRefused) {
  testing::ScopedDataRoot scoped;
  testing::write_test_file(scoped.root(), "not a folder");
  auto root = ensure_data_root_dir();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error(), "File exists (os error 17)");
}

}  // namespace
#if defined(__GLIBC__)
TEST(MemoryTest, LargeBlocksComeFromTheHeapOnceTuned) {
  // glibc maps blocks above its threshold (128 KiB at first) one by one and
  // unmaps them when freed; once tuned, blocks up to 32 MiB stay on the heap.
  // (Under a sanitizer's allocator the counts stay zero.)
  keep_freed_memory_for_reuse();
  // hblks counts the blocks now held by mmap. An untuned malloc would map these 20 MiB and raise
  // it by one.
  const size_t mapped_before = mallinfo2().hblks;
  void* block = std::malloc(20 << 20);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mallinfo2().hblks, mapped_before);
  std::free(block);
}
#endif

TEST(ParallelTest, EveryIndexOnceAcrossNestedAndConcurrentCalls) {
  // Nested calls run inside the outer one's threads; calls from two threads
  // at once share the workers or work alone. Every index is done once.
  set_parallel_threads(4);
  auto check = [](size_t n) {
    // Each pair (i, j) has its own counter at i * n + j, so a skipped index shows as 0 and a
    // repeated one as 2.
    std::vector<std::atomic<int>> seen(n * n);
    for_each_index(n, [&](size_t i) {
      for_each_index(n, [&](size_t j) { seen[i * n + j].fetch_add(1); });
    });
    for (const std::atomic<int>& s : seen) EXPECT_EQ(s.load(), 1);
  };
  for (int round = 0; round < 50; ++round) {
    // Both calls own their counters, 81 for n = 9 and 169 for n = 13, so overlapping runs cannot
    // hide each other's mistakes.
    std::thread other([&] { check(9); });
    check(13);
    other.join();
  }
  // Otherwise the 4 set above would carry over to later tests in this process.
  set_parallel_threads(0);
}

}  // namespace tr
