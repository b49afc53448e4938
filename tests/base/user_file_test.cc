#include "base/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "testsupport/temp_dir.h"

namespace tr {
namespace {

using testing::TempDir;
using testing::write_test_file;

// Makes `path` a sparse file of `size` bytes: no disk space, no memory.
void make_sparse_file(const std::filesystem::path& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Special files are refused at once (a FIFO without a writer would otherwise
// block the reader for ever, /dev/zero never ends) and large files before a
// byte is read.
TEST(ReadRegularFileTest, RefusesSpecialAndOversizedFiles) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  make_sparse_file(dir.path() / "big.txt", 3 * kMiB + 1);
  make_sparse_file(dir.path() / "huge.txt", kMaxConfigFileBytes + 1);
  write_test_file(dir.path() / "exact.txt", std::string(kMiB, 'x'));
  std::filesystem::create_directory(dir.path() / "folder");

  const struct {
    std::filesystem::path path;
    uint64_t max;
    const char* want;  // error text, or nullptr when read
  } cases[] = {
      {fifo, kMaxConfigFileBytes, "not a regular file"},
      {"/dev/zero", kMaxConfigFileBytes, "not a regular file"},
      {dir.path() / "folder", kMaxConfigFileBytes, "这是一个文件夹，不是文件 (os error 21)"},
      {dir.path() / "big.txt", 3 * kMiB, "file is larger than the 3 MiB limit"},
      {dir.path() / "exact.txt", kMiB, nullptr},
      {dir.path() / "missing.txt", kMiB, "文件不存在 (os error 2)"},
      // The system would stop at the NUL and read "exact.txt".
      {dir.path() / std::string("exact.txt\0.md", 13), kMiB, "the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    Result<std::string> got = read_regular_file(c.path, c.max);
    if (c.want == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->size(), kMiB);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want);
    }
  }
  // The stored-file reader has the same guarantees, with its own bound.
  EXPECT_EQ(read_file(fifo).error(), "not a regular file");
  EXPECT_EQ(read_file(dir.path() / "huge.txt").error(), "file is larger than the 256 MiB limit");

  Result<RegularFile> opened = open_regular_file(dir.path() / "exact.txt", kMiB);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->size(), kMiB);
  EXPECT_EQ(::fcntl(opened->fd(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace tr
