/*
 * Exercises the path from a model package folder to redaction spans, from locating files and
 * reading labels through loading a session and inferring to caching engines in a registry. Most
 * tests build a throwaway package from the ner fixtures, alter one thing, and compare the
 * resulting spans or error text. Run limits are set through free functions rather than on an
 * engine, so tests that shorten them must put the defaults back. Stub runners and counting loaders
 * make fallback and reuse visible as numbers. An abandoned run goes on in its own thread, so the
 * test that causes one waits for it before finishing.
 */
#include "redactor/model_package.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <functional>
#include <map>
#include <thread>

#include "redactor/engine.h"
#include "testsupport/temp_dir.h"

namespace tr::redactor {
namespace {

namespace fs = std::filesystem;
using model::EntityCategory;
using model::ProviderKind;

const fs::path kFixtures = fs::path(TR_TESTDATA_DIR) / "ner";

// Reads the file anew on each call, so a test may alter the returned bytes without affecting the
// others.
std::string fixture(const std::string& name) { return testing::read_test_file(kFixtures / name); }

// A package folder built from the fixtures: the tiny model (or a variant of
// it) as model.onnx, the fixture tokenizer and configuration.
fs::path make_package(const fs::path& dir, const std::string& model_bytes = fixture("model.onnx")) {
  // The model keeps the name model.onnx whatever bytes are passed in, so a variant such as
  // looping.onnx is found in the same way as the normal model.
  testing::write_test_file(dir / "model.onnx", model_bytes);
  testing::write_test_file(dir / "tokenizer.json", fixture("tokenizer.json"));
  testing::write_test_file(dir / "config.json", fixture("config.json"));
  return dir;
}

// Replaces the fixture tokenizer's `key` (null there) by `json`.
void with_tokenizer_setting(const fs::path& dir, const std::string& key, const std::string& json) {
  // Starts from the fixture text, not from the file already in dir, so a second call on the same
  // folder would discard the setting made by the first.
  std::string text = fixture("tokenizer.json");
  // The match is textual and includes the single space after the colon; reformatting the fixture
  // tokenizer would break it.
  const std::string from = "\"" + key + "\": null";
  const size_t at = text.find(from);
  // A fatal assertion needs a function returning void. It leaves only this helper, and the caller
  // carries on after it.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), "\"" + key + "\": " + json);
  testing::write_test_file(dir / "tokenizer.json", text);
}

// With no second argument the preference is automatic; passing kCpuOnly is how tests get a plan
// that differs while the chain stays the same.
ProviderPlan plan_of(std::vector<ProviderKind> chain, model::ComputePreference pref = model::ComputePreference::kAuto) {
  ProviderPlan p;
  p.onnx_provider_chain = std::move(chain);
  p.compute_preference = pref;
  return p;
}

// Renders spans as text/category in the order given, each followed by a space. Expected strings
// therefore end in a space, and an empty list gives an empty string.
std::string spans_of(const std::vector<RedactSpan>& spans) {
  std::string out;
  for (const RedactSpan& s : spans) {
    out += std::string(s.text) + "/" + std::string(model::entity_category_name(s.category)) + " ";
  }
  return out;
}

// Folds success and failure into one string, so a single EXPECT_EQ covers both: either the error
// text, or the model, tokenizer and config paths relative to root, in that order.
std::string files_of(const Result<PackageFiles>& r, const fs::path& root) {
  if (!r.ok()) return r.error();
  return fs::relative(r->model, root).string() + " " + fs::relative(r->tokenizer, root).string() + " " +
         fs::relative(r->config, root).string();
}

// The rows fix the order of choice: model.onnx, then model_quantized.onnx, then another .onnx file
// by name with the extension matched in either case. Subfolders one level down are searched as
// well, while dot files and dot folders are passed over.
TEST(PackageFilesTest, ModelFileChoiceAndSearchFolders) {
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    // Either the expected model path relative to the package, or *.onnx, which stands for no model
    // found and is also the missing item named in the error.
    std::string found;
  } cases[] = {
      {{{"model.onnx", "m"}, {"model_quantized.onnx", "q"}}, "model.onnx"},
      {{{"model_quantized.onnx", "q"}, {"a.onnx", "a"}}, "model_quantized.onnx"},
      {{{"b.onnx", "b"}, {"a.ONNX", "a"}}, "a.ONNX"},
      {{{"model.onnx", ""}, {"z.onnx", "z"}}, "z.onnx"},  // a 0-byte file is not found
      {{{"onnx/model_quantized.onnx", "q"}}, "onnx/model_quantized.onnx"},
      {{{"b/x.onnx", "x"}, {"a/y.onnx", "y"}}, "a/y.onnx"},
      {{{"deep/er/model.onnx", "m"}}, "*.onnx"},       // two levels down is not searched
      {{{".hidden/model.onnx", "m"}, {".x.onnx", "m"}}, "*.onnx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    // A fresh folder for each row, as files left from an earlier row would change which model is
    // chosen.
    testing::TempDir dir;
    for (const auto& [name, bytes] : c.files) testing::write_test_file(dir.path() / name, bytes);
    // The contents are mere placeholders: locating looks for files and does not need a usable
    // tokenizer or configuration.
    testing::write_test_file(dir.path() / "tokenizer.json", "{}");
    testing::write_test_file(dir.path() / "sub" / "config.json", "{}");  // files may lie in different folders
    Result<PackageFiles> r = locate_package_files(dir.path());
    if (c.found == "*.onnx") {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "模型包文件缺失：目录 " + dir.path().string() + " 中缺少 *.onnx");
    } else {
      EXPECT_EQ(files_of(r, dir.path()), c.found + " tokenizer.json sub/config.json");
    }
  }
  testing::TempDir dir;
  // When the folder itself does not exist, the error names the package folder as the missing item
  // instead of a file in it.
  EXPECT_EQ(files_of(locate_package_files(dir.path() / "absent"), dir.path()),
            "模型包文件缺失：目录 " + (dir.path() / "absent").string() + " 中缺少 模型包目录");
  testing::write_test_file(dir.path() / "m.onnx", "m");
  // Tokenizer and configuration are both absent here, yet only the tokenizer is named: one missing
  // item is reported at a time, in the order model, tokenizer, config.
  EXPECT_EQ(files_of(locate_package_files(dir.path()), dir.path()),
            "模型包文件缺失：目录 " + dir.path().string() + " 中缺少 tokenizer.json");
  testing::write_test_file(dir.path() / "tokenizer.json", "{}");
  EXPECT_EQ(files_of(locate_package_files(dir.path()), dir.path()),
            "模型包文件缺失：目录 " + dir.path().string() + " 中缺少 config.json");
}

// Keys must be decimal integers that fit in 64 unsigned bits. 18446744073709551615 is 2^64-1 and
// is accepted, one more is refused as too large, and a leading plus sign is allowed, so "+3"
// becomes 3. An absent field and a null one give the same error, while an empty map has its own.
TEST(PackageFilesTest, LabelMap) {
  const std::string prefix = "解析模型包文件 config.json 失败：";
  const struct {
    std::string json;
    // On success the whole rendering as id=label pairs; on failure the beginning of the error
    // text.
    std::string result;
  } cases[] = {
      {R"({"id2label": {"0": "O", "+3": "B-PER"}, "other": [1]})", "0=O 3=B-PER "},
      {R"({"id2label": {"18446744073709551615": "X"}})", "18446744073709551615=X "},
      {R"({"label2id": {}})", prefix + "缺少 id2label 标签映射字段"},
      {R"({"id2label": null})", prefix + "缺少 id2label 标签映射字段"},
      {R"({"id2label": {}})", prefix + "id2label 标签映射为空"},
      {R"({"id2label": {"-1": "O"}})", prefix + "id2label 键 \"-1\" 不是合法整数：invalid digit found in string"},
      {R"({"id2label": {"": "O"}})", prefix + "id2label 键 \"\" 不是合法整数：cannot parse integer from empty string"},
      {R"({"id2label": {"18446744073709551616": "O"}})",
       prefix + "id2label 键 \"18446744073709551616\" 不是合法整数：number too large to fit in target type"},
      {R"({"id2label": {"1": 2}})", prefix + "JSON 格式无效："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Result<std::unordered_map<uint64_t, std::string>> r = read_label_map(c.json);
    if (!r.ok()) {
      // Only as many bytes as the row gives are compared, because the JSON error goes on with the
      // parser's own detail after the colon.
      EXPECT_EQ(r.error().substr(0, c.result.size()), c.result);
      continue;
    }
    // An unordered_map has no fixed iteration order, so the entries are sorted by id before they
    // are joined into a comparable string.
    std::map<uint64_t, std::string> sorted(r->begin(), r->end());
    std::string out;
    for (const auto& [id, label] : sorted) out += std::to_string(id) + "=" + label + " ";
    EXPECT_EQ(out, c.result);
  }
}

// The fixture model labels 王建国/张三 as persons, 华为公司 as an organisation and
// 北京市 as an address; 李 has a weak person reading under the threshold.
TEST(ModelPackageTest, FixturePackageFindsEntities) {
  testing::TempDir dir;
  Result<std::shared_ptr<NerEngine>> engine = load_model_package(make_package(dir.path()), plan_of({ProviderKind::kCpu}), {});
  ASSERT_TRUE(engine.ok()) << engine.error();
  const std::string text = "联系人：王建国，在北京市华为公司工作。李四 和 张三";
  // The empty second argument is the whitelist, so nothing is held back in this first run.
  Result<std::vector<RedactSpan>> spans = (*engine)->infer_entities(text, {});
  ASSERT_TRUE(spans.ok()) << spans.error();
  // 李四 is missing from the expected list although it is a name, because its score stays below the
  // threshold.
  EXPECT_EQ(spans_of(*spans), "王建国/person 北京市/address 华为公司/org 张三/person ");
  // Fatal, since the lines below index into the list.
  ASSERT_EQ(spans->size(), 4u);
  // Offsets count bytes, not characters: the four characters before the name take three UTF-8
  // bytes each, so the start is 12.
  EXPECT_EQ((*spans)[0].start, text.find("王建国"));
  EXPECT_NEAR(*(*spans)[0].confidence, 0.998f, 0.002f);
  EXPECT_EQ((*spans)[0].source, model::MatchSource::kModel);

  // A whitelisted text is dropped from the result, and the other three entities must come out
  // unchanged.
  TextSet whitelist{"华为公司"};
  spans = (*engine)->infer_entities(text, whitelist);
  ASSERT_TRUE(spans.ok());
  EXPECT_EQ(spans_of(*spans), "王建国/person 北京市/address 张三/person ");
  // Empty text is a success with no spans, not an error.
  EXPECT_TRUE((*engine)->infer_entities("", {})->empty());

  // Long texts run window by window; an entity in the shared stretch is reported once.
  std::string long_text(330, '-');
  // The name starts at byte 330 and takes nine bytes; with the 100 dashes after it the text is 439
  // bytes long, enough to need more than one window.
  long_text += "王建国";
  long_text += std::string(100, '-');
  spans = (*engine)->infer_entities(long_text, {});
  ASSERT_TRUE(spans.ok()) << spans.error();
  // A single span shows that the readings of overlapping windows were merged.
  EXPECT_EQ(spans_of(*spans), "王建国/person ");
  // The offset refers to the whole text, not to the window in which the entity was found.
  EXPECT_EQ((*spans)[0].start, 330u);
}

// A fallback is not a load failure: each row must yield a working CPU engine, and only the
// reported backend info differs. An empty chain, or a CPU-only preference over a DirectML chain,
// counts as a plain choice of CPU with no reason given. The DirectML row expects that backend to
// fail to start on the machine running the test.
TEST(ModelPackageTest, ProviderChoice) {
  testing::TempDir dir;
  make_package(dir.path());
  const struct {
    ProviderPlan plan;
    bool fell_back;
    std::string reason_prefix;
  } cases[] = {
      {plan_of({}), false, ""},
      {plan_of({ProviderKind::kCpu}), false, ""},
      {plan_of({ProviderKind::kDirectml}, model::ComputePreference::kCpuOnly), false, ""},
      {plan_of({ProviderKind::kDirectml, ProviderKind::kCpu}), true, "DirectML 计算后端初始化失败，已自动回退 CPU："},
      {plan_of({ProviderKind::kCuda}), true, "ONNX 推理暂不支持 Cuda 计算后端，已自动回退 CPU"},
      {plan_of({ProviderKind::kMetal}), true, "ONNX 推理暂不支持 Metal 计算后端，已自动回退 CPU"},
      {plan_of({ProviderKind::kCoreml}), true, "当前平台不支持 CoreML，已自动回退 CPU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason_prefix);
    Result<std::shared_ptr<NerEngine>> engine = load_model_package(dir.path(), c.plan, {});
    ASSERT_TRUE(engine.ok()) << engine.error();
    NerBackendInfo info = (*engine)->backend_info();
    EXPECT_EQ(info.active_provider, ProviderKind::kCpu);
    EXPECT_EQ(info.fell_back_to_cpu, c.fell_back);
    // The reason is present exactly when a fallback took place.
    EXPECT_EQ(info.fallback_reason.has_value(), c.fell_back);
    if (info.fallback_reason) {
      EXPECT_EQ(info.fallback_reason->substr(0, c.reason_prefix.size()), c.reason_prefix);
      // The DirectML reason carries the runtime's message after the colon.
      if (c.reason_prefix.ends_with("：")) {
        // Merely ending at the colon would satisfy the prefix check, so the extra length proves
        // that a detail follows it.
        EXPECT_GT(info.fallback_reason->size(), c.reason_prefix.size());
      }
    }
  }
}

// Damaged or unusual packages fail with the matching text, at load or at
// inference, and never bring the program down.
TEST(ModelPackageTest, MalformedPackages) {
  // Read once here because the truncated-model row cuts this text in half; that row captures it by
  // reference.
  const std::string model = fixture("model.onnx");
  const struct {
    std::string what;
    // Runs on a complete, working package, so the failure seen comes from this one change. The two
    // size rows enlarge a file past its limit: 65 MiB is 68157440 bytes against 67108864 (64 MiB),
    // and 5 MiB is 5242880 against 4194304 (4 MiB).
    std::function<void(const fs::path&)> damage;
    std::string load_error;   // prefix; empty: loads
    std::string infer_error;  // prefix; empty: finds 王建国
  } cases[] = {
      {"extra input", [](const fs::path& d) { testing::write_test_file(d / "model.onnx", fixture("extra_input.onnx")); },
       "", "ONNX 模型推理失败：不支持的 ONNX 模型输入签名：position_ids"},
      {"output not named logits", [](const fs::path& d) {
         // Entities are still found with this model, so the output need not be called logits.
         testing::write_test_file(d / "model.onnx", fixture("scores_output.onnx"));
       }, "", ""},
      {"rank-2 output", [](const fs::path& d) { testing::write_test_file(d / "model.onnx", fixture("rank2.onnx")); },
       "", "ONNX 模型推理失败：期望 3 维 logits 张量 [batch, seq_len, num_labels]，实际形状为 [1, 6]"},
      {"corrupt model", [](const fs::path& d) { testing::write_test_file(d / "model.onnx", "not a model at all"); },
       "初始化 ONNX 计算后端会话失败：加载模型包文件失败：", ""},
      {"truncated model", [&](const fs::path& d) { testing::write_test_file(d / "model.onnx", model.substr(0, model.size() / 2)); },
       "初始化 ONNX 计算后端会话失败：加载模型包文件失败：", ""},
      {"missing config", [](const fs::path& d) { fs::remove(d / "config.json"); }, "模型包文件缺失：目录 ", ""},
      {"config without labels", [](const fs::path& d) { testing::write_test_file(d / "config.json", R"({"a": 1})"); },
       "解析模型包文件 config.json 失败：缺少 id2label 标签映射字段", ""},
      {"config not JSON", [](const fs::path& d) { testing::write_test_file(d / "config.json", "{"); },
       "解析模型包文件 config.json 失败：JSON 格式无效：", ""},
      {"tokenizer of another family", [](const fs::path& d) {
         // Well-formed JSON, so the refusal comes from the model type and not from parsing.
         testing::write_test_file(d / "tokenizer.json", R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})");
       }, "加载模型包文件 tokenizer.json 失败：不支持的分词模型：BPE", ""},
      {"truncated tokenizer", [](const fs::path& d) {
         // The first 100 bytes end in the middle of the JSON document, which makes this a parse
         // error.
         testing::write_test_file(d / "tokenizer.json", fixture("tokenizer.json").substr(0, 100));
       }, "加载模型包文件 tokenizer.json 失败：JSON 格式无效：", ""},
      {"empty folder", [](const fs::path& d) { fs::remove_all(d); fs::create_directories(d); },
       "模型包文件缺失：目录 ", ""},
      // Sizes a tokenizer asks for are bounded at load, never allocated at encoding.
      {"padding to 2^40 tokens", [](const fs::path& d) { with_tokenizer_setting(d, "padding", R"({"strategy": {"Fixed": 1099511627776}})"); },
       "加载模型包文件 tokenizer.json 失败：padding 的固定长度 1099511627776 超出上限 65536", ""},
      {"padding to a multiple of 2^64-1", [](const fs::path& d) {
         // The value is 2^64-1, the largest a 64-bit unsigned integer holds, so it still parses
         // and has to be caught by the upper bound of 65536.
         with_tokenizer_setting(d, "padding", R"({"strategy": "BatchLongest", "pad_to_multiple_of": 18446744073709551615})");
       }, "加载模型包文件 tokenizer.json 失败：padding 的 pad_to_multiple_of 18446744073709551615 超出上限 65536", ""},
      {"truncation at 2^40 tokens", [](const fs::path& d) { with_tokenizer_setting(d, "truncation", R"({"max_length": 1099511627776})"); },
       "加载模型包文件 tokenizer.json 失败：truncation 的 max_length 1099511627776 超出上限 65536", ""},
      {"tokenizer.json of 65 MiB", [](const fs::path& d) { fs::resize_file(d / "tokenizer.json", uintmax_t{65} << 20); },
       "加载模型包文件 tokenizer.json 失败：文件大小 68157440 字节超出上限 67108864 字节", ""},
      {"config.json of 5 MiB", [](const fs::path& d) { fs::resize_file(d / "config.json", uintmax_t{5} << 20); },
       "解析模型包文件 config.json 失败：文件大小 5242880 字节超出上限 4194304 字节", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    make_package(dir.path());
    c.damage(dir.path());
    // Each damage is tried with both providers: asking for DirectML first must end in the same
    // error text, or the same spans, as asking for the CPU.
    for (ProviderKind kind : {ProviderKind::kCpu, ProviderKind::kDirectml}) {
      Result<std::shared_ptr<NerEngine>> engine = load_model_package(dir.path(), plan_of({kind}), {});
      if (!c.load_error.empty()) {
        ASSERT_FALSE(engine.ok());
        EXPECT_EQ(engine.error().substr(0, c.load_error.size()), c.load_error);
        // Without an engine there is nothing to infer with, so the next provider follows.
        continue;
      }
      ASSERT_TRUE(engine.ok()) << engine.error();
      Result<std::vector<RedactSpan>> spans = (*engine)->infer_entities("王建国在", {});
      if (c.infer_error.empty()) {
        ASSERT_TRUE(spans.ok()) << spans.error();
        EXPECT_EQ(spans_of(*spans), "王建国/person ");
      } else {
        ASSERT_FALSE(spans.ok());
        // Inference errors are compared in full, unlike load errors, which may carry a runtime
        // message at the end.
        EXPECT_EQ(spans.error(), c.infer_error);
      }
    }
  }
}

// A model whose graph loops (a Loop of 2^62 steps) is ended at the run time
// limit: the call fails with the limit's text, the engine refuses later calls
// at once, and a batch goes on without it (baseline in its place, its warning
// that of a model that cannot run).
TEST(ModelPackageTest, RunPastTheTimeLimitIsEnded) {
  // Set before the engine is used and short enough that the looping model cannot finish: 2^62
  // steps would far outlast 300 ms.
  set_inference_run_limit(std::chrono::milliseconds(300));
  // A destructor puts the default back even when a fatal assertion leaves the test early;
  // otherwise later tests would run under the 300 ms limit.
  struct Restore {
    ~Restore() { set_inference_run_limit(kInferenceRunLimit); }
  } restore;
  testing::TempDir dir;
  make_package(dir.path(), fixture("looping.onnx"));
  Result<std::shared_ptr<NerEngine>> engine = load_model_package(dir.path(), plan_of({ProviderKind::kCpu}), {});
  ASSERT_TRUE(engine.ok()) << engine.error();
  const std::string ended = "ONNX 模型推理失败：单次推理超过 300 毫秒仍未结束，已中止";
  // Loading alone must not set the flag; only a run that was ended does.
  EXPECT_FALSE((*engine)->run_time_limit_reached());
  Result<std::vector<RedactSpan>> spans = (*engine)->infer_entities("王建国在", {});
  ASSERT_FALSE(spans.ok());
  EXPECT_EQ(spans.error(), ended);
  EXPECT_TRUE((*engine)->run_time_limit_reached());
  // The default limit is back before the second call, yet the error below still speaks of 300 ms.
  // The engine is repeating its stored failure, not starting another run.
  set_inference_run_limit(kInferenceRunLimit);
  spans = (*engine)->infer_entities("张三", {});
  ASSERT_FALSE(spans.ok());
  EXPECT_EQ(spans.error(), ended);

  model::ModelEntry entry;
  entry.id = "uie";
  entry.name = "环模型";
  model::RuleConfig rules;
  // The engine handed to the batch has already hit its limit. The person name is still replaced by
  // the baseline, and two documents produce one warning, not two.
  model::RedactBatchResult batch = redact_text({{"1", "a.txt", "经办人：李明"}, {"2", "b.txt", "联系人张伟"}}, {}, {},
                                               rules, true, false, {LoadedModelEngine{entry, *engine}}, {});
  ASSERT_EQ(batch.results.size(), 2u);
  EXPECT_EQ(batch.results[0].redacted_text, "经办人：〔人01〕");
  EXPECT_EQ(batch.model_warnings,
            std::vector<std::string>{"离线模型「环模型」暂不可运行（" + ended +
                                     "），已自动降级为词库 + 正则 + 内置启发式基线，请人工复核。"});
  // A model that contributed nothing must not be shown as a backend in use.
  EXPECT_TRUE(batch.active_inference_backends.empty());
}

// Restores the run limit and its grace at the end of a test.
struct RunBoundsForTest {
  // The limit is the time a run may take before it is asked to end; the grace is how much longer
  // the caller waits for it to obey.
  RunBoundsForTest(std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
    set_inference_run_limit(limit);
    set_inference_abandon_grace(grace);
  }
  ~RunBoundsForTest() {
    set_inference_run_limit(kInferenceRunLimit);
    set_inference_abandon_grace(kInferenceAbandonGrace);
  }
};

// Waits (bounded) for the runs left running to finish, so that none
// outlives the test that started it.
bool abandoned_runs_finish() {
  // A steady clock keeps the three-minute bound independent of changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (abandoned_runs_running() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The count is read again because the loop also ends on timeout; false means that a run is still
  // going.
  return abandoned_runs_running() == 0;
}

// A model whose one NonMaxSuppression step runs for seconds never looks at
// the request to end. Its run is abandoned a grace after the limit: the call
// answers with the limit's text long before the step ends, later calls are
// refused at once, the batch goes on without the model and does not list it
// as active, and the registry keeps refusing it until its sessions are
// dropped. The left run finishes on its own thread, holding its session.
TEST(ModelPackageTest, RunThatIgnoresTheEndIsAbandoned) {
  // The limit leaves the run ample time to reach its slow step (which alone
  // runs for seconds): a run told to end before it gets there ends like any
  // other, and there would be nothing to abandon.
  RunBoundsForTest bounds(std::chrono::milliseconds(900), std::chrono::milliseconds(300));
  testing::TempDir dir;
  make_package(dir.path(), fixture("slow_nms.onnx"));
  // The registry's own loader, counted.
  class CountingLoader : public ModelLoader {
   public:
    // The counter belongs to the test and must outlive the loader, which the registry owns.
    explicit CountingLoader(int* loads) : loads_(loads) {}
    Result<std::shared_ptr<NerEngine>> load(const std::string& id, const fs::path& package_dir,
                                            const ProviderPlan& plan, const InferenceParams& params) override {
      // Counts attempts before the real load, so a failed load would be counted too.
      ++*loads_;
      return OnnxModelLoader().load(id, package_dir, plan, params);
    }

   private:
    int* loads_;
  };
  // Declared before the registry, hence destroyed after it, which keeps the loader's pointer valid
  // throughout.
  int loads = 0;
  SessionRegistry registry(std::make_unique<CountingLoader>(&loads));
  const ProviderPlan plan = plan_of({ProviderKind::kCpu});
  Result<std::shared_ptr<NerEngine>> engine = registry.get_or_create_session("slow", dir.path(), plan, {});
  ASSERT_TRUE(engine.ok()) << engine.error();
  const std::string ended = "ONNX 模型推理失败：单次推理超过 900 毫秒仍未结束，已中止";

  const auto started = std::chrono::steady_clock::now();
  Result<std::vector<RedactSpan>> spans = (*engine)->infer_entities("王建国在", {});
  // The limit and grace add up to 1.2 s (900 + 300 ms), so four seconds leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  ASSERT_FALSE(spans.ok());
  EXPECT_EQ(spans.error(), ended);
  EXPECT_TRUE((*engine)->run_time_limit_reached());
  // The checks below depend on a run that is still going, so the test stops here with an
  // explanation if there is none.
  ASSERT_EQ(abandoned_runs_running(), 1u) << "the run ended before its slow step, or the step ended within the grace";

  model::ModelEntry entry;
  entry.id = "slow";
  entry.name = "慢模型";
  const auto batch_started = std::chrono::steady_clock::now();
  model::RedactBatchResult batch = redact_text({{"1", "a.txt", "经办人：李明"}, {"2", "b.txt", "联系人张伟"}}, {}, {},
                                               model::RuleConfig{}, true, false, {LoadedModelEngine{entry, *engine}}, {});
  // If each of the two documents waited out limit and grace, the batch would take about 2.4 s;
  // staying under two seconds shows the model was refused without a new run.
  EXPECT_LT(std::chrono::steady_clock::now() - batch_started, std::chrono::seconds(2));
  ASSERT_EQ(batch.results.size(), 2u);
  EXPECT_EQ(batch.results[0].redacted_text, "经办人：〔人01〕");
  EXPECT_EQ(batch.model_warnings,
            std::vector<std::string>{"离线模型「慢模型」暂不可运行（" + ended +
                                     "），已自动降级为词库 + 正则 + 内置启发式基线，请人工复核。"});
  EXPECT_TRUE(batch.active_inference_backends.empty());

  Result<std::shared_ptr<NerEngine>> again = registry.get_or_create_session("slow", dir.path(), plan, {});
  ASSERT_TRUE(again.ok());
  // The registry hands back the very engine that refuses, and the load count of one confirms that
  // no replacement was made.
  EXPECT_EQ(again->get(), engine->get());
  EXPECT_EQ(loads, 1);
  // One session is dropped from the registry, but the run is unaffected because it holds the
  // session itself.
  EXPECT_EQ(registry.evict_model_sessions("slow"), 1u);

  // While the run still runs, no new session of the model is made (under
  // any key): each would leave one more run behind. The model gets the
  // warning of a model that cannot run at present, and is not kept.
  const std::string still = "ONNX 模型推理失败：" + std::string(kEarlierRunStillRunning);
  // A different preference gives a different cache key, so the refusal is shown to follow the
  // model and not one cache entry. The plain plan comes again as the third round to show that the
  // first refusal was not stored.
  ProviderPlan other_plan = plan;
  other_plan.compute_preference = model::ComputePreference::kCpuOnly;
  for (const ProviderPlan& p : {plan, other_plan, plan}) {
    Result<std::shared_ptr<NerEngine>> refused = registry.get_or_create_session("slow", dir.path(), p, {});
    // The refusal arrives as an engine whose inference fails, not as a load error, so the batch
    // can treat it like any other model that cannot run.
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_TRUE((*refused)->run_time_limit_reached());
    Result<std::vector<RedactSpan>> none = (*refused)->infer_entities("王建国在", {});
    ASSERT_FALSE(none.ok());
    // The text differs from the earlier one: it says that an earlier run is still going, not that
    // this engine exceeded the limit.
    EXPECT_EQ(none.error(), still);
    model::RedactBatchResult refused_batch = redact_text({{"1", "a.txt", "经办人：李明"}}, {}, {}, model::RuleConfig{},
                                                         true, false, {LoadedModelEngine{entry, *refused}}, {});
    EXPECT_EQ(refused_batch.model_warnings,
              std::vector<std::string>{"离线模型「慢模型」暂不可运行（" + still +
                                       "），已自动降级为词库 + 正则 + 内置启发式基线，请人工复核。"});
    EXPECT_TRUE(refused_batch.active_inference_backends.empty());
  }
  // Still one: three refused engines and three batches started no further run.
  EXPECT_EQ(abandoned_runs_running(), 1u);
  // Zero, as the refusing engines were not put in the cache.
  EXPECT_EQ(registry.clear_all_sessions(), 0u);

  // Dropping every engine leaves the abandoned run its session. Once the run
  // has ended, the model loads anew.
  engine = Error("dropped");
  // Assigning an error replaces the held pointer and so gives up the test's last reference to the
  // engine.
  again = Error("dropped");
  // Must come before the next request, which would otherwise be refused again.
  EXPECT_TRUE(abandoned_runs_finish());
  engine = registry.get_or_create_session("slow", dir.path(), plan, {});
  ASSERT_TRUE(engine.ok());
  EXPECT_FALSE((*engine)->run_time_limit_reached());
  // Unlike the refusing engines, the newly loaded one was cached.
  EXPECT_EQ(registry.clear_all_sessions(), 1u);
}

// A runner that fails every run, as an accelerated provider might.
class FailingRunner : public SessionRunner {
 public:
  explicit FailingRunner(int* runs) : runs_(runs) {}
  const std::vector<std::string>& input_names() const override { return names_; }
  // Fails in both ways the interface offers: the run_failed flag is set and an error is returned.
  // The counter shows how often the engine still turns to this runner.
  Result<Logits> run(const TokenInputs&, bool* run_failed) override {
    ++*runs_;
    *run_failed = true;
    return Error("device lost");
  }

 private:
  int* runs_;
  // Held as a member because input_names returns a reference to it.
  std::vector<std::string> names_{"input_ids", "attention_mask"};
};

class CpuRetryTest : public ::testing::Test {
 protected:
  // Builds an engine whose session claims the given provider but fails on its first run, while the
  // package on disk is intact. A CPU session made from model.onnx by the factory can therefore
  // succeed.
  std::shared_ptr<OnnxNerEngine> engine(ProviderKind active, CpuSessionFactory factory) {
    make_package(dir_.path());
    Result<Tokenizer> tok = Tokenizer::from_file(dir_.path() / "tokenizer.json");
    // Non-fatal, because fatal assertions cannot be used in a function that returns a value.
    EXPECT_TRUE(tok.ok());
    Result<std::unordered_map<uint64_t, std::string>> labels = read_label_map(fixture("config.json"));
    EXPECT_TRUE(labels.ok());
    // The session starts with no fallback recorded, so any fallback seen later was made by the
    // engine during inference.
    ProviderSession session{std::make_unique<FailingRunner>(&failed_runs_), active, false, std::nullopt};
    return std::make_shared<OnnxNerEngine>(std::move(*tok), dir_.path() / "model.onnx", *labels, std::move(session),
                                           InferenceParams{}, std::move(factory));
  }
  CpuSessionFactory counting_factory(CpuSessionFactory inner) {
    // The wrapper writes to the fixture through this, which is valid because the engines are
    // locals of the test body and are gone before the fixture is destroyed.
    return [this, inner](const fs::path& p) {
      ++rebuilds_;
      return inner(p);
    };
  }
  testing::TempDir dir_;
  int failed_runs_ = 0;
  int rebuilds_ = 0;
};

TEST_F(CpuRetryTest, FailedAcceleratedRunMovesToCpuForGood) {
  auto e = engine(ProviderKind::kDirectml, counting_factory(build_cpu_session));
  EXPECT_EQ(e->backend_info().active_provider, ProviderKind::kDirectml);
  // The failure stays hidden from the caller: the run fails with "device lost", the factory builds
  // a CPU session, and the same text is run again there.
  Result<std::vector<RedactSpan>> spans = e->infer_entities("王建国", {});
  ASSERT_TRUE(spans.ok()) << spans.error();
  EXPECT_EQ(spans_of(*spans), "王建国/person ");
  NerBackendInfo info = e->backend_info();
  EXPECT_EQ(info.active_provider, ProviderKind::kCpu);
  EXPECT_TRUE(info.fell_back_to_cpu);
  // The reason keeps the original inference error in full after the colon.
  EXPECT_EQ(info.fallback_reason,
            "Directml 计算后端执行推理失败，已自动回退 CPU：ONNX 模型推理失败：device lost");
  ASSERT_TRUE(e->infer_entities("张三", {}).ok());
  // Two calls, but one failed run and one rebuild: the second call goes straight to the CPU
  // session that replaced the failing one.
  EXPECT_EQ(failed_runs_, 1);
  EXPECT_EQ(rebuilds_, 1);
}

TEST_F(CpuRetryTest, NoRetryOnCpuOrWhenTheCpuSessionFails) {
  // The active provider is already the CPU, so there is nothing to move to. The run error goes
  // back to the caller and the factory is not called.
  auto on_cpu = engine(ProviderKind::kCpu, counting_factory(build_cpu_session));
  Result<std::vector<RedactSpan>> r = on_cpu->infer_entities("王建国", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ONNX 模型推理失败：device lost");
  // Checked before the second engine is made, as both engines share the fixture's counters.
  EXPECT_EQ(rebuilds_, 0);
  // A batch whose model failed does not list that model as active.
  model::ModelEntry entry;
  entry.id = "uie";
  entry.name = "坏模型";
  model::RedactBatchResult batch =
      redact_text({{"1", "a.txt", "联系人张伟"}}, {}, {}, model::RuleConfig{}, true, false, {LoadedModelEngine{entry, on_cpu}}, {});
  EXPECT_EQ(batch.model_warnings.size(), 1u);
  EXPECT_TRUE(batch.active_inference_backends.empty());

  // This factory fails too, so the accelerated run has no session to move to.
  auto no_cpu = engine(ProviderKind::kDirectml, counting_factory([](const fs::path&) {
                         return Result<std::unique_ptr<SessionRunner>>(Error(session_error_text("加载模型包文件失败：x")));
                       }));
  r = no_cpu->infer_entities("王建国", {});
  ASSERT_FALSE(r.ok());
  // The caller sees the error from building the CPU session, not the "device lost" that led to it.
  EXPECT_EQ(r.error(), "初始化 ONNX 计算后端会话失败：加载模型包文件失败：x");
  EXPECT_EQ(no_cpu->backend_info().active_provider, ProviderKind::kDirectml);  // left unchanged
}

// --- Cache key and registry ---

void set_mtime(const fs::path& p, time_t t) {
  // Access and modification time are both set, in whole seconds, so the key does not depend on
  // when the test wrote the files.
  struct utimbuf times{t, t};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(CacheKeyTest, FollowsFilesAndInstallRecord) {
  testing::TempDir dir;
  make_package(dir.path());
  // A model file over 64 KiB: only its first and last 4 KiB are read.
  std::string big(100000, 'a');
  testing::write_test_file(dir.path() / "model.onnx", big);
  // Pinning the three times leaves later changes to the key with one cause each.
  for (const char* f : {"model.onnx", "tokenizer.json", "config.json"}) set_mtime(dir.path() / f, 1700000000);
  Result<std::string> key = installed_model_cache_key(dir.path());
  ASSERT_TRUE(key.ok()) << key.error();
  // 64 lowercase hexadecimal digits, that is 256 bits.
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*installed_model_cache_key(dir.path()), *key);

  // In this file of 100000 bytes the sampled ends are bytes 0 to 4095 and 95904 to 99999, and
  // index 50000 lies outside both.
  big[50000] = 'b';  // between the sampled ends, size and time kept
  testing::write_test_file(dir.path() / "model.onnx", big);
  // Rewriting the file moved its time, which would change the key by itself, so the old time is
  // put back.
  set_mtime(dir.path() / "model.onnx", 1700000000);
  EXPECT_EQ(*installed_model_cache_key(dir.path()), *key);

  // One second's difference in a single file is enough, with its contents unchanged.
  set_mtime(dir.path() / "tokenizer.json", 1700000001);
  const std::string touched = *installed_model_cache_key(dir.path());
  EXPECT_NE(touched, *key);

  // The install record is optional: the key was computed without it above, and its appearance
  // changes the key.
  testing::write_test_file(dir.path() / ".installed.json", "{}");
  const std::string with_record = *installed_model_cache_key(dir.path());
  EXPECT_NE(with_record, touched);
  // The same JSON value with one more byte still gives another key, so a rewritten record counts
  // as a change even if it means the same.
  testing::write_test_file(dir.path() / ".installed.json", "{ }");
  EXPECT_NE(*installed_model_cache_key(dir.path()), with_record);

  fs::remove(dir.path() / "config.json");
  Result<std::string> missing = installed_model_cache_key(dir.path());
  ASSERT_FALSE(missing.ok());
  // The text is the one locate_package_files gives for the same gap.
  EXPECT_EQ(missing.error(), "模型包文件缺失：目录 " + dir.path().string() + " 中缺少 config.json");
}

// The real loader behind a counter.
class CountingOnnxLoader : public ModelLoader {
 public:
  // The pointer is only borrowed; the caller's counter has to outlive the registry that owns this
  // loader.
  explicit CountingOnnxLoader(int* loads) : loads_(loads) {}
  Result<std::shared_ptr<NerEngine>> load(const std::string& id, const fs::path& dir, const ProviderPlan& plan,
                                          const InferenceParams& params) override {
    ++*loads_;
    return inner_.load(id, dir, plan, params);
  }

 private:
  int* loads_;
  OnnxModelLoader inner_;
};

TEST(SessionRegistryTest, ReusesEnginesUntilFilesOrPreferenceChange) {
  testing::TempDir dir;
  const fs::path pkg = make_package(dir.path() / "uie");
  int loads = 0;
  SessionRegistry registry(std::make_unique<CountingOnnxLoader>(&loads));
  const ProviderPlan automatic = plan_of({ProviderKind::kCpu});
  const ProviderPlan cpu_only = plan_of({ProviderKind::kCpu}, model::ComputePreference::kCpuOnly);
  // A failed request is recorded without ending the test, and a null pointer is returned so that
  // no error result is dereferenced.
  auto get = [&](const ProviderPlan& plan) {
    Result<std::shared_ptr<NerEngine>> r = registry.get_or_create_session("uie", pkg, plan, InferenceParams{});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : nullptr;
  };
  std::shared_ptr<NerEngine> first = get(automatic);
  EXPECT_EQ(get(automatic), first);
  EXPECT_EQ(loads, 1);
  std::shared_ptr<NerEngine> other = get(cpu_only);
  // The chain is the same in both plans; the preference alone separates the two engines.
  EXPECT_NE(other, first);
  EXPECT_EQ(get(automatic), first);  // switching back finds the first one
  EXPECT_EQ(loads, 2);

  // This time lies before that of the file just written, so a change in either direction gives a
  // new key, not only a newer file.
  set_mtime(pkg / "tokenizer.json", 1600000000);  // a replaced or touched file
  EXPECT_NE(get(automatic), first);
  EXPECT_EQ(loads, 3);

  fs::remove(pkg / "config.json");
  // The engines for this package are still cached, yet the request fails, because the key has to
  // be computed from the files first.
  Result<std::shared_ptr<NerEngine>> missing = registry.get_or_create_session("uie", pkg, automatic, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(loads, 3);  // no load without its files

  // Eviction goes by model id, and an unknown id removes nothing.
  EXPECT_EQ(registry.evict_model_sessions("other"), 0u);
  // The three are the automatic engine, the CPU-only one and the one loaded after the tokenizer's
  // time changed.
  EXPECT_EQ(registry.evict_model_sessions("uie"), 3u);  // the outdated entry stayed until now
  EXPECT_EQ(registry.clear_all_sessions(), 0u);
  // An engine handed out earlier keeps working after its eviction.
  EXPECT_TRUE(first->infer_entities("王建国", {}).ok());
}

}  // namespace
}  // namespace tr::redactor
