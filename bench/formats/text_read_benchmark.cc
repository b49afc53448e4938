// Reading a 100 MiB UTF-8 text file (read_text_file), against the same read
// without the check that refuses a file of NUL bytes: the file read into
// memory and its UTF-8 checked, which is all the read does besides.
//
// Run: scripts/bench.sh text_read   (or build/bench/text_read_benchmark)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "base/user_file.h"
#include "formats/unicode_text.h"
#include "formats/text.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = size_t{100} << 20;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "text_read_benchmark: %s\n", what);
    std::abort();
  }
}

// The file, in a folder of its own removed at exit.
struct TextFile {
  fs::path dir = fs::temp_directory_path() / ("tr-text-bench-" + tr::random_uuid_v4());
  fs::path path = dir / "large.txt";
  TextFile() {
    fs::create_directories(dir);
    const std::string line = "甲方：岑昕科技有限公司，联系人张伟，电话 13812345678，合同金额 5000 万元。\n";
    std::string text;
    text.reserve(kFileBytes + line.size());
    while (text.size() < kFileBytes) text += line;
    check(tr::write_file_atomic(path, text).ok(), "write the file");
  }
  ~TextFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& text_file() {
  static const TextFile file;
  return file.path;
}

void BM_ReadTextFile(benchmark::State& state) {
  const fs::path& path = text_file();
  for (auto _ : state) {
    tr::Result<std::string> text = tr::formats::read_text_file(path);
    check(text.ok(), "read");
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ReadTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read without the NUL check.
void BM_ReadTextFileWithoutNulCheck(benchmark::State& state) {
  const fs::path& path = text_file();
  for (auto _ : state) {
    tr::Result<std::string> bytes = tr::read_regular_file(path, uint64_t{1} << 30);
    check(bytes.ok() && tr::formats::is_valid_utf8(*bytes), "read");
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ReadTextFileWithoutNulCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
