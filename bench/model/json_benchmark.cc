// Reading and writing large JSON: a tokenizer-style vocabulary object and a
// long mapping list. With Debian's rapidjson-dev present, RapidJSON reads the
// same vocabulary in the same run (into its own tree, and on into the same
// map as the record reader), so the ratios come from one run.
#include <benchmark/benchmark.h>

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#define TR_BENCH_RAPIDJSON 1
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/memory.h"  // new engine only
#include "model/codec.h"
#include "model/json.h"
#include "model/rules.h"

namespace {

// The program's allocator settings (set at its start).
const bool kAllocatorTuned = (tr::keep_freed_memory_for_reuse(), true);  // new engine only

using tr::model::Value;

// {"model":{"type":"WordPiece","vocab":{"[PAD]":0,...}}} with n entries, a
// mix of ASCII word pieces and CJK characters (some escaped).
const std::string& vocabulary_text(int n) {
  // Each size is built on first use and kept until the process ends. References to unordered_map
  // elements survive a rehash, so a reference already handed out stays good when another n is
  // added. The map has no lock, so calls must come one at a time.
  static std::unordered_map<int, std::string> cache;
  std::string& text = cache[n];
  // Empty means not built yet. A finished text has at least its opening and closing parts, even
  // for n = 0, so the two cases cannot be confused.
  if (!text.empty()) return text;
  text = R"({"version":"1.0","model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{)";
  char buf[64];
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    // The three key forms rotate and each ends in i, which keeps all n keys distinct; the map size
    // checks in the benchmarks depend on that. Entry 3 becomes "##piece3":3.
    if (i % 3 == 0) {
      std::snprintf(buf, sizeof buf, "\"##piece%d\":%d", i, i);
    } else if (i % 3 == 1) {
      std::snprintf(buf, sizeof buf, "\"\\u%04x%d\":%d", 0x4e00 + i % 20000, i, i);
    } else {
      // The raw UTF-8 bytes of U+4E00, unescaped. The w also ends the last hex escape; a letter
      // from a to f in its place would be read as part of the byte.
      std::snprintf(buf, sizeof buf, "\"\xe4\xb8\x80word%d\":%d", i, i);
    }
    text += buf;
  }
  text += "}}}";
  return text;
}

struct WordPiece {
  std::string type;
  std::string unk_token;
  std::unordered_map<std::string, uint32_t> vocab;
};
// The text's top-level "version" has no member here, so the record reader also meets a key that
// the record does not declare.
struct Tokenizer {
  WordPiece model;
};

}  // namespace

// A specialization must be declared in a namespace enclosing its template, so the unnamed
// namespace is closed before this and reopened after it. Both specializations have to come before
// the first parse_json call that uses them.
template <>
struct tr::model::codec::RecordDef<WordPiece> {
  static constexpr std::string_view name = "WordPiece";
  static constexpr auto fields = std::make_tuple(required("type", &WordPiece::type),
                                                 defaulted("unk_token", &WordPiece::unk_token),
                                                 required("vocab", &WordPiece::vocab));
};
template <>
struct tr::model::codec::RecordDef<Tokenizer> {
  static constexpr std::string_view name = "Tokenizer";
  static constexpr auto fields = std::make_tuple(required("model", &Tokenizer::model));
};

namespace {

// Goes from text to a filled Tokenizer, the counterpart of the RapidJSON run with record = 1.
void BM_ParseVocabularyRecord(benchmark::State& state) {
  const std::string& text = vocabulary_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = tr::model::codec::parse_json<Tokenizer>(text);
    // With distinct keys a correct parse leaves exactly n map entries; fewer would mean that keys
    // were lost or decoded to the same string.
    if (!r.ok() || r->model.vocab.size() != static_cast<size_t>(state.range(0))) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("vocabulary did not parse");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseVocabularyRecord)->Arg(30000)->Arg(250000)->Unit(benchmark::kMillisecond);

// Parses the same text into the general Value, to set beside the RapidJSON run with record = 0.
// Only success is checked, not the number of entries.
void BM_ParseVocabularyValue(benchmark::State& state) {
  const std::string& text = vocabulary_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = Value::parse(text);
    if (!r.ok()) {
      state.SkipWithError("vocabulary did not parse");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseVocabularyValue)->Arg(30000)->Arg(250000)->Unit(benchmark::kMillisecond);

#ifdef TR_BENCH_RAPIDJSON
// Argument: 1 = on into the record's map as well.
void BM_RapidJsonVocabulary(benchmark::State& state) {
  const std::string& text = vocabulary_text(static_cast<int>(state.range(0)));
  const bool into_record = state.range(1) != 0;
  for (auto _ : state) {
    // Declared inside the loop so that building and freeing the tree count in each iteration, as
    // they do for r in the benchmarks above.
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject()) {
      state.SkipWithError("vocabulary did not parse");
      break;
    }
    // The copy is timed on top of the parse. Its lookups rely on vocabulary_text writing these
    // keys, as only the root's type is checked beforehand.
    if (into_record) {
      Tokenizer t;
      const rapidjson::Value& model = d["model"];
      t.model.type = model["type"].GetString();
      t.model.unk_token = model["unk_token"].GetString();
      const rapidjson::Value& vocab = model["vocab"];
      for (auto m = vocab.MemberBegin(); m != vocab.MemberEnd(); ++m) {
        // Passing the length copies the whole key without searching for a terminator.
        t.model.vocab.insert_or_assign(std::string(m->name.GetString(), m->name.GetStringLength()),
                                       m->value.GetUint());
      }
      if (t.model.vocab.size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("vocabulary did not parse");
        break;
      }
      benchmark::DoNotOptimize(t);
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// The product gives four runs: both sizes, each with and without the copy into the record.
BENCHMARK(BM_RapidJsonVocabulary)
    ->ArgNames({"n", "record"})
    ->ArgsProduct({{30000, 250000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
#endif

void BM_SkipVocabulary(benchmark::State& state) {
  // A record that declares none of the keys skips the whole text.
  const std::string& text = vocabulary_text(static_cast<int>(state.range(0)));
  struct Nothing {};
  for (auto _ : state) {
    // A fresh reader for each pass starts again at the beginning of the text.
    tr::model::JsonTextReader r(text);
    bool ok = r.skip_value() && r.finish();
    if (!ok) {
      state.SkipWithError("vocabulary did not skip");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SkipVocabulary)->Arg(250000)->Unit(benchmark::kMillisecond);

std::vector<tr::model::MappingEntry> mapping_list(size_t n) {
  std::vector<tr::model::MappingEntry> list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    tr::model::MappingEntry e;
    e.token = "〔企" + std::to_string(i) + "〕";
    e.orig = "某某科技有限公司" + std::to_string(i);
    e.category = tr::model::kAllEntityCategories[i % tr::model::kEntityCategoryCount];
    e.source = tr::model::MatchSource::kModel;
    // Odd entries get 0.51 to 0.99 (i = 1 and i = 51 both give 0.51); even ones keep the default,
    // so the list mixes both kinds.
    if (i % 2) e.confidence = 0.5f + static_cast<float>(i % 50) / 100.0f;
    list.push_back(std::move(e));
  }
  return list;
}

// The list is built before the loop, so only serialising is timed. It does not change between
// passes, so the last output's size stands for all of them in the byte count.
void BM_WriteMappingList(benchmark::State& state) {
  auto list = mapping_list(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = tr::model::serialize_mapping_list_json(list);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteMappingList)->Arg(20000);

void BM_ReadMappingList(benchmark::State& state) {
  auto list = mapping_list(static_cast<size_t>(state.range(0)));
  std::string text = tr::model::serialize_mapping_list_json(list);
  for (auto _ : state) {
    auto r = tr::model::parse_mapping_entries_json(text);
    // Compares the number of entries only, not their contents.
    if (!r.ok() || r->size() != list.size()) {
      state.SkipWithError("mapping list did not read back");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadMappingList)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
