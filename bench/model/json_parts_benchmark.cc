// Splitting a long redaction answer into the parts the page takes in one at a
// time (done on the command worker, before the first part goes out): an
// answer shaped like a long document's, at 1x and 4x its length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/memory.h"
#include "model/json_parts.h"

namespace {

// The program's allocator settings (set at its start).
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);

// One document of `rows` CSV-like rows, three tokens each, and the session's
// entries for them.
std::string answer(int rows) {
  std::string text;
  std::string segments;
  std::string mappings;
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    text += n + ",〔人" + n + "〕,〔企" + n + "〕,〔号" + n + "〕,处理售后工单\\n";
    if (i > 0) segments += ',';
    segments += R"({"type":"plain","text":")" + n + R"(,"},{"type":"token","token":"〔人)" + n +
                R"(〕","orig":"黄洋","category":"person","source":"ner","confidence":0.97},)" +
                R"({"type":"plain","text":","},{"type":"token","token":"〔企)" + n +
                R"(〕","orig":"青松医药","category":"org","source":"dict"},{"type":"plain","text":","},)" +
                R"({"type":"token","token":"〔号)" + n + R"(〕","orig":"13800138000","category":"phone","source":"regex"},)" +
                R"({"type":"plain","text":",处理售后工单\n"})";
    if (i > 0) mappings += ',';
    mappings += R"({"token":"〔人)" + n + R"(〕","orig":"黄洋","category":"person","source":"ner"})";
  }
  return R"({"results":[{"docId":"d1","redactedText":")" + text + R"(","segments":[)" + segments +
         R"(],"mappings":[)" + mappings + R"(],"secretHits":[],"discoveredTerms":[],"layerStats":{}}],"globalMappings":[)" +
         mappings + R"(],"discoveredTerms":[],"activeInferenceBackends":[],"modelWarnings":[]})";
}

void BM_SplitRedactionAnswer(benchmark::State& state) {
  const std::string json = answer(static_cast<int>(state.range(0)));
  size_t parts = 0;
  for (auto _ : state) {
    std::vector<std::string> out = tr::model::split_json_parts(json, tr::model::kAnswerPartBytes);
    parts = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
  state.counters["MB"] = static_cast<double>(json.size()) / 1e6;
  state.counters["parts"] = static_cast<double>(parts);
}
BENCHMARK(BM_SplitRedactionAnswer)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
