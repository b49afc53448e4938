// A batch of sixteen 1 MB documents (the generated corpus, every rule and a
// 10,000-term word list) on 1, 2, 4 and 8 threads, with one mapping for the
// batch and one per document. Wall-clock time: the machine's other load
// counts, so compare the rows of one run.
//
// The batch's answer (its JSON text) written on as many threads.
//
// Run: scripts/bench.sh redactor_batch   (or build/bench/redactor_batch_benchmark)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "base/memory.h"  // new engine only
#include "model/results.h"
#include "redactor/corpus.h"
#include "redactor/engine.h"

namespace {

// The program's allocator settings (set at its start).
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);  // new engine only

constexpr size_t kDocuments = 16;
constexpr size_t kDocumentBytes = size_t{1} << 20;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "not benchmarking intended behaviour: %s\n", what);
    std::abort();
  }
}

struct Input {
  std::vector<tr::model::DocInput> docs;
  std::vector<tr::model::DictGroup> groups;
};

const Input& input() {
  static Input in = [] {
    Input in;
    tr::bench::Corpus c = tr::bench::make_corpus(kDocuments * kDocumentBytes, 10000);
    size_t start = 0;
    for (size_t d = 0; d < kDocuments && start < c.text.size(); ++d) {
      size_t end = d + 1 == kDocuments ? c.text.size() : c.text.find('\n', start + kDocumentBytes);
      if (end == std::string::npos) end = c.text.size();
      in.docs.push_back({std::to_string(d), "doc.txt", c.text.substr(start, end - start)});
      start = end;
    }
    for (const std::string& term : c.terms) in.groups.push_back({term, {}, tr::model::EntityCategory::kOrg, false});
    return in;
  }();
  return in;
}

// Arguments: threads, and 1 for one mapping for the whole batch.
void BM_RedactBatch(benchmark::State& state) {
  const Input& in = input();
  tr::model::RuleConfig rules;
  rules.shared_mapping = state.range(1) != 0;
  tr::redactor::set_redaction_threads(1);
  const tr::model::RedactBatchResult reference = tr::redactor::redact_text(in.docs, {}, in.groups, rules, false, false, {}, {});
  tr::redactor::set_redaction_threads(static_cast<size_t>(state.range(0)));
  tr::model::RedactBatchResult result;
  for (auto _ : state) {
    result = tr::redactor::redact_text(in.docs, {}, in.groups, rules, false, false, {}, {});
    benchmark::DoNotOptimize(result.results.data());
  }
  tr::redactor::set_redaction_threads(0);
  check(result == reference, "threads changed the result");
  size_t bytes = 0;
  for (const auto& d : in.docs) bytes += d.content.size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RedactBatch)
    ->ArgNames({"threads", "shared"})
    ->ArgsProduct({{1, 2, 4, 8}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

// The answer of the same batch (one mapping for the batch) written as JSON
// on 1, 2, 4 and 8 threads: set beside BM_RedactBatch/threads:N/shared:1,
// the time of building the result it writes.
void BM_WriteBatchAnswer(benchmark::State& state) {
  const Input& in = input();
  tr::model::RuleConfig rules;
  tr::redactor::set_redaction_threads(0);
  const tr::model::RedactBatchResult result = tr::redactor::redact_text(in.docs, {}, in.groups, rules, false, false, {}, {});
  tr::redactor::set_redaction_threads(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = tr::model::serialize_redact_batch_result(result);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  tr::redactor::set_redaction_threads(0);
  check(bytes > kDocuments * kDocumentBytes, "answer shorter than its documents");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteBatchAnswer)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
