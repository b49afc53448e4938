// The whole redaction pipeline without models: redact_text over the
// generated 10 MB corpus (ten documents of 1 MB) with every rule switched on
// and a 10,000-term word list; the pattern rules alone for comparison.
//
// Run: scripts/bench.sh redactor   (or build/bench/redactor_engine_benchmark)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "redactor/corpus.h"
#include "redactor/dictionary.h"
#include "redactor/engine.h"

namespace {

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

void BM_RedactTextAllRules(benchmark::State& state) {
  const Input& in = input();
  tr::model::RuleConfig rules;  // every switch on
  size_t bytes = 0;
  for (const auto& d : in.docs) bytes += d.content.size();
  tr::model::RedactBatchResult result;
  for (auto _ : state) {
    result = tr::redactor::redact_text(in.docs, {}, in.groups, rules, false, false, {}, {});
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
BENCHMARK(BM_RedactTextAllRules)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
