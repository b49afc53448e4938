/*
 * Turns an installed model folder into an engine that finds entities in text. Loading picks a
 * model, a tokenizer and a config file from the folder, reads the label map, loads the tokenizer
 * and only then builds an inference session, so a broken config or tokenizer is reported before
 * any session exists. The engine splits text into windows, encodes and runs them one by one, and
 * collects the decoded spans in one list that is merged at the end. One mutex guards the runner,
 * the backend details and the stop reason, since a failed or timed-out run changes them for later
 * calls. The cache key is computed apart from this, as a digest over the same three files plus the
 * installation record.
 */
#include "redactor/model_package.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <new>
#include <stdexcept>
#include <sstream>
#include <system_error>

#include "base/os_error.h"

namespace tr::redactor {

namespace fs = std::filesystem;

namespace {

// A config.json holds a label map of some dozen entries and a few settings.
constexpr uintmax_t kMaxConfigFileBytes = uintmax_t{4} << 20;

std::string missing_file(const fs::path& dir, std::string_view what) {
  return "模型包文件缺失：目录 " + dir.string() + " 中缺少 " + std::string(what);
}
std::string config_error(std::string_view inner) { return "解析模型包文件 config.json 失败：" + std::string(inner); }
std::string tokenizer_error(std::string_view inner) {
  return "加载模型包文件 tokenizer.json 失败：" + std::string(inner);
}

bool starts_with_dot(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

// Follows links, so a link to a regular file counts. A zero-byte file is treated as absent, which
// lets a search go on to the next folder instead of settling on an empty file.
bool is_nonempty_regular(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const uintmax_t size = fs::file_size(p, ec);
  return !ec && size > 0;
}

// The package folder, then its sub-folders not starting with "." in path order.
std::vector<fs::path> search_dirs(const fs::path& dir) {
  std::vector<fs::path> subs;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // Listing uses the non-throwing calls: an error ends the loop and keeps what was gathered, so an
  // unreadable folder still yields at least the package folder itself. Only direct sub-folders are
  // listed, nothing deeper.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!starts_with_dot(it->path()) && it->is_directory(type_ec) && !type_ec) subs.push_back(it->path());
  }
  // Directory listing order is unspecified; sorting makes the choice of files repeatable. The
  // package folder is put in front afterwards, so its own files win over equally named ones in
  // sub-folders.
  std::sort(subs.begin(), subs.end());
  subs.insert(subs.begin(), dir);
  return subs;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// An empty file gives an empty string, not an error.
Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(os_error_text(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Error(os_error_text(errno));
  return buf.str();
}

// Owns the digest context and frees it on destruction, so it is handed on by pointer and must not
// be copied: two copies would free the same context. hex() finalises the digest, so it is called
// once, after the last update.
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  void update(const void* data, size_t n) { EVP_DigestUpdate(ctx, data, n); }
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out += kHex[md[i] >> 4];
      out += kHex[md[i] & 15];
    }
    return out;
  }
};

// Appends one file's path, size, modification time and contents (whole up to
// 64 KiB, else the first and last 4 KiB). Error: the session kind's inner text.
Status model_file_fingerprint(Sha256* sha, const fs::path& path) {
  // The path itself is hashed, so the same files in another folder give a different digest.
  const std::string shown = path.string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Error("读取模型包文件元信息失败（" + shown + "）：" + os_error_text(errno));
  }
  sha->update(shown);
  sha->update("|");
  unsigned char le[16] = {};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Writes the size as 8 bytes, lowest first, so the digest does not depend on the machine's byte
  // order: 300 (0x012C) becomes 2C 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(size >> (8 * i));
  sha->update(le, 8);
  // 128 bits hold seconds times 1000000000 without overflow. A modification time before 1970 is
  // hashed as zero.
  unsigned __int128 ns = 0;
  if (st.st_mtim.tv_sec >= 0) {
    ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
  }
  for (int i = 0; i < 16; ++i) le[i] = static_cast<unsigned char>(ns >> (8 * i));
  sha->update(le, 16);

  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("打开模型包文件失败（" + shown + "）：" + os_error_text(errno));
  // A file of exactly 65536 bytes is read whole. One of 100000 bytes gives bytes 0 to 4095 and,
  // after a seek to 95904, the last 4096; a change in between shows only through the size or the
  // modification time.
  constexpr uint64_t kWhole = 65536, kPart = 4096;
  auto read_into = [&](size_t n) -> Status {
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    // The size comes from the earlier stat, so a short read means the file shrank or failed
    // meanwhile. That is an error, as a digest over partial contents would be misleading.
    if (static_cast<size_t>(in.gcount()) != n) {
      return Error("读取模型包文件失败（" + shown + "）：" + os_error_text(in.bad() ? errno : EIO));
    }
    sha->update(buf);
    return Status::Ok();
  };
  if (size <= kWhole) {
    TR_RETURN_IF_ERROR(read_into(static_cast<size_t>(size)));
  } else {
    TR_RETURN_IF_ERROR(read_into(kPart));
    in.seekg(static_cast<std::streamoff>(size - kPart));
    if (!in) return Error("定位模型包文件失败（" + shown + "）：" + os_error_text(EIO));
    TR_RETURN_IF_ERROR(read_into(kPart));
  }
  sha->update(";");
  return Status::Ok();
}

}  // namespace

// The order of `dirs` is the priority: the first folder with a non-empty file of that name wins.
std::optional<fs::path> find_file_in_dirs(const std::vector<fs::path>& dirs, std::string_view name) {
  for (const fs::path& d : dirs) {
    fs::path p = d / std::string(name);
    if (is_nonempty_regular(p)) return p;
  }
  return std::nullopt;
}

Result<PackageFiles> locate_package_files(const fs::path& package_dir) {
  std::error_code ec;
  if (!fs::is_directory(package_dir, ec)) return Error(missing_file(package_dir, "模型包目录"));
  const std::vector<fs::path> dirs = search_dirs(package_dir);
  PackageFiles files;
  // The name outranks the folder: "model.onnx" in a sub-folder is taken before
  // "model_quantized.onnx" in the package folder itself. Other ".onnx" files are considered only
  // when neither name is found.
  if (auto m = find_file_in_dirs(dirs, "model.onnx")) {
    files.model = *m;
  } else if (auto q = find_file_in_dirs(dirs, "model_quantized.onnx")) {
    files.model = *q;
  } else {
    std::vector<fs::path> candidates;
    for (const fs::path& d : dirs) {
      std::error_code it_ec;
      fs::directory_iterator it(d, it_ec), end;
      for (; !it_ec && it != end; it.increment(it_ec)) {
        const fs::path& p = it->path();
        std::string ext = p.extension().string();
        if (starts_with_dot(p) || !iequals_ascii(ext, ".onnx") || !is_nonempty_regular(p)) continue;
        candidates.push_back(p);
      }
    }
    if (candidates.empty()) return Error(missing_file(package_dir, "*.onnx"));
    // Takes the smallest path over all folders, so the result does not depend on listing order.
    // Paths compare part by part, so here the package folder has no precedence: "pkg/a/x.onnx"
    // beats "pkg/z.onnx".
    files.model = *std::min_element(candidates.begin(), candidates.end());
  }
  // The tokenizer and the config are each searched for on their own, so they may come from a
  // different folder than the model.
  auto tok = find_file_in_dirs(dirs, "tokenizer.json");
  if (!tok) return Error(missing_file(package_dir, "tokenizer.json"));
  files.tokenizer = *tok;
  auto cfg = find_file_in_dirs(dirs, "config.json");
  if (!cfg) return Error(missing_file(package_dir, "config.json"));
  files.config = *cfg;
  return files;
}

Result<std::unordered_map<uint64_t, std::string>> read_label_map(std::string_view config_json) {
  Result<model::HfTokenClassificationConfig> cfg = model::parse_hf_config_json(config_json);
  if (!cfg.ok()) return Error(config_error("JSON 格式无效：" + cfg.error()));
  if (!cfg->id2label) return Error(config_error("缺少 id2label 标签映射字段"));
  if (cfg->id2label->empty()) return Error(config_error("id2label 标签映射为空"));
  std::unordered_map<uint64_t, std::string> labels;
  for (const auto& [key, label] : *cfg->id2label) {
    std::string_view digits = key;
    // One leading plus sign is accepted, so "+7" reads as 7, while "+", "++7" and "-1" are refused
    // as invalid digits.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    const char* reason = nullptr;
    uint64_t id = 0;
    if (key.empty()) {
      reason = "cannot parse integer from empty string";
    } else if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      reason = "invalid digit found in string";
    } else if (std::from_chars(digits.data(), digits.data() + digits.size(), id).ec != std::errc()) {
      reason = "number too large to fit in target type";
    }
    if (reason != nullptr) {
      return Error(config_error("id2label 键 \"" + key + "\" 不是合法整数：" + reason));
    }
    // Different keys can mean the same id, such as "7" and "07"; the one visited later replaces
    // the earlier label.
    labels[id] = label;
  }
  return labels;
}

Result<std::string> installed_model_cache_key(const fs::path& package_dir) {
  Result<PackageFiles> files = locate_package_files(package_dir);
  if (!files.ok()) return Error(files.error());
  Sha256 sha;
  // The order of the three files is part of the key; changing it would change every key.
  for (const fs::path* p : {&files->model, &files->tokenizer, &files->config}) {
    Status st = model_file_fingerprint(&sha, *p);
    if (!st.ok()) return Error(session_error_text(st.error()));
  }
  const fs::path meta = package_dir / ".installed.json";
  std::error_code ec;
  // The installation record is optional: when it is absent or cannot be read, the key is built
  // from the three files alone and no error is returned.
  if (fs::is_regular_file(meta, ec)) {
    Result<std::string> bytes = read_whole(meta);
    if (bytes.ok()) {
      sha.update("meta:");
      sha.update(*bytes);
    }
  }
  return sha.hex();
}

// Labels are interpreted once here and kept by id, so windows reuse the readings and the caller's
// label map need not outlive the constructor. The session is taken apart: its runner and its
// provider details become separate members, both replaced on a later move to the CPU.
OnnxNerEngine::OnnxNerEngine(Tokenizer tokenizer, fs::path model_file,
                             const std::unordered_map<uint64_t, std::string>& label_map, ProviderSession session,
                             InferenceParams params, CpuSessionFactory rebuild_cpu)
    : tokenizer_(std::move(tokenizer)),
      model_file_(std::move(model_file)),
      readings_([&] {
        LabelReadings r;
        for (const auto& [id, label] : label_map) r.emplace(id, read_label(label));
        return r;
      }()),
      params_(params),
      rebuild_cpu_(std::move(rebuild_cpu)),
      runner_(std::move(session.runner)),
      backend_{session.active, session.fell_back_to_cpu, std::move(session.fallback_reason)} {}

// Returns a copy made under the lock, because an inference on another thread may be rewriting
// these fields.
NerBackendInfo OnnxNerEngine::backend_info() const {
  std::lock_guard<std::mutex> lock(mu_);
  return backend_;
}

bool OnnxNerEngine::run_time_limit_reached() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopped_.has_value();
}

// Running out of memory, or a container asked for more than its maximum size, becomes an ordinary
// inference error. Spans already found in earlier windows are dropped.
Result<std::vector<RedactSpan>> OnnxNerEngine::infer_entities(std::string_view text, const TextSet& whitelist) {
  try {
    return infer_windows(text, whitelist);
  } catch (const std::bad_alloc&) {
    return Error(inference_error_text("内存不足"));
  } catch (const std::length_error&) {
    return Error(inference_error_text("内存不足"));
  }
}

Result<std::vector<RedactSpan>> OnnxNerEngine::infer_windows(std::string_view text, const TextSet& whitelist) {
  std::vector<EntitySpan> found;
  // Empty text succeeds with no spans, even on an engine that has been stopped.
  if (text.empty()) return std::vector<RedactSpan>();
  {
    // Refuses early, before any splitting or tokenizing is done for an engine that can no longer
    // run.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return Error(*stopped_);
  }
  // At least one token is kept, so a limit of 0 cannot cut a window down to empty inputs.
  const size_t max_tokens = std::max<size_t>(params_.max_tokens, 1);
  TokenInputs inputs;
  for (const TextWindow& window : split_windows(text, params_)) {
    Result<Encoding> enc = tokenizer_.encode(window.text);
    if (!enc.ok()) return Error(inference_error_text("分词失败：" + enc.error()));
    if (enc->size() == 0) continue;
    // Tokens past the limit are not run: with a limit of 512, an encoding of 600 loses its last
    // 88. All three input arrays are cut to the same length so that they stay parallel.
    const size_t len = std::min(enc->size(), max_tokens);
    inputs.ids.assign(enc->ids.begin(), enc->ids.begin() + static_cast<ptrdiff_t>(len));
    inputs.attention_mask.assign(enc->attention_mask.begin(), enc->attention_mask.begin() + static_cast<ptrdiff_t>(len));
    inputs.type_ids.assign(enc->type_ids.begin(), enc->type_ids.begin() + static_cast<ptrdiff_t>(len));

    // Taken per window, after tokenizing, and held through the run and the decoding. Runs on one
    // engine therefore never overlap, but windows of concurrent calls may alternate. The stop
    // reason is checked again because another thread may have set it since the first check.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return Error(*stopped_);
    bool run_failed = false;
    Result<Logits> logits = runner_->run(inputs, &run_failed);
    if (!logits.ok()) {
      const std::string failure = inference_error_text(logits.error());
      // Must come before the CPU fallback: a timed-out run stops the engine for good instead of
      // being retried. The stored text is what later calls with non-empty text return.
      if (runner_->last_run_timed_out()) {
        stopped_ = failure;
        return Error(failure);
      }
      // The fallback applies only when the run itself failed and the provider is not already the
      // CPU; other errors leave the runner as it is.
      if (!run_failed || backend_.active_provider == model::ProviderKind::kCpu) return Error(failure);
      // The accelerated provider failed at run time: move to the CPU for good.
      Result<std::unique_ptr<SessionRunner>> cpu = rebuild_cpu_(model_file_);
      // If the CPU session cannot be built, the runner and backend details stay unchanged, so the
      // next call tries the accelerated provider again.
      if (!cpu.ok()) return Error(cpu.error());
      runner_ = std::move(*cpu);
      // Built before the active provider is overwritten below, since the message names the
      // provider that failed.
      backend_.fallback_reason = std::string(provider_text_name(backend_.active_provider)) +
                                 " 计算后端执行推理失败，已自动回退 CPU：" + failure;
      backend_.fell_back_to_cpu = true;
      backend_.active_provider = model::ProviderKind::kCpu;
      // Repeats the same window on the new runner; spans from earlier windows are kept.
      logits = runner_->run(inputs, &run_failed);
      if (!logits.ok()) return Error(inference_error_text(logits.error()));
    }
    // The encoding passed here is the uncut one, which can hold more tokens than were run.
    decode_window(text, window, *enc, logits->values, logits->seq, logits->labels, readings_,
                  params_.min_token_probability, whitelist, &found);
  }
  return merge_entity_spans(std::move(found));
}

namespace {

// The engine of a model whose abandoned run still runs: it runs nothing,
// every call failing with the reason, as the engine whose run was abandoned
// does. The model's runs left running stay at one.
class RunStillRunningEngine final : public NerEngine {
 public:
  Result<std::vector<RedactSpan>> infer_entities(std::string_view, const TextSet&) override {
    return Error(inference_error_text(kEarlierRunStillRunning));
  }
  NerBackendInfo backend_info() const override { return {}; }
  // True although this object ran nothing, so callers see the same state as on an engine whose own
  // run timed out.
  bool run_time_limit_reached() const override { return true; }
};

Result<std::shared_ptr<NerEngine>> load_package(const fs::path& package_dir, const ProviderPlan& plan,
                                                const InferenceParams& params) {
  Result<PackageFiles> files = locate_package_files(package_dir);
  if (!files.ok()) return Error(files.error());
  std::error_code ec;
  // Checked before reading so that an oversized file is never loaded into memory; exactly 4194304
  // bytes still passes. If the size cannot be read, the check is skipped and the read below
  // reports any problem.
  if (const uintmax_t size = fs::file_size(files->config, ec); !ec && size > kMaxConfigFileBytes) {
    return Error(config_error("文件大小 " + std::to_string(size) + " 字节超出上限 " +
                              std::to_string(kMaxConfigFileBytes) + " 字节"));
  }
  Result<std::string> config = read_whole(files->config);
  if (!config.ok()) return Error(config_error("无法读取文件：" + config.error()));
  Result<std::unordered_map<uint64_t, std::string>> labels = read_label_map(*config);
  if (!labels.ok()) return Error(labels.error());
  Result<Tokenizer> tokenizer = Tokenizer::from_file(files->tokenizer);
  if (!tokenizer.ok()) return Error(tokenizer_error(tokenizer.error()));
  // Comes after the config and tokenizer checks, so a broken package still reports its own error,
  // and before the session is built, so no second session starts beside the abandoned run. The
  // load counts as successful; the failure appears on inference.
  if (abandoned_runs_running(files->model) > 0) return std::shared_ptr<NerEngine>(std::make_shared<RunStillRunningEngine>());
  Result<ProviderSession> session = build_provider_session(files->model, plan);
  if (!session.ok()) return Error(session.error());
  return std::shared_ptr<NerEngine>(std::make_shared<OnnxNerEngine>(std::move(*tokenizer), files->model, *labels,
                                                                    std::move(*session), params));
}

}  // namespace

Result<std::shared_ptr<NerEngine>> load_model_package(const fs::path& package_dir, const ProviderPlan& plan,
                                                      const InferenceParams& params) {
  // Whatever a package holds, its load fails alone: running out of memory
  // on one is that model's load error, never the batch's.
  try {
    // Errors returned by load_package pass through unchanged; only the two memory-related
    // exceptions are converted, and others reach the caller.
    return load_package(package_dir, plan, params);
  } catch (const std::bad_alloc&) {
    return Error(session_error_text("加载模型包文件失败：内存不足"));
  } catch (const std::length_error&) {
    return Error(session_error_text("加载模型包文件失败：内存不足"));
  }
}

// The first argument is ignored; the folder alone decides what is loaded.
Result<std::shared_ptr<NerEngine>> OnnxModelLoader::load(const std::string&, const fs::path& package_dir,
                                                         const ProviderPlan& plan, const InferenceParams& params) {
  return load_model_package(package_dir, plan, params);
}

}  // namespace tr::redactor
