// Allocation tests of document loading, in a test program of their own: it
// replaces the global operator new to see every allocation's size and to make
// large ones fail on request.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "commands/document_commands.h"
#include "platform/fake_platform.h"
#include "testsupport/temp_dir.h"

namespace {

std::atomic<size_t> g_largest{0};
// Allocations above this many bytes throw std::bad_alloc (0: none do).
std::atomic<size_t> g_fail_above{0};

void* allocate(size_t n) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  const size_t limit = g_fail_above.load(std::memory_order_relaxed);
  if (limit != 0 && n > limit) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

// Every form of the plain and array operators goes through malloc and free,
// so that sanitizers see matching pairs.
void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tr::commands {
namespace {

using tr::testing::TempDir;
using tr::testing::write_test_file;

constexpr size_t kMiB = size_t{1} << 20;

// A 415-byte workbook whose entry headers claim 480 MB and 30 MB, whose
// shared strings claim a count of 2^32-1 and whose sheet claims the whole
// grid and a cell in its last row and column.
const std::string kOverclaiming = std::string(TR_SOURCE_DIR) + "/tests/commands/testdata/overclaiming.xlsx";

TEST(LoadAllocations, DeclaredSizesAndCountsReserveNothing) {
  g_largest = 0;
  Result<model::LoadedDocument> doc = load_document(kOverclaiming);
  const size_t largest = g_largest.load();
  EXPECT_FALSE(doc.ok());
  // What the file really holds decompresses to a few hundred bytes.
  EXPECT_LT(largest, 4 * kMiB);
}

TEST(LoadAllocations, MemoryRunningOutFailsOnlyThatFile) {
  tr::testing::ScopedDataRoot root;
  TempDir dir;
  write_test_file(dir.path() / "big.txt", std::string(16 * kMiB, 'a'));
  write_test_file(dir.path() / "small.txt", "合同编号 A-1");
  platform::FakePlatform fake;
  CommandContext ctx{fake.platform(), {}};

  g_fail_above = 8 * kMiB;
  Result<Json> answer = Error("not run");
  EXPECT_NO_THROW(answer = cmd_load_files(
                      ctx, {(dir.path() / "big.txt").string(), kOverclaiming, (dir.path() / "small.txt").string()}));
  g_fail_above = 0;
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->text.find(R"x([{"Err":"读取文件失败: Cannot allocate memory (os error 12)"},{"Err":)x"), 0u)
      << answer->text.substr(0, 200);
  EXPECT_NE(answer->text.find(R"("content":"合同编号 A-1")"), std::string::npos) << answer->text.substr(0, 400);
}

// The most memory (bytes) a child process running `fn` took beyond what it
// started with, by its peak resident size; -1 when it did not end normally.
template <typename Fn>
long long peak_memory_of(Fn fn) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    fn();
    ::getrusage(RUSAGE_SELF, &after);
    const long long grown = (static_cast<long long>(after.ru_maxrss) - before.ru_maxrss) * 1024;
    (void)!::write(pipe_fds[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long long grown = -1;
  if (child < 0 || ::read(pipe_fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grown : -1;
}

// A text file of NUL bytes is valid UTF-8, and every NUL becomes a six-byte
// escape in the answer: such a file is refused as no text, in not much more
// memory than the file's size.
TEST(LoadMemory, FileOfNulBytesIsReadWithinAFewTimesItsSize) {
  tr::testing::ScopedDataRoot root;
  TempDir dir;
  constexpr size_t kSize = 40 * kMiB;
  const std::filesystem::path zeros = dir.path() / "zeros.txt";
  write_test_file(zeros, std::string(kSize, '\0'));
  platform::FakePlatform fake;
  CommandContext ctx{fake.platform(), {}};
  const long long grown = peak_memory_of([&] {
    if (!cmd_load_files(ctx, {zeros.string()}).ok()) ::_exit(2);
  });
  ASSERT_GE(grown, 0) << "the load failed";
  EXPECT_LT(grown, static_cast<long long>(6 * kSize));

  // Text with a few NUL bytes is still text.
  write_test_file(dir.path() / "few.txt", std::string("甲方\0乙方\n", 14));
  write_test_file(dir.path() / "many.txt", std::string(100, '\0') + "甲方");
  Result<Json> answer = cmd_load_files(ctx, {(dir.path() / "few.txt").string(), (dir.path() / "many.txt").string()});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_NE(answer->text.find(R"("content":"甲方\u0000乙方\n")"), std::string::npos) << answer->text;
  EXPECT_NE(answer->text.find(R"({"Err":"读取文件失败: 不是文本文件（NUL 字节过多）"})"), std::string::npos)
      << answer->text;
}

}  // namespace
}  // namespace tr::commands
