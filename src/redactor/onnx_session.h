// ONNX Runtime sessions of the named-entity models, behind a small runner
// interface so that the engine's provider fall-back can be tested with a
// runner that fails.
//
// All sessions share one ONNX Runtime environment, created on first use under
// a once-only guard; a failed creation is remembered and never retried. The
// C API is requested at the version of our header; a runtime that does not
// offer it is a load error, never a crash.
//
// Error texts returned by build_cpu_session and build_provider_session are
// display texts of the session kind ("初始化 ONNX 计算后端会话失败：..."); those of
// SessionRunner::run are the inner texts of the inference kind, without its
// "ONNX 模型推理失败：" prefix (the engine adds it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/model_records.h"
#include "redactor/model_session.h"

namespace tr::redactor {

// The three token inputs of one window, all of the same length L.
struct TokenInputs {
  std::vector<int64_t> ids;
  std::vector<int64_t> attention_mask;
  std::vector<int64_t> type_ids;
};

// Batch row 0 of a logits output: seq rows of `labels` values each.
struct Logits {
  std::vector<float> values;
  size_t seq = 0;
  size_t labels = 0;
};

// One session. Not thread-safe: the engine serialises runs under its lock.
class SessionRunner {
 public:
  virtual ~SessionRunner() = default;
  // The session's input names, in the session's order.
  virtual const std::vector<std::string>& input_names() const = 0;
  // Builds the input tensors of the session's inputs and runs it. On failure
  // `*run_failed` tells whether the session run or its output failed (true),
  // which a session on another provider might not, or the inputs could not be
  // built (false).
  virtual Result<Logits> run(const TokenInputs& inputs, bool* run_failed) = 0;
  // True when the last run failed because it passed inference_run_limit()
  // (also when it was abandoned, and for every run after that).
  virtual bool last_run_timed_out() const { return false; }
};

// The longest one session run (one window) may take before it is ended: a
// window of at most 512 tokens takes well under a second on a BERT-base
// model, so only a model that loops or hangs reaches it.
inline constexpr std::chrono::seconds kInferenceRunLimit{30};
// The limit runs that start now are held to (kInferenceRunLimit unless set).
std::chrono::milliseconds inference_run_limit();
void set_inference_run_limit(std::chrono::milliseconds limit);

// The runtime ends a run only between two of its steps, and one step may go
// on for minutes. A run that has not ended this long after it was told to is
// abandoned: the caller gets the limit's error at once, the session takes no
// further run, and the run finishes on its own thread, holding the session
// (and everything the run reads) until then.
inline constexpr std::chrono::seconds kInferenceAbandonGrace{5};
// The grace runs that start now are given (kInferenceAbandonGrace unless set).
std::chrono::milliseconds inference_abandon_grace();
void set_inference_abandon_grace(std::chrono::milliseconds grace);
// Abandoned runs that have not finished yet: in all, and those of sessions
// made from `model_file`. A model has at most one: no new session of it is
// made while its run is still running (load_model_package).
size_t abandoned_runs_running();
size_t abandoned_runs_running(const std::filesystem::path& model_file);

// Sets ONNX Runtime's environment switch that keeps its event collection
// (which would send queries and write a device id, an event database and a
// debug log into the home and temporary folders) from ever starting. Call at
// the very start of main, before any thread runs: it changes the process
// environment. The environment's creation calls it too when the switch is
// not set yet.
void switch_onnx_runtime_telemetry_off();

// The ONNX Runtime environment of the process, or the text of its creation error.
Result<bool> ort_environment_ready();

// A CPU session for `model_file`.
Result<std::unique_ptr<SessionRunner>> build_cpu_session(const std::filesystem::path& model_file);

// The session a provider plan asks for, with the provider it ended up on.
struct ProviderSession {
  std::unique_ptr<SessionRunner> runner;
  model::ProviderKind active = model::ProviderKind::kCpu;
  bool fell_back_to_cpu = false;
  std::optional<std::string> fallback_reason;
};
Result<ProviderSession> build_provider_session(const std::filesystem::path& model_file, const ProviderPlan& plan);

// The name of a provider in fall-back texts: "Coreml", "Metal", "Directml", "Cuda", "Cpu".
std::string_view provider_text_name(model::ProviderKind kind);

// Display texts of the session and inference kinds.
std::string session_error_text(std::string_view inner);
std::string inference_error_text(std::string_view inner);

}  // namespace tr::redactor
