// cmd_redact_batch through the dispatcher, as the page calls it: the JSON
// text of the arguments in, the JSON text of the answer out.
//
//  - BM_RedactCommandShort: a one-line document with an unchanged word list
//    of 10,000 and 100,000 terms (the page's combined word-list text), all
//    rules and the baseline on: what every keystroke in a short document
//    costs.
//  - BM_RedactCommandBatch: sixteen 1 MiB documents (the generated corpus, a
//    10,000-term word list, one mapping for the batch) on 1, 2, 4 and 8
//    threads: set the rows of one run side by side.
//
// The data folder is a fresh temporary folder (default settings). Wall-clock
// time: the machine's other load counts.
//
// Run: scripts/bench.sh redact_command   (or build/bench/redact_command_benchmark)
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/data_root.h"
#include "base/memory.h"
#include "commands/dispatcher.h"
#include "model/json.h"
#include "platform/fake_platform.h"
#include "redactor/corpus.h"
#include "redactor/engine.h"

namespace {

// The program's allocator settings (set at its start).
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "not benchmarking intended behaviour: %s\n", what);
    std::abort();
  }
}

// A data folder of its own for the whole run, removed at exit.
struct DataRoot {
  std::filesystem::path dir;
  DataRoot() {
    char tmpl[] = "/tmp/tr-bench-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "no temporary folder");
    dir = tmpl;
    tr::set_data_root_for_testing(dir / ".tredaction");
  }
  ~DataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

tr::commands::Dispatcher& dispatcher() {
  static DataRoot root;
  static tr::platform::FakePlatform fake;
  static tr::commands::Dispatcher d(fake.platform());
  return d;
}

// The answer's text; aborts on a refusal.
std::string call(const std::string& args) {
  std::string body;
  bool ok = false;
  dispatcher().invoke("cmd_redact_batch", args, [&](tr::commands::CommandReply r) {
    ok = r.ok;
    body = std::move(r.body);
  });
  if (!ok) std::fprintf(stderr, "%s\n", body.c_str());
  check(ok, "cmd_redact_batch refused");
  return body;
}

// The `req` argument around `docs` (a JSON array), with the word list's
// text made of `terms`, one organisation a line.
std::string request(const std::string& docs, const std::vector<std::string>& terms, size_t term_count,
                    bool shared_mapping) {
  std::string dict_raw;
  for (size_t i = 0; i < term_count; ++i) {
    dict_raw += terms[i];
    dict_raw += " => 企\n";
  }
  std::string args = "{\"req\":{\"docs\":" + docs + ",\"whitelist\":[\"示例\"],\"dictRaw\":";
  tr::model::append_json_string(args, dict_raw);
  args += ",\"autoDictTerms\":[],\"rules\":{\"orgPerson\":true,\"contact\":true,\"amount\":true,\"tech\":true,"
          "\"sharedMapping\":";
  args += shared_mapping ? "true" : "false";
  args += ",\"placeholderStyle\":\"hex\",\"keepAmountUnit\":false},\"offlineModelEnabled\":true,"
          "\"enabledModelIds\":[\"corvane\"],\"computePreference\":\"cpu_only\",\"sessionTerms\":[]}}";
  return args;
}

void BM_RedactCommandShort(benchmark::State& state) {
  const size_t terms = static_cast<size_t>(state.range(0));
  static tr::bench::Corpus c = tr::bench::make_corpus(1 << 16, 100000);
  std::string docs = "[{\"id\":\"0\",\"name\":\"line.txt\",\"content\":";
  tr::model::append_json_string(docs, "甲方：" + c.terms[0] + "，联系人：王建国，电话：13812345678。");
  docs += "}]";
  const std::string args = request(docs, c.terms, terms, true);
  tr::redactor::set_redaction_threads(0);
  // The first call after a change of the word list pays for its preparation.
  std::string answer = call(args);
  for (auto _ : state) {
    answer = call(args);
    benchmark::DoNotOptimize(answer.data());
  }
  check(answer.find("\"redactedText\":\"甲方：〔企01〕，联系人：〔人01〕，电话：〔号01〕。\"") != std::string::npos,
        "short document redacted differently");
  state.counters["request_bytes"] = static_cast<double>(args.size());
}
BENCHMARK(BM_RedactCommandShort)->ArgName("terms")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t kDocuments = 16;
constexpr size_t kDocumentBytes = size_t{1} << 20;

const std::string& batch_args() {
  static const std::string args = [] {
    tr::bench::Corpus c = tr::bench::make_corpus(kDocuments * kDocumentBytes, 10000);
    std::string docs = "[";
    size_t start = 0;
    for (size_t d = 0; d < kDocuments && start < c.text.size(); ++d) {
      size_t end = d + 1 == kDocuments ? c.text.size() : c.text.find('\n', start + kDocumentBytes);
      if (end == std::string::npos) end = c.text.size();
      if (d > 0) docs += ",";
      docs += "{\"id\":\"" + std::to_string(d) + "\",\"name\":\"doc.txt\",\"content\":";
      tr::model::append_json_string(docs, std::string_view(c.text).substr(start, end - start));
      docs += "}";
      start = end;
    }
    docs += "]";
    return request(docs, c.terms, c.terms.size(), true);
  }();
  return args;
}

// Argument: threads.
void BM_RedactCommandBatch(benchmark::State& state) {
  const std::string& args = batch_args();
  tr::redactor::set_redaction_threads(1);
  const std::string reference = call(args);
  tr::redactor::set_redaction_threads(static_cast<size_t>(state.range(0)));
  std::string answer;
  for (auto _ : state) {
    answer = call(args);
    benchmark::DoNotOptimize(answer.data());
  }
  tr::redactor::set_redaction_threads(0);
  check(answer == reference, "threads changed the answer");
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}
BENCHMARK(BM_RedactCommandBatch)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
