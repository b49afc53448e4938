// The word-list matcher alone: search throughput over the generated corpus
// with 10,000 and 100,000 terms, and the time to build the automaton.
//
// Run: scripts/bench.sh redactor   (or build/bench/redactor_matcher_benchmark)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "redactor/corpus.h"
#include "redactor/term_matcher.h"

namespace {

constexpr size_t kCorpusBytes = size_t{10} << 20;

// Dense: 70% of the sentences carry a word-list name (about one match per
// 200 bytes, 18% of the text inside matches). Sparse: 2% do.
const tr::bench::Corpus& corpus(size_t terms, bool sparse = false) {
  static tr::bench::Corpus c10k = tr::bench::make_corpus(kCorpusBytes, 10000);
  static tr::bench::Corpus c100k = tr::bench::make_corpus(kCorpusBytes, 100000);
  static tr::bench::Corpus s10k = tr::bench::make_corpus(kCorpusBytes, 10000, 0.02);
  static tr::bench::Corpus s100k = tr::bench::make_corpus(kCorpusBytes, 100000, 0.02);
  if (sparse) return terms <= 10000 ? s10k : s100k;
  return terms <= 10000 ? c10k : c100k;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "not benchmarking intended behaviour: %s\n", what);
    std::abort();
  }
}

std::unique_ptr<tr::redactor::TermMatcher> build(const std::vector<std::string>& terms) {
  std::vector<std::string_view> views(terms.begin(), terms.end());
  auto m = tr::redactor::TermMatcher::build(views);
  check(m.ok(), "matcher build failed");
  return std::move(*m);
}

void BM_TermMatcherFind(benchmark::State& state) {
  const tr::bench::Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  auto matcher = build(c.terms);
  std::vector<tr::redactor::TermMatcher::Match> matches;
  matches.reserve(1 << 20);
  for (auto _ : state) {
    matches.clear();
    matcher->find(c.text, &matches);
    benchmark::DoNotOptimize(matches.data());
  }
  // Every planted name is found, and every match is the text of its pattern.
  check(matches.size() >= c.planted_term_occurrences, "planted terms missing");
  for (const auto& m : matches) {
    check(std::string_view(c.text).substr(m.start, m.end - m.start) == c.terms[m.pattern], "match text differs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
  state.counters["matches"] = static_cast<double>(matches.size());
}
BENCHMARK(BM_TermMatcherFind)
    ->ArgNames({"terms", "sparse"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_TermMatcherBuild(benchmark::State& state) {
  const tr::bench::Corpus& c = corpus(static_cast<size_t>(state.range(0)));
  size_t states = 0;
  for (auto _ : state) {
    auto m = build(c.terms);
    states = m->state_count();
    benchmark::DoNotOptimize(m.get());
  }
  check(states > c.terms.size(), "automaton too small");
  state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_TermMatcherBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
