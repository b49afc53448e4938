#include "redactor/onnx_session.h"

#include <onnxruntime_c_api.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/display_units.h"

namespace tr::redactor {

namespace {

// The environment and the API table, made once per process.
struct OrtRuntime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string error;  // set when creation failed
};

void log_to_stderr(void*, OrtLoggingLevel severity, const char* category, const char*, const char*,
                   const char* message) {
  // Only the runtime's own warnings and errors; they never hold document text.
  std::fprintf(stderr, "onnxruntime[%d] %s: %s\n", static_cast<int>(severity), category, message);
}

constexpr char kTelemetrySwitch[] = "ORT_DISABLE_TELEMETRY";

bool telemetry_switched_off() {
  const char* v = std::getenv(kTelemetrySwitch);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

const OrtRuntime& runtime() {
  static OrtRuntime* rt = [] {
    auto* r = new OrtRuntime();
    // Normally done at start-up already; the environment must never exist
    // with its event collection on.
    if (!telemetry_switched_off()) switch_onnx_runtime_telemetry_off();
    const OrtApiBase* base = OrtGetApiBase();
    r->api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (r->api == nullptr) {
      r->error = "ONNX Runtime " + std::string(base != nullptr ? base->GetVersionString() : "?") +
                 " 不提供 C API 版本 " + std::to_string(ORT_API_VERSION);
      return r;
    }
    OrtStatus* st = r->api->CreateEnvWithCustomLogger(log_to_stderr, nullptr, ORT_LOGGING_LEVEL_ERROR,
                                                      "tarnel-redaction", &r->env);
    if (st != nullptr) {
      r->error = r->api->GetErrorMessage(st);
      r->api->ReleaseStatus(st);
      r->env = nullptr;
      return r;
    }
    // The environment switch keeps the collector from starting at all; this
    // call only keeps the events of the environment itself off as well.
    st = r->api->DisableTelemetryEvents(r->env);
    if (st != nullptr) r->api->ReleaseStatus(st);
    return r;
  }();
  return *rt;
}

const OrtApi& api() { return *runtime().api; }

// The message of a failed status, which is released.
std::string take_message(OrtStatus* st) {
  std::string msg = api().GetErrorMessage(st);
  api().ReleaseStatus(st);
  return msg;
}

std::atomic<int64_t> g_run_limit_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kInferenceRunLimit).count()};
std::atomic<int64_t> g_abandon_grace_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kInferenceAbandonGrace).count()};

// Ends session runs that pass their deadline, from its own thread, through
// their run options. One thread for the process, started on first use.
class RunWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  static RunWatchdog& shared() {
    static RunWatchdog* w = new RunWatchdog();  // never destroyed: its thread runs for the process
    return *w;
  }

  // Watches the run of `options` until release(); returns the ticket.
  uint64_t watch(OrtRunOptions* options, Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) {
      std::thread([this] { loop(); }).detach();
      started_ = true;
    }
    const uint64_t ticket = next_++;
    watches_.push_back(Watch{ticket, options, deadline, false});
    cv_.notify_one();
    return ticket;
  }

  // Stops watching; true when the run was told to end. After this the
  // watchdog no longer touches the options.
  bool release(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < watches_.size(); ++i) {
      if (watches_[i].ticket != ticket) continue;
      const bool fired = watches_[i].fired;
      watches_.erase(watches_.begin() + static_cast<ptrdiff_t>(i));
      return fired;
    }
    return false;
  }

 private:
  struct Watch {
    uint64_t ticket;
    OrtRunOptions* options;
    Clock::time_point deadline;
    bool fired;
  };

  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      std::optional<Clock::time_point> next;
      for (const Watch& w : watches_) {
        if (!w.fired && (!next || w.deadline < *next)) next = w.deadline;
      }
      if (!next) {
        cv_.wait(lock);
        continue;
      }
      cv_.wait_until(lock, *next);
      const Clock::time_point now = Clock::now();
      for (Watch& w : watches_) {
        if (w.fired || w.deadline > now) continue;
        if (OrtStatus* st = api().RunOptionsSetTerminate(w.options)) api().ReleaseStatus(st);
        w.fired = true;
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Watch> watches_;
  uint64_t next_ = 1;
  bool started_ = false;
};

struct OrtDeleter {
  void operator()(OrtRunOptions* p) const { api().ReleaseRunOptions(p); }
  void operator()(OrtSession* p) const { api().ReleaseSession(p); }
  void operator()(OrtSessionOptions* p) const { api().ReleaseSessionOptions(p); }
  void operator()(OrtMemoryInfo* p) const { api().ReleaseMemoryInfo(p); }
  void operator()(OrtValue* p) const { api().ReleaseValue(p); }
  void operator()(OrtTensorTypeAndShapeInfo* p) const { api().ReleaseTensorTypeAndShapeInfo(p); }
};
template <class T>
using OrtPtr = std::unique_ptr<T, OrtDeleter>;

// Runs left running past their limit and grace, not yet finished: in all,
// and by the model file their session was made from.
std::atomic<size_t> g_abandoned_running{0};
std::mutex g_abandoned_mu;
std::map<std::string, size_t>& abandoned_by_model_file() {
  static auto* map = new std::map<std::string, size_t>();
  return *map;
}

void count_abandoned(const std::string& model_file, bool started) {
  std::lock_guard<std::mutex> lock(g_abandoned_mu);
  std::map<std::string, size_t>& map = abandoned_by_model_file();
  if (started) {
    ++map[model_file];
    g_abandoned_running.fetch_add(1);
    return;
  }
  auto it = map.find(model_file);
  if (it != map.end() && --it->second == 0) map.erase(it);
  g_abandoned_running.fetch_sub(1);
}

// Everything one session run reads and writes, shared by the caller and the
// run's thread, so that a run the caller stopped waiting for still finds its
// session, inputs, options and outputs until it ends.
struct RunJob {
  std::shared_ptr<OrtSession> session;
  OrtPtr<OrtRunOptions> options;
  std::vector<std::vector<int64_t>> buffers;  // the tensors' memory
  std::vector<OrtPtr<OrtValue>> values;
  std::vector<const OrtValue*> raw_values;
  std::vector<std::string> input_names;  // copies: the runner may end first
  std::vector<std::string> output_names;
  std::vector<OrtValue*> outs;
  OrtStatus* status = nullptr;
  std::string model_file;  // the session's, for the count of runs left running

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;       // guarded by mu
  bool abandoned = false;  // guarded by mu

  ~RunJob() {
    for (OrtValue* v : outs) {
      if (v != nullptr) api().ReleaseValue(v);
    }
    if (status != nullptr) api().ReleaseStatus(status);
  }

  // True when the run ended by `deadline`; otherwise the job is marked
  // abandoned and its thread cleans up after itself.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_until(lock, deadline, [this] { return done; })) return true;
    abandoned = true;
    count_abandoned(model_file, true);
    return false;
  }
};

// The body of a run's thread. A run its caller left behind releases what it
// holds (the session too, when it was dropped meanwhile) before it counts
// itself finished.
void run_job(std::shared_ptr<RunJob> job) {
  std::vector<const char*> in_names;
  for (const std::string& n : job->input_names) in_names.push_back(n.c_str());
  std::vector<const char*> out_names;
  for (const std::string& n : job->output_names) out_names.push_back(n.c_str());
  OrtStatus* st = api().Run(job->session.get(), job->options.get(), in_names.data(), job->raw_values.data(),
                            job->raw_values.size(), out_names.data(), out_names.size(), job->outs.data());
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> lock(job->mu);
    job->status = st;
    job->done = true;
    abandoned = job->abandoned;
    job->cv.notify_all();
  }
  if (!abandoned) return;
  const std::string model_file = std::move(job->model_file);
  job.reset();
  count_abandoned(model_file, false);
}

constexpr std::string_view kEnvFailed = "初始化 ONNX Runtime 环境失败：";

Result<std::vector<std::string>> session_names(OrtSession* session, bool inputs) {
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* st = api().GetAllocatorWithDefaultOptions(&alloc)) return Error(take_message(st));
  size_t n = 0;
  OrtStatus* st = inputs ? api().SessionGetInputCount(session, &n) : api().SessionGetOutputCount(session, &n);
  if (st != nullptr) return Error(take_message(st));
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    char* name = nullptr;
    st = inputs ? api().SessionGetInputName(session, i, alloc, &name)
                : api().SessionGetOutputName(session, i, alloc, &name);
    if (st != nullptr) return Error(take_message(st));
    names.emplace_back(name);
    if (OrtStatus* freed = api().AllocatorFree(alloc, name)) api().ReleaseStatus(freed);
  }
  return names;
}

std::string shape_text(const std::vector<int64_t>& dims) {
  std::string out = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(dims[i]);
  }
  return out + "]";
}

class OrtSessionRunner final : public SessionRunner {
 public:
  OrtSessionRunner(std::string model_file, std::shared_ptr<OrtSession> session, OrtPtr<OrtMemoryInfo> memory,
                   std::vector<std::string> inputs, std::vector<std::string> outputs)
      : model_file_(std::move(model_file)),
        session_(std::move(session)),
        memory_(std::move(memory)),
        inputs_(std::move(inputs)),
        outputs_(std::move(outputs)) {}

  const std::vector<std::string>& input_names() const override { return inputs_; }

  bool last_run_timed_out() const override { return timed_out_; }

  Result<Logits> run(const TokenInputs& in, bool* run_failed) override {
    // A session whose run was left running is busy with it: nothing more
    // runs on it.
    if (abandoned_) {
      *run_failed = true;
      timed_out_ = true;
      return Error("上一次推理仍在后台运行，此会话已停用");
    }
    return run_inputs(in, run_failed);
  }

 private:
  Result<Logits> run_inputs(const TokenInputs& in, bool* run_failed) {
    *run_failed = false;
    timed_out_ = false;
    const size_t len = in.ids.size();
    // Tensors over copies of the values: ONNX Runtime takes non-const buffers.
    std::vector<std::vector<int64_t>> buffers;
    std::vector<OrtPtr<OrtValue>> values;
    std::vector<const OrtValue*> raw_values;
    std::vector<std::string> names;
    buffers.reserve(inputs_.size());
    for (const std::string& name : inputs_) {
      const std::vector<int64_t>* src = nullptr;
      if (name == "input_ids") {
        src = &in.ids;
      } else if (name == "attention_mask") {
        src = &in.attention_mask;
      } else if (name == "token_type_ids") {
        src = &in.type_ids;
      } else {
        return Error("不支持的 ONNX 模型输入签名：" + name);
      }
      if (src->size() != len) {
        return Error("构造输入张量失败：" + name + " 长度 " + std::to_string(src->size()) + " 与词元数 " +
                     std::to_string(len) + " 不一致");
      }
      buffers.push_back(*src);
      const int64_t shape[2] = {1, static_cast<int64_t>(len)};
      OrtValue* value = nullptr;
      if (OrtStatus* st = api().CreateTensorWithDataAsOrtValue(
              memory_.get(), buffers.back().data(), buffers.back().size() * sizeof(int64_t), shape, 2,
              ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &value)) {
        return Error("转换 ONNX 张量失败：" + take_message(st));
      }
      values.emplace_back(value);
      raw_values.push_back(value);
      names.push_back(name);
    }

    *run_failed = true;
    OrtRunOptions* options_raw = nullptr;
    if (OrtStatus* s = api().CreateRunOptions(&options_raw)) return Error("前向推理执行失败：" + take_message(s));
    auto job = std::make_shared<RunJob>();
    job->session = session_;
    job->options.reset(options_raw);
    job->buffers = std::move(buffers);
    job->values = std::move(values);
    job->raw_values = std::move(raw_values);
    job->input_names = std::move(names);
    job->output_names = outputs_;
    job->outs.assign(outputs_.size(), nullptr);
    job->model_file = model_file_;
    // The run is bounded: past the limit the watchdog tells it to end, and
    // the runtime stops between two of its steps. A step that runs on
    // regardless (one operator over a huge input) is given a few seconds
    // more, then left to finish on its own thread: the caller goes on.
    const std::chrono::milliseconds limit = inference_run_limit();
    const RunWatchdog::Clock::time_point started = RunWatchdog::Clock::now();
    const uint64_t ticket = RunWatchdog::shared().watch(job->options.get(), started + limit);
    std::thread worker;
    try {
      worker = std::thread(run_job, job);
    } catch (const std::system_error& e) {
      RunWatchdog::shared().release(ticket);
      return Error("前向推理执行失败：无法启动推理线程：" + std::string(e.what()));
    }
    const bool finished = job->wait_until(started + limit + inference_abandon_grace());
    const bool ended = RunWatchdog::shared().release(ticket);
    if (!finished) {
      worker.detach();
      timed_out_ = true;
      abandoned_ = true;
      return Error("单次推理超过 " + duration_text(limit) + "仍未结束，已中止");
    }
    worker.join();
    std::vector<OrtValue*> outs = std::move(job->outs);
    job->outs.clear();
    std::vector<OrtPtr<OrtValue>> owned;
    for (OrtValue* v : outs) owned.emplace_back(v);
    OrtStatus* st = job->status;
    job->status = nullptr;
    if (st != nullptr && ended) {
      api().ReleaseStatus(st);
      timed_out_ = true;
      return Error("单次推理超过 " + duration_text(limit) + "仍未结束，已中止");
    }
    if (st != nullptr) return Error("前向推理执行失败：" + take_message(st));
    if (outs.empty()) return Error("ONNX 模型未返回任何输出张量");
    size_t pick = 0;
    for (size_t i = 0; i < outputs_.size(); ++i) {
      if (outputs_[i] == "logits") {
        pick = i;
        break;
      }
    }
    OrtValue* out = outs[pick];
    if (out == nullptr) return Error("提取 logits 输出失败：输出为空");
    OrtTensorTypeAndShapeInfo* info_raw = nullptr;
    if (OrtStatus* s = api().GetTensorTypeAndShape(out, &info_raw)) {
      return Error("提取 logits 输出失败：" + take_message(s));
    }
    OrtPtr<OrtTensorTypeAndShapeInfo> info(info_raw);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    if (OrtStatus* s = api().GetTensorElementType(info.get(), &type)) {
      return Error("提取 logits 输出失败：" + take_message(s));
    }
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return Error("提取 logits 输出失败：输出张量的元素类型不是 float32（类型 " +
                   std::to_string(static_cast<int>(type)) + "）");
    }
    if (OrtStatus* s = api().GetDimensionsCount(info.get(), &rank)) {
      return Error("提取 logits 输出失败：" + take_message(s));
    }
    std::vector<int64_t> dims(rank);
    if (OrtStatus* s = api().GetDimensions(info.get(), dims.data(), rank)) {
      return Error("提取 logits 输出失败：" + take_message(s));
    }
    if (rank != 3 || dims[0] == 0 || dims[1] < 0 || dims[2] < 0) {
      return Error("期望 3 维 logits 张量 [batch, seq_len, num_labels]，实际形状为 " + shape_text(dims));
    }
    void* data = nullptr;
    if (OrtStatus* s = api().GetTensorMutableData(out, &data)) {
      return Error("提取 logits 输出失败：" + take_message(s));
    }
    Logits logits;
    logits.seq = std::min(len, static_cast<size_t>(dims[1]));
    logits.labels = static_cast<size_t>(dims[2]);
    // Tensors here are dense and row-major: batch row 0 is the first seq_len x labels values.
    const float* f = static_cast<const float*>(data);
    logits.values.assign(f, f + logits.seq * logits.labels);
    return logits;
  }

  std::string model_file_;
  // Shared with runs left running on their own threads.
  std::shared_ptr<OrtSession> session_;
  OrtPtr<OrtMemoryInfo> memory_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  bool timed_out_ = false;
  bool abandoned_ = false;
};

Result<std::unique_ptr<SessionRunner>> make_runner(const std::filesystem::path& model_file, OrtSessionOptions* opts) {
  const OrtRuntime& rt = runtime();
  OrtSession* raw = nullptr;
  if (OrtStatus* st = api().CreateSession(rt.env, model_file.c_str(), opts, &raw)) {
    return Error("加载模型包文件失败：" + take_message(st));
  }
  OrtPtr<OrtSession> session(raw);
  Result<std::vector<std::string>> inputs = session_names(session.get(), true);
  if (!inputs.ok()) return Error("加载模型包文件失败：" + inputs.error());
  Result<std::vector<std::string>> outputs = session_names(session.get(), false);
  if (!outputs.ok()) return Error("加载模型包文件失败：" + outputs.error());
  OrtMemoryInfo* mem = nullptr;
  if (OrtStatus* st = api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &mem)) {
    return Error("加载模型包文件失败：" + take_message(st));
  }
  return std::unique_ptr<SessionRunner>(std::make_unique<OrtSessionRunner>(
      model_file.string(), std::shared_ptr<OrtSession>(session.release(), OrtDeleter()), OrtPtr<OrtMemoryInfo>(mem), std::move(*inputs),
      std::move(*outputs)));
}

// Options that prefer the CPU in automatic device selection. Error: the inner text.
Result<OrtPtr<OrtSessionOptions>> cpu_preferring_options() {
  OrtSessionOptions* raw = nullptr;
  if (OrtStatus* st = api().CreateSessionOptions(&raw)) return Error("创建会话构造器失败：" + take_message(st));
  OrtPtr<OrtSessionOptions> opts(raw);
  if (OrtStatus* st = api().SessionOptionsSetEpSelectionPolicy(opts.get(), OrtExecutionProviderDevicePolicy_PREFER_CPU)) {
    return Error("配置 CPU 自动设备策略失败：" + take_message(st));
  }
  return opts;
}

void disable_arena(OrtSessionOptions* opts) {
  // The CPU provider without its memory arena; a refusal leaves the default.
  if (OrtStatus* st = api().DisableCpuMemArena(opts)) api().ReleaseStatus(st);
}

// DirectML: present only where the runtime exports its provider interface.
// This build carries no DirectML interface definition, so a runtime that
// reports one is still not used. Error: the inner text of the failed step.
Result<std::unique_ptr<SessionRunner>> build_directml_session(const std::filesystem::path& model_file) {
  Result<OrtPtr<OrtSessionOptions>> opts = cpu_preferring_options();
  if (!opts.ok()) return Error(opts.error());
  const void* dml = nullptr;
  if (OrtStatus* st = api().GetExecutionProviderApi("DML", ORT_API_VERSION, &dml)) return Error(take_message(st));
  return Error("DirectML 执行提供程序在此平台不可用");
}

}  // namespace

std::chrono::milliseconds inference_run_limit() {
  return std::chrono::milliseconds(g_run_limit_ms.load(std::memory_order_relaxed));
}

void set_inference_run_limit(std::chrono::milliseconds limit) {
  g_run_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds inference_abandon_grace() {
  return std::chrono::milliseconds(g_abandon_grace_ms.load(std::memory_order_relaxed));
}

void set_inference_abandon_grace(std::chrono::milliseconds grace) {
  g_abandon_grace_ms.store(grace.count(), std::memory_order_relaxed);
}

size_t abandoned_runs_running() { return g_abandoned_running.load(); }

size_t abandoned_runs_running(const std::filesystem::path& model_file) {
  std::lock_guard<std::mutex> lock(g_abandoned_mu);
  auto it = abandoned_by_model_file().find(model_file.string());
  return it == abandoned_by_model_file().end() ? 0 : it->second;
}

void switch_onnx_runtime_telemetry_off() {
  // Overwrites whatever the caller's environment said: nothing of the
  // runtime's event collection may run in this program.
  ::setenv(kTelemetrySwitch, "1", 1);
}

std::string_view provider_text_name(model::ProviderKind kind) {
  switch (kind) {
    case model::ProviderKind::kCoreml: return "Coreml";
    case model::ProviderKind::kMetal: return "Metal";
    case model::ProviderKind::kDirectml: return "Directml";
    case model::ProviderKind::kCuda: return "Cuda";
    case model::ProviderKind::kCpu: return "Cpu";
  }
  return "Cpu";
}

std::string session_error_text(std::string_view inner) {
  return "初始化 ONNX 计算后端会话失败：" + std::string(inner);
}

std::string inference_error_text(std::string_view inner) { return "ONNX 模型推理失败：" + std::string(inner); }

Result<bool> ort_environment_ready() {
  const OrtRuntime& rt = runtime();
  if (!rt.error.empty()) return Error(rt.error);
  return true;
}

Result<std::unique_ptr<SessionRunner>> build_cpu_session(const std::filesystem::path& model_file) {
  Result<bool> env = ort_environment_ready();
  if (!env.ok()) return Error(session_error_text(std::string(kEnvFailed) + env.error()));
  Result<OrtPtr<OrtSessionOptions>> opts = cpu_preferring_options();
  if (!opts.ok()) return Error(session_error_text(opts.error()));
  disable_arena(opts->get());
  Result<std::unique_ptr<SessionRunner>> runner = make_runner(model_file, opts->get());
  if (!runner.ok()) return Error(session_error_text(runner.error()));
  return runner;
}

Result<ProviderSession> build_provider_session(const std::filesystem::path& model_file, const ProviderPlan& plan) {
  ProviderSession out;
  const bool cpu_only = plan.compute_preference == model::ComputePreference::kCpuOnly || plan.onnx_provider_chain.empty();
  const model::ProviderKind first = cpu_only ? model::ProviderKind::kCpu : plan.onnx_provider_chain.front();
  switch (first) {
    case model::ProviderKind::kCpu: break;
    case model::ProviderKind::kCoreml:
      out.fallback_reason = "当前平台不支持 CoreML，已自动回退 CPU";
      break;
    case model::ProviderKind::kMetal:
    case model::ProviderKind::kCuda:
      out.fallback_reason =
          "ONNX 推理暂不支持 " + std::string(provider_text_name(first)) + " 计算后端，已自动回退 CPU";
      break;
    case model::ProviderKind::kDirectml: {
      Result<bool> env = ort_environment_ready();
      if (!env.ok()) return Error(session_error_text(std::string(kEnvFailed) + env.error()));
      Result<std::unique_ptr<SessionRunner>> dml = build_directml_session(model_file);
      if (dml.ok()) {
        out.runner = std::move(*dml);
        out.active = model::ProviderKind::kDirectml;
        return out;
      }
      out.fallback_reason = "DirectML 计算后端初始化失败，已自动回退 CPU：" + dml.error();
      break;
    }
  }
  out.fell_back_to_cpu = out.fallback_reason.has_value();
  Result<std::unique_ptr<SessionRunner>> cpu = build_cpu_session(model_file);
  if (!cpu.ok()) return Error(cpu.error());
  out.runner = std::move(*cpu);
  out.active = model::ProviderKind::kCpu;
  return out;
}

}  // namespace tr::redactor
