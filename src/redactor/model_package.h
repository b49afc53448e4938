// Installed named-entity model packages: finding their files, the cache key
// over those files, loading a package into an engine, and the engine that
// runs a package on ONNX Runtime.
//
// A package folder holds an ONNX model file, "tokenizer.json" and
// "config.json" (its id2label map), directly or in sub-folders one level
// down. Every failure is a display text of one of these kinds:
//   "模型包文件缺失：目录 {} 中缺少 {}"           a file or the folder is missing
//   "解析模型包文件 config.json 失败：{}"         the configuration
//   "加载模型包文件 tokenizer.json 失败：{}"      the tokenizer
//   "初始化 ONNX 计算后端会话失败：{}"            the session, or the cache key
//   "ONNX 模型推理失败：{}"                      inference
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "model/model_records.h"
#include "redactor/model_session.h"
#include "redactor/ner_decode.h"
#include "redactor/onnx_session.h"
#include "redactor/tokenizer.h"

namespace tr::redactor {

struct PackageFiles {
  std::filesystem::path model;
  std::filesystem::path tokenizer;
  std::filesystem::path config;
};

// The three files of a package: "model.onnx", else "model_quantized.onnx",
// else the first "*.onnx" by path (any letter case); each from the package
// folder or, failing that, its sub-folders not starting with "." in path order.
Result<PackageFiles> locate_package_files(const std::filesystem::path& package_dir);

// The first of `dirs` / `name` that is a regular file of more than 0 bytes.
std::optional<std::filesystem::path> find_file_in_dirs(const std::vector<std::filesystem::path>& dirs,
                                                       std::string_view name);

// The label map of a "config.json" text: label id -> label name.
Result<std::unordered_map<uint64_t, std::string>> read_label_map(std::string_view config_json);

// 64 lower-case hexadecimal characters over the package files' paths, sizes,
// modification times and (at most 8 KiB of) contents, and ".installed.json"
// when it can be read: it changes when a package is replaced or re-installed.
Result<std::string> installed_model_cache_key(const std::filesystem::path& package_dir);

// Builds a CPU session for a model file; replaced in tests.
using CpuSessionFactory =
    std::function<Result<std::unique_ptr<SessionRunner>>(const std::filesystem::path& model_file)>;

// A package loaded on ONNX Runtime. Tokenisation runs without a lock; each
// window's run and decoding hold the engine's lock, so runs on one engine
// are serialised and callers on several threads are safe. When a run fails
// on an accelerated provider the engine rebuilds a CPU session once, keeps
// it for good, and retries the window. A run that passes the run time limit
// (onnx_session.h) is ended; the engine then refuses every later call with
// that run's error, with no CPU retry: the model would loop there as well.
class OnnxNerEngine final : public NerEngine {
 public:
  OnnxNerEngine(Tokenizer tokenizer, std::filesystem::path model_file,
                const std::unordered_map<uint64_t, std::string>& label_map, ProviderSession session,
                InferenceParams params, CpuSessionFactory rebuild_cpu = build_cpu_session);

  Result<std::vector<RedactSpan>> infer_entities(std::string_view text, const TextSet& whitelist) override;
  NerBackendInfo backend_info() const override;
  bool run_time_limit_reached() const override;

 private:
  Result<std::vector<RedactSpan>> infer_windows(std::string_view text, const TextSet& whitelist);

  const Tokenizer tokenizer_;
  const std::filesystem::path model_file_;
  const LabelReadings readings_;
  const InferenceParams params_;
  const CpuSessionFactory rebuild_cpu_;

  mutable std::mutex mu_;
  std::unique_ptr<SessionRunner> runner_;  // guarded by mu_
  NerBackendInfo backend_;                 // guarded by mu_
  std::optional<std::string> stopped_;     // guarded by mu_: the error of a run ended by the limit
};

// The reason a model whose abandoned run still runs gets no new session.
inline constexpr std::string_view kEarlierRunStillRunning = "该模型上一次超时的推理仍在后台运行，结束前不开始新的推理会话";

// Loads a package: files, label map, tokenizer, then a session on the
// provider the plan asks for (falling back to the CPU with a reason). While a
// run of a session of the same model file is left running (onnx_session.h),
// no session is made: the engine answers every call with
// kEarlierRunStillRunning and counts as stopped (run_time_limit_reached).
Result<std::shared_ptr<NerEngine>> load_model_package(const std::filesystem::path& package_dir,
                                                      const ProviderPlan& plan, const InferenceParams& params);

// The registry's loader of this build.
class OnnxModelLoader final : public ModelLoader {
 public:
  Result<std::shared_ptr<NerEngine>> load(const std::string& model_id, const std::filesystem::path& package_dir,
                                          const ProviderPlan& plan, const InferenceParams& params) override;
};

}  // namespace tr::redactor
