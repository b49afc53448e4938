// The whole redaction pipeline without models, on one thread: redact_text
// over the generated 10 MB corpus (ten documents of 1 MB, and the same text as
// one document) with every rule switched on and a 10,000-term word list; the
// pattern rules alone for comparison; and a one-line document with an
// unchanged word list of 10,000 and 100,000 terms, as the page sends after
// every edit.
//
// The batch on every core: redactor_batch_benchmark.
//
// Run: scripts/bench.sh redactor   (or build/bench/redactor_engine_benchmark)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "base/memory.h"  // new engine only
#include "model/results.h"
#include "redactor/corpus.h"
#include "redactor/dictionary.h"
#include "redactor/engine.h"

namespace {

// The program's allocator settings (set at its start).
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);  // new engine only

constexpr size_t kCorpusBytes = size_t{10} << 20;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "not benchmarking intended behaviour: %s\n", what);
    std::abort();
  }
}

struct Input {
  tr::bench::Corpus corpus;
  std::vector<tr::model::DocInput> docs;
  std::vector<tr::model::DictGroup> groups;
};

const Input& input() {
  static Input in = [] {
    tr::redactor::set_redaction_threads(1);  // new engine only
    Input in;
    in.corpus = tr::bench::make_corpus(kCorpusBytes, 10000);
    const std::string& t = in.corpus.text;
    // Cut into ten documents at line ends.
    size_t start = 0;
    for (int d = 0; d < 10 && start < t.size(); ++d) {
      size_t end = d == 9 ? t.size() : t.find('\n', std::min(t.size(), start + t.size() / 10));
      if (end == std::string::npos) end = t.size();
      in.docs.push_back({std::to_string(d), "doc" + std::to_string(d) + ".txt", t.substr(start, end - start)});
      start = end;
    }
    for (const std::string& term : in.corpus.terms) {
      in.groups.push_back({term, {}, tr::model::EntityCategory::kOrg, false});
    }
    return in;
  }();
  return in;
}

// Argument: 1 = the corpus as one document.
void BM_RedactTextAllRules(benchmark::State& state) {
  const Input& in = input();
  tr::model::RuleConfig rules;  // every switch on
  std::vector<tr::model::DocInput> one = {{"0", "all.txt", in.corpus.text}};
  const std::vector<tr::model::DocInput>& docs = state.range(0) ? one : in.docs;
  size_t bytes = 0;
  for (const auto& d : docs) bytes += d.content.size();
  tr::model::RedactBatchResult result;
  for (auto _ : state) {
    result = tr::redactor::redact_text(docs, {}, in.groups, rules, false, false, {}, {});
    benchmark::DoNotOptimize(result.results.data());
  }
  // Planted values are gone, and every layer did its work.
  std::string all;
  uint64_t dict = 0, regex = 0;
  for (const auto& r : result.results) {
    all += r.redacted_text;
    dict += r.layer_stats.dict_count;
    regex += r.layer_stats.regex_count;
  }
  for (const std::string& p : in.corpus.phones) check(all.find(p) == std::string::npos, "phone left in the text");
  for (const std::string& id : in.corpus.id_cards) check(all.find(id) == std::string::npos, "id card left in the text");
  check(dict >= in.corpus.planted_term_occurrences / 2, "too few word-list hits");
  check(regex > 0, "no rule hits");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["dict"] = static_cast<double>(dict);
  state.counters["regex"] = static_cast<double>(regex);
}
BENCHMARK(BM_RedactTextAllRules)->ArgName("one_document")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with offline models on and only the built-in baseline enabled
// (the default settings): the heuristic person finder runs on every document.
void BM_RedactTextWithBaseline(benchmark::State& state) {
  const Input& in = input();
  tr::model::RuleConfig rules;
  size_t bytes = 0;
  for (const auto& d : in.docs) bytes += d.content.size();
  uint64_t model = 0;
  for (auto _ : state) {
    tr::model::RedactBatchResult result = tr::redactor::redact_text(in.docs, {}, in.groups, rules, true, true, {}, {});
    model = 0;
    for (const auto& r : result.results) model += r.layer_stats.model_count;
    benchmark::DoNotOptimize(result.results.data());
  }
  check(model > 0, "the baseline found no names");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["model"] = static_cast<double>(model);
}
BENCHMARK(BM_RedactTextWithBaseline)->Unit(benchmark::kMillisecond);

// One line with a word-list name, a person and a phone number, redacted again
// and again with the same word list of `terms` terms (the first one in the
// line), all rules and the baseline on.
void BM_RedactShortDocument(benchmark::State& state) {
  const size_t terms = static_cast<size_t>(state.range(0));
  static tr::bench::Corpus c = tr::bench::make_corpus(1 << 16, 100000);
  std::vector<tr::model::DictGroup> groups;
  for (size_t i = 0; i < terms; ++i) groups.push_back({c.terms[i], {}, tr::model::EntityCategory::kOrg, false});
  const std::vector<tr::model::DocInput> docs = {
      {"0", "line.txt", "甲方：" + c.terms[0] + "，联系人：王建国，电话：13812345678。"}};
  tr::model::RuleConfig rules;
  std::string redacted;
  // The first call after a change of the word list pays for its preparation.
  tr::redactor::redact_text(docs, {"示例"}, groups, rules, true, true, {}, {});
  for (auto _ : state) {
    auto result = tr::redactor::redact_text(docs, {"示例"}, groups, rules, true, true, {}, {});
    redacted = std::move(result.results[0].redacted_text);
    benchmark::DoNotOptimize(redacted.data());
  }
  check(redacted == "甲方：〔企01〕，联系人：〔人01〕，电话：〔号01〕。", "short document redacted differently");
}
BENCHMARK(BM_RedactShortDocument)->ArgName("terms")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The answer of a redaction command: the JSON text of the ten documents'
// result (all rules, the word list and the baseline on), to set beside
// BM_RedactTextWithBaseline, the time of building that result.
void BM_WriteRedactAnswer(benchmark::State& state) {
  const Input& in = input();
  tr::model::RuleConfig rules;
  const tr::model::RedactBatchResult result = tr::redactor::redact_text(in.docs, {}, in.groups, rules, true, true, {}, {});
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = tr::model::serialize_redact_batch_result(result);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  check(bytes > in.corpus.text.size(), "answer shorter than its documents");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteRedactAnswer)->Unit(benchmark::kMillisecond);

void BM_FindRuleMatches(benchmark::State& state) {
  const Input& in = input();
  tr::model::RuleConfig rules;
  size_t spans = 0;
  for (auto _ : state) {
    spans = 0;
    for (const auto& d : in.docs) spans += tr::redactor::find_rule_matches(d.content, rules, {}).size();
    benchmark::DoNotOptimize(spans);
  }
  check(spans > 0, "no rule spans");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.corpus.text.size()));
  state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_FindRuleMatches)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
