// One inference window split into our part (tokenisation, input building,
// decoding) and ONNX Runtime's run, with the tiny test model and with a model
// of BERT-base shape and random weights. The latter package is generated on
// first use into the build folder by the fixture generator
// (/usr/bin/python3 with python3-onnx; about 400 MB, never committed).
//
// Counters per window: ours_us, ort_us and our_share_pct = ours / (ours + ort).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "redactor/model_package.h"

namespace tr::redactor {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TR_SOURCE_DIR;
const fs::path kBinary = TR_BINARY_DIR;

fs::path tiny_package() { return kSource / "tests/redactor/testdata/ner"; }

fs::path bert_package() {
  const fs::path dir = kBinary / "bench" / "bert-base-ner";
  if (!fs::exists(dir / "model.onnx")) {
    const std::string cmd = "/usr/bin/python3 '" + (tiny_package() / "make_ner_fixtures.py").string() +
                            "' --bert-base '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return dir;
}

// A window of 380 characters of business prose with names in it.
std::string window_text() {
  const std::string sentence = "联系人：王建国，在北京市华为公司工作。合同编号 2024-118，付款方为上海张三有限公司。";
  std::string text;
  size_t chars = 0;
  while (chars < 380) {
    for (size_t i = 0; i < sentence.size() && chars < 380;) {
      size_t len = 1;
      const unsigned char c = static_cast<unsigned char>(sentence[i]);
      if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
      text.append(sentence, i, len);
      i += len;
      ++chars;
    }
  }
  return text;
}

void BM_WindowShare(benchmark::State& state) {
  const fs::path dir = state.range(0) == 0 ? tiny_package() : bert_package();
  if (dir.empty()) {
    state.SkipWithError("could not generate the BERT-base package (python3-onnx missing?)");
    return;
  }
  Result<Tokenizer> tokenizer = Tokenizer::from_file(dir / "tokenizer.json");
  Result<std::unique_ptr<SessionRunner>> runner = build_cpu_session(dir / "model.onnx");
  Result<std::unordered_map<uint64_t, std::string>> labels =
      read_label_map(std::string("{\"id2label\":{\"0\":\"O\",\"1\":\"B-PER\",\"2\":\"I-PER\",\"3\":\"B-ORG\","
                                 "\"4\":\"I-ORG\",\"5\":\"B-LOC\",\"6\":\"I-LOC\",\"7\":\"S-PER\"}}"));
  if (!tokenizer.ok() || !runner.ok() || !labels.ok()) {
    state.SkipWithError("package did not load");
    return;
  }
  LabelReadings readings;
  for (const auto& [id, label] : *labels) readings.emplace(id, read_label(label));
  const std::string text = window_text();
  const TextWindow window{0, text};
  const InferenceParams params;
  TextSet whitelist;
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, ort{};
  size_t spans_found = 0;
  TokenInputs inputs;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Result<Encoding> enc = tokenizer->encode(window.text);
    const size_t len = std::min(enc->size(), params.max_tokens);
    inputs.ids.assign(enc->ids.begin(), enc->ids.begin() + static_cast<ptrdiff_t>(len));
    inputs.attention_mask.assign(enc->attention_mask.begin(), enc->attention_mask.begin() + static_cast<ptrdiff_t>(len));
    inputs.type_ids.assign(enc->type_ids.begin(), enc->type_ids.begin() + static_cast<ptrdiff_t>(len));
    const auto t1 = Clock::now();
    bool run_failed = false;
    Result<Logits> logits = (*runner)->run(inputs, &run_failed);
    const auto t2 = Clock::now();
    if (!logits.ok()) {
      state.SkipWithError(logits.error().c_str());
      return;
    }
    std::vector<EntitySpan> found;
    decode_window(text, window, *enc, logits->values, logits->seq, logits->labels, readings,
                  params.min_token_probability, whitelist, &found);
    std::vector<RedactSpan> merged = merge_entity_spans(std::move(found));
    const auto t3 = Clock::now();
    spans_found = merged.size();
    benchmark::DoNotOptimize(merged);
    ours += (t1 - t0) + (t3 - t2);
    ort += t2 - t1;
  }
  // The tiny model labels its names: a run that finds nothing measures nothing.
  if (state.range(0) == 0 && spans_found == 0) state.SkipWithError("the tiny model found no entity");
  const double n = static_cast<double>(state.iterations());
  const double ours_us = std::chrono::duration<double, std::micro>(ours).count() / n;
  const double ort_us = std::chrono::duration<double, std::micro>(ort).count() / n;
  state.counters["ours_us"] = ours_us;
  state.counters["ort_us"] = ort_us;
  state.counters["our_share_pct"] = 100.0 * ours_us / (ours_us + ort_us);
  state.SetLabel(state.range(0) == 0 ? "tiny model" : "BERT-base shape");
}
BENCHMARK(BM_WindowShare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tr::redactor
BENCHMARK_MAIN();
