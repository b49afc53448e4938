/*
 * Brings a model from its download sources onto the disk, checks it and hands it to the installer,
 * sending progress events on the way. download_model_package registers the download, reads a
 * custom source's manifest if there is one, resolves a plan and takes the package route or the
 * single-file route. Both routes leave the transfer to fetch_file, which tries the sources in
 * order and continues from the bytes already in the ".part" file. Progress between runs lives on
 * disk, as ".part" files and finished package files, while the client set for testing is the one
 * piece of memory shared between calls. A separate sweep removes old leftovers, recognised by the
 * names the two routes give them.
 */
#include "redactor/model_download.h"

#include <fcntl.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "base/display_units.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "platform/http_client.h"
#include "platform/security_state.h"
#include "platform/speed_floor.h"
#include "redactor/download_progress.h"
#include "redactor/work_folder.h"

namespace tr::redactor {

namespace fs = std::filesystem;
using model::DownloadStage;
using Clock = std::chrono::steady_clock;

namespace {

// A manifest larger than this is not read: it lists a handful of models.
constexpr size_t kMaxManifestBytes = size_t{4} << 20;

// Held by both functions that touch g_test_client, since a download may read it on one thread
// while another replaces it.
std::mutex g_client_mu;
// Empty means that build_download_client hands out a default DownloadClient.
std::optional<DownloadClient> g_test_client;

// Compares by subtraction, so the test itself cannot wrap. Sizes come from servers and plans: with
// a plain sum, a huge value plus a few bytes would show up as a tiny total, while here it stays at
// the maximum.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Size of a file, 0 when it is missing or unreadable.
uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  uintmax_t n = fs::file_size(p, ec);
  // On an error file_size returns the largest value of its type, so the error code has to be
  // looked at before the number is used.
  return ec ? 0 : static_cast<uint64_t>(n);
}

// Drops the error, as the callers already have their own outcome to report. A link is removed
// itself, not what it points to.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Accepts digits with white space around them. An empty text, a sign, any other character or a
// value beyond 64 bits gives none instead of a partly read number.
std::optional<uint64_t> parse_decimal(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps. With n = 1844674407370955161 a last digit 5
    // gives exactly the 64-bit maximum and passes; with digit 6 the bound drops to
    // 1844674407370955160 and the text is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool is_visible_ascii(std::string_view s) {
  for (char c : s) {
    // Bytes from 0x80 up are refused whether char is signed (they are negative, below 0x20) or
    // unsigned (they are above 0x7e).
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// The first byte position of a Content-Range value "bytes START-END/TOTAL".
std::optional<uint64_t> content_range_start(std::string_view value) {
  value = trim_white_space(value);
  if (value.substr(0, 6) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_decimal(value.substr(0, dash));
}

// Owns one file descriptor, with -1 for none, so that each way out of a transfer attempt closes
// the file.
class FileCloser {
 public:
  FileCloser() = default;
  ~FileCloser() { close(); }
  // When nothing was held before, no system call is made here, so errno still describes the open
  // whose result is passed in.
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number makes a second close harmless: the destructor also runs after an
    // explicit close, when the system may have given the number to another file.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What one download shares with its transfers.
struct DownloadContext {
  // The references are borrowed: sink, id, token and client must outlive the context and each
  // request made from it.
  platform::EventSink& events;
  const std::string& model_id;
  const CancellationToken& token;
  const DownloadClient& client;
  // May be empty. It is polled from cancelled(), thus also during a transfer, and should return
  // quickly.
  std::function<bool()> stop;

  // Whether the download was cancelled; a stop that fires cancels it, so
  // every later look sees it too.
  bool cancelled() const {
    if (token.is_cancelled()) return true;
    if (!stop || !stop()) return false;
    // The token is const here, so the cancellation goes through a copy. This relies on copies
    // sharing one cancelled state.
    CancellationToken shared = token;
    shared.cancel();
    return true;
  }

  void progress(uint64_t downloaded, std::optional<uint64_t> total, uint64_t speed, DownloadStage stage,
                std::optional<std::string> error = std::nullopt) const {
    emit_download_progress(events, model_id, downloaded, total, speed, stage, std::move(error));
  }
  platform::HttpRequest request(const std::string& url) const {
    platform::HttpRequest r;
    r.url = url;
    r.headers.emplace_back("User-Agent", std::string(kDownloadUserAgent));
    r.connect_timeout = client.connect_timeout;
    // Together with the one-byte floor below this acts as a read timeout: it is meant for a
    // connection that delivers nothing, while slow but steady ones are left to SpeedFloor.
    r.low_speed_time = client.read_timeout;
    r.low_speed_bytes = 1;
    r.https_only = false;
    // Captures the context by address, so the context must stay where it is until the request has
    // ended. fetch_file replaces this check with one that also watches the speed.
    r.abort_requested = [this] { return cancelled(); };
    return r;
  }
};

// One file to fetch with the file protocol.
struct FileJob {
  // Borrowed from the plan and dereferenced without a test, so it must be set before fetch_file is
  // called.
  const std::vector<DownloadSource>* sources = nullptr;
  fs::path part;
  // When none, the client's max_unsized_file_bytes bounds the file instead.
  std::optional<uint64_t> expected_size;
  uint64_t completed = 0;                        // bytes of finished files before this one
  std::optional<uint64_t> package_total;         // the package route's total, if known
  std::optional<uint64_t> total_before_answer;   // total of a cancellation before an answer
};

// What fetch_file reports back. The url, written and file_total fields are filled for kDone; the
// reasons and flags explain kFailed. For kCancelled the event has already been sent, so the caller
// must not send another.
struct FileOutcome {
  enum class Kind { kDone, kCancelled, kFailed };
  Kind kind = Kind::kFailed;
  std::string url;                     // the source that delivered the file
  uint64_t written = 0;                // bytes of the file on disk at the end
  std::optional<uint64_t> file_total;  // the total decided by the last answer
  std::vector<std::string> reasons;    // "{label}: {reason}" per failed source
  bool part_dropped = false;           // a source sent more than the file may hold; its ".part" was deleted
  bool resumable = false;              // a source failed in a way a later request may resume from
  bool part_removed = false;           // no source could resume: the ".part" was deleted
  std::optional<std::string> no_space; // the disk is (nearly) full: the whole text; the ".part" was deleted
};

// The start of a failure text: whether the unfinished file stays for a retry.
std::string sources_failed_text(const FileOutcome& got, const fs::path& part) {
  // The flag alone is not enough: after one source's oversized file was deleted, a later source
  // may have left a new, resumable one. The file then exists and the text must say that it was
  // kept.
  if (got.part_dropped && !fs::exists(part)) return "所有下载源均失败（超出大小的临时文件已删除）：";
  if (got.part_removed) return "所有下载源均失败（临时文件已删除）：";
  if (fs::exists(part)) return "所有下载源均失败（已保留临时文件供重试）：";
  return "所有下载源均失败：";
}

// A refusal that may pass: the server is busy or failed for the moment.
bool status_may_pass(long status) { return status == 408 || status == 429 || status >= 500; }

// "4 KiB/s", or "100 字节/秒" for a speed under 1 KiB/s.
std::string speed_text(uint64_t bytes_per_second) {
  if (bytes_per_second < 1024) return std::to_string(bytes_per_second) + " 字节/秒";
  return byte_size_text(bytes_per_second) + "/s";
}

std::string too_slow_text(const DownloadClient& client) {
  return "下载速度过慢：" + duration_text(client.speed_window) + "内平均速度低于最低速度 " +
         speed_text(client.min_bytes_per_second) + "，已停止下载";
}

// Whether `bytes` more may be written beside `part` and still leave the
// file system its reserve. None when they may; otherwise the error text. A
// file system whose space cannot be read is not held back.
std::optional<std::string> space_shortfall(const DownloadClient& client, const fs::path& part, uint64_t bytes) {
  // Asks about the folder, which exists before the part file does.
  return disk_reserve_shortfall(client.disk_space, part.parent_path(), bytes, DiskWriter::kDownload);
}

// What the answer to one request made of it.
enum class Answer { kNone, kAccepted, kCompleteByRange, kRestart, kRefused };

// Fetches `job.part` from the job's sources in order, resuming from what the
// file already holds. Sends the transfer's progress and its cancellation.
FileOutcome fetch_file(const DownloadContext& ctx, const FileJob& job) {
  // Each source gets one request, and a second one just for a restart from byte zero. A failure
  // with a reason moves on to the next source; success, cancellation and a full disk return at
  // once.
  FileOutcome outcome;
  // In a package without a known total, the finished files are added to this file's size: 300
  // bytes completed and a file of 200 give 500. The package total, when known, wins over both.
  auto reported_total = [&](std::optional<uint64_t> file_total) -> std::optional<uint64_t> {
    if (job.package_total) return job.package_total;
    if (file_total) return saturating_add(*file_total, job.completed);
    return std::nullopt;
  };
  for (const DownloadSource& source : *job.sources) {
    if (ctx.cancelled()) {
      // Counts what an earlier run or source left in the part file, so the last event matches what
      // a retry can start from.
      ctx.progress(saturating_add(job.completed, file_size_or_zero(job.part)), job.total_before_answer, 0,
                   DownloadStage::kCancelled);
      outcome.kind = FileOutcome::Kind::kCancelled;
      return outcome;
    }
    bool resume = true;
    std::optional<std::string> reason;
    // The most bytes the whole file may reach, including those resumed from disk.
    const uint64_t limit = job.expected_size.value_or(ctx.client.max_unsized_file_bytes);
    // The second round is reached through kRestart alone. It sends no range, and without one
    // neither 416 nor 206 leads to another restart, so the loop ends with a reason or a return.
    for (int attempt = 0; attempt < 2 && !reason; ++attempt) {
      // The bytes on disk may stem from an earlier run or from another source. Nothing here checks
      // that they belong together; the callers verify the finished file.
      const uint64_t offset = resume ? file_size_or_zero(job.part) : 0;
      platform::HttpRequest request = ctx.request(source.url);
      if (offset > 0) request.range_start = offset;

      // Everything from here to the callbacks is new for each request. The callbacks change it by
      // reference, and the code after http_get reads it to tell why the transfer ended.
      Answer answer = Answer::kNone;
      FileCloser file;
      uint64_t file_written = 0;
      uint64_t request_bytes = 0;
      std::optional<uint64_t> content_length;
      std::optional<uint64_t> file_total;
      // Empty until an answer is accepted. on_body may use it because body bytes follow a head
      // that returned true.
      std::optional<RequestClock> clock;
      bool too_large = false;
      bool too_slow = false;
      bool may_pass = false;  // a refusal that a later request may not meet
      std::optional<std::string> no_space;
      // A new floor for each request, so one source's slowness does not count against the next.
      platform::SpeedFloor speed(ctx.client.min_bytes_per_second, ctx.client.speed_window);
      // A stalled server sends no chunks and on_body does not run, so the speed is also checked
      // here. too_slow stays set once seen, so the code after the transfer can name the cause.
      request.abort_requested = [&] {
        if (ctx.cancelled()) return true;
        too_slow = too_slow || speed.too_slow();
        return too_slow;
      };

      auto on_head = [&](const platform::HttpResponseHead& head) {
        if (std::optional<std::string_view> cl = head.header("Content-Length")) content_length = parse_decimal(*cl);
        // The range starts at or past the server's end of file. With 1000 bytes expected and 1000
        // on disk nothing is missing and the file counts as complete; with 1200 on disk, or no
        // expected size, it is fetched again from the start.
        if (head.status == 416) {
          if (offset == 0) {
            reason = "HTTP 状态异常: " + http_status_text(head.status);
            answer = Answer::kRefused;
          } else if (job.expected_size && *job.expected_size == offset) {
            answer = Answer::kCompleteByRange;
          } else {
            answer = Answer::kRestart;
          }
          return false;
        }
        // The server sends the whole file, even if a range was asked for. The old bytes are
        // therefore truncated away and file_written stays 0.
        if (head.status == 200) {
          file_total = content_length ? content_length : job.expected_size;
          // O_NOFOLLOW makes the open fail when a link stands at this name, instead of writing to
          // the link's target.
          file.reset(::open(job.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
          if (file.get() < 0) reason = "创建下载临时文件失败: " + os_error_text(errno);
        } else if (head.status == 206 && offset > 0) {
          std::optional<std::string_view> range = head.header("Content-Range");
          if (range && !is_visible_ascii(*range)) range.reset();
          // Bytes for another range than the one asked for would be appended
          // at the wrong place, and asking again would get the same answer:
          // the partial file is dropped and the file fetched from its start.
          std::optional<uint64_t> start = range ? content_range_start(*range) : std::nullopt;
          // A missing or unreadable header gives none, which also differs from the offset. If 500
          // was asked for and "bytes 0-999/1000" comes back, the start is 0 and the file is
          // restarted.
          if (start != offset) {
            answer = Answer::kRestart;
            return false;
          }
          file_total = range ? parse_content_range_total(*range) : std::nullopt;
          // Content-Length covers just the part being sent: 600 bytes after an offset of 400 make
          // a file of 1000.
          if (!file_total && content_length) file_total = saturating_add(*content_length, offset);
          if (!file_total) file_total = job.expected_size;
          file.reset(::open(job.part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
          if (file.get() < 0) reason = "打开断点续传临时文件失败: " + os_error_text(errno);
          // From here on the count stands for the whole file, so the size limit and the progress
          // include the resumed bytes.
          file_written = offset;
        } else {
          // Also reached by a 206 to a request without a range.
          reason = "HTTP 状态异常: " + http_status_text(head.status);
          may_pass = status_may_pass(head.status);
        }
        // Asks for room for the whole remainder before the first byte: a total of 1000 with 400 on
        // disk needs 600. The comparison keeps the subtraction from wrapping when the disk already
        // holds more than the total.
        if (!reason && file_total && *file_total > file_written) {
          no_space = space_shortfall(ctx.client, job.part, *file_total - file_written);
          if (no_space) reason = *no_space;
        }
        if (reason) {
          answer = Answer::kRefused;
          return false;
        }
        answer = Answer::kAccepted;
        ctx.progress(saturating_add(job.completed, file_written), reported_total(file_total), 0,
                     DownloadStage::kDownloading);
        // Started after the head, so the time spent connecting does not lower the reported speed.
        clock.emplace(Clock::now());
        return true;
      };
      auto on_body = [&](std::string_view chunk) {
        if (ctx.cancelled()) return false;
        speed.add_bytes(chunk.size());
        // The min keeps the remaining room from wrapping when the file already exceeds the limit.
        // With a limit of 1000 and 900 written, a chunk of 150 exceeds the 100 left and is
        // refused; with 1200 resumed bytes the room is 0.
        if (chunk.size() > limit - std::min(limit, file_written)) {
          // Nothing past the bound reaches the disk.
          too_large = true;
          reason = job.expected_size
                       ? "下载内容超出预期大小 " + std::to_string(limit) + " 字节，已停止下载"
                       : "下载内容超出 " + std::to_string(limit) + " 字节上限（下载源未给出文件大小），已停止下载";
          return false;
        }
        // Checked for each chunk as well, because the total may be unknown and other writers can
        // fill the disk during the transfer.
        no_space = space_shortfall(ctx.client, job.part, chunk.size());
        if (no_space) {
          reason = *no_space;
          return false;
        }
        if (Status s = write_all(file.get(), chunk); !s.ok()) {
          reason = "写入临时文件失败: " + s.error();
          return false;
        }
        file_written = saturating_add(file_written, chunk.size());
        // Counts this response alone, unlike file_written. Resuming at 400 and receiving 600 gives
        // 1000 there and 600 here; speed and the comparison with Content-Length need the 600.
        request_bytes = saturating_add(request_bytes, chunk.size());
        const Clock::time_point now = Clock::now();
        if (clock->event_due(now)) {
          ctx.progress(saturating_add(job.completed, file_written), reported_total(file_total),
                       clock->speed(request_bytes, now), DownloadStage::kDownloading);
        }
        if (speed.too_slow(now)) {
          too_slow = true;
          return false;
        }
        return true;
      };

      // Recorded before sending, so a request that fails is on record too, and so is the second
      // request of a restart.
      platform::record_outbound_request(platform::kPurposeModelDownload, source.url);
      Result<platform::HttpResponseHead> result = platform::http_get(request, on_head, on_body);

      // Looked at before any other cause: a cancelled transfer also ends early and would otherwise
      // be reported as a failure of the source. The part file stays, so a later download can
      // resume.
      if (ctx.cancelled()) {
        file.close();
        if (answer == Answer::kAccepted) {
          ctx.progress(saturating_add(job.completed, file_written), reported_total(file_total), 0,
                       DownloadStage::kCancelled);
        } else {
          // No body was taken, so the bytes present before the request are the ones reported.
          ctx.progress(saturating_add(job.completed, offset), job.total_before_answer, 0, DownloadStage::kCancelled);
        }
        outcome.kind = FileOutcome::Kind::kCancelled;
        return outcome;
      }
      // Deletes the file and then goes on to the reason branch below, which tries the next source.
      // That one starts from zero.
      if (too_large) {
        file.close();
        remove_quietly(job.part);
        outcome.part_dropped = true;
      }
      if (no_space) {
        // Nothing more fits: no other source is asked, and the space the
        // unfinished file takes is given back.
        file.close();
        remove_quietly(job.part);
        outcome.no_space = *no_space;
        outcome.kind = FileOutcome::Kind::kFailed;
        return outcome;
      }
      // Tested before the result, since stopping the transfer ourselves may look like a network
      // error. What arrived is kept, and the next source continues from it.
      if (too_slow) {
        reason = too_slow_text(ctx.client);
        outcome.resumable = true;
        break;
      }
      if (reason) {
        // A 503 or 429 marks the part file as worth keeping, a 404 does not. A mark set by an
        // earlier source is not taken back.
        outcome.resumable = outcome.resumable || may_pass;
        break;
      }
      // on_head stopped this transfer on purpose, so the answer decides before result is
      // consulted. Just the size is known to match here; the caller still verifies the content.
      if (answer == Answer::kCompleteByRange) {
        outcome.kind = FileOutcome::Kind::kDone;
        outcome.url = source.url;
        outcome.written = offset;
        outcome.file_total = job.expected_size;
        return outcome;
      }
      if (answer == Answer::kRestart) {
        remove_quietly(job.part);
        // Makes the next offset 0 even if the deletion failed; a 200 answer then truncates the
        // file.
        resume = false;
        continue;
      }
      if (!result.ok()) {
        // The network failed: what arrived stays for the next request.
        outcome.resumable = true;
        if (answer != Answer::kAccepted) {
          reason = "网络请求失败: " + result.error();
        } else if (content_length && request_bytes < *content_length &&
                   result.error().rfind("transfer closed with", 0) == 0) {
          reason = "响应流提前结束（预期 " + std::to_string(*content_length) + " 字节，实际接收 " +
                   std::to_string(request_bytes) + " 字节）";
        } else {
          reason = "下载流中断: " + result.error();
        }
        break;
      }
      // Needs the descriptor, so it comes before close. The callers go on to verify and install or
      // rename the file, which should not happen before its bytes are on disk.
      if (::fsync(file.get()) != 0) {
        reason = "落盘下载临时文件失败: " + os_error_text(errno);
        break;
      }
      file.close();
      // A second check for transfers that ended without an error: 1000 bytes announced and 900
      // received is a failure, but a resumable one.
      if (content_length && request_bytes < *content_length) {
        outcome.resumable = true;
        reason = "响应流提前结束（预期 " + std::to_string(*content_length) + " 字节，实际接收 " +
                 std::to_string(request_bytes) + " 字节）";
        break;
      }
      const uint64_t downloaded = saturating_add(job.completed, file_written);
      // With no total known, the finished size serves as the total, so the file ends at 100
      // percent.
      ctx.progress(downloaded, reported_total(file_total).value_or(downloaded), clock->speed(request_bytes, Clock::now()),
                   DownloadStage::kDownloading);
      outcome.kind = FileOutcome::Kind::kDone;
      outcome.url = source.url;
      outcome.written = file_written;
      outcome.file_total = file_total;
      return outcome;
    }
    if (reason) outcome.reasons.push_back(source.label + ": " + *reason);
  }
  // A ".part" no source can resume from would be kept for ever.
  if (!outcome.resumable && fs::exists(job.part)) {
    remove_quietly(job.part);
    // Left false when an oversized file was dropped, so that the failure text names the size as
    // the cause.
    outcome.part_removed = !outcome.part_dropped;
  }
  outcome.kind = FileOutcome::Kind::kFailed;
  return outcome;
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const std::string& r : reasons) {
    if (!out.empty()) out += "；";
    out += r;
  }
  return out;
}

// The body of a manifest answer as UTF-8: a byte-order mark decides first,
// then the Content-Type's charset, else UTF-8. None when it cannot be read.
std::optional<std::string> decode_manifest_body(std::string body, std::optional<std::string_view> content_type) {
  std::string charset = "UTF-8";
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) {
    body.erase(0, 3);
  } else if (body.rfind("\xFF\xFE", 0) == 0) {
    body.erase(0, 2);
    charset = "UTF-16LE";
  } else if (body.rfind("\xFE\xFF", 0) == 0) {
    body.erase(0, 2);
    charset = "UTF-16BE";
  } else if (content_type) {
    std::string lower;
    // Lower case serves the search alone. The length does not change, so the position found also
    // fits the original, from which the name is cut: in 'Charset="GBK"; x=y' the name becomes GBK.
    for (char c : *content_type) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    size_t at = lower.find("charset=");
    if (at != std::string::npos) {
      std::string_view name = std::string_view(*content_type).substr(at + 8);
      name = name.substr(0, name.find(';'));
      name = trim_white_space(name);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      UErrorCode status = U_ZERO_ERROR;
      // Opened just to learn whether ICU knows the name; an unknown charset leaves UTF-8 in place.
      UConverter* probe = ucnv_open(std::string(name).c_str(), &status);
      if (U_SUCCESS(status) && probe != nullptr) charset = std::string(name);
      if (probe != nullptr) ucnv_close(probe);
    }
  }
  if (charset == "UTF-8" || charset == "utf-8") {
    // Invalid UTF-8 is refused, whereas the ICU conversion below puts substitute characters for
    // bytes it cannot map.
    if (!is_valid_utf8(body)) return std::nullopt;
    return body;
  }
  UErrorCode status = U_ZERO_ERROR;
  // With no room for output, ICU reports the length needed and U_BUFFER_OVERFLOW_ERROR, which is
  // the expected result here. The casts to int32_t fit because fetch_manifest caps the body at 4
  // MiB.
  int32_t needed = ucnv_convert("UTF-8", charset.c_str(), nullptr, 0, body.data(), static_cast<int32_t>(body.size()),
                                &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminating zero. ICU answers that with a warning, which
  // U_FAILURE does not count.
  ucnv_convert("UTF-8", charset.c_str(), out.data(), needed, body.data(), static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// kDone also covers each kind of failure, since a download goes on without a manifest. Only a
// cancellation ends it.
enum class ManifestFetch { kDone, kCancelled };

// Fetches and parses "{base}/manifest.json". Any failure leaves `manifest`
// empty and is not reported.
ManifestFetch fetch_manifest(const DownloadContext& ctx, const std::string& custom_source,
                             std::optional<model::RemoteModelManifest>* manifest) {
  Result<std::string> url = manifest_url_from_custom_source(custom_source);
  if (!url.ok()) return ManifestFetch::kDone;
  platform::record_outbound_request(platform::kPurposeModelManifest, *url);
  platform::HttpRequest request = ctx.request(*url);
  // Bounds the whole request, so a slow manifest server cannot hold up the download for long. The
  // requests for model files get no such bound.
  request.total_timeout = ctx.client.manifest_timeout;
  std::string body;
  bool too_large = false;
  Result<platform::HttpResponseHead> head = platform::http_get(
      request, [&](const platform::HttpResponseHead&) { return !ctx.cancelled(); },
      [&](std::string_view chunk) {
        if (ctx.cancelled()) return false;
        // Checked before appending, so the body in memory stays within the cap whatever length the
        // server announces.
        if (body.size() + chunk.size() > kMaxManifestBytes) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  if (ctx.cancelled()) return ManifestFetch::kCancelled;
  // The ok test must come first, as there is no head to read a status from when the request
  // failed.
  if (!head.ok() || too_large || head->status < 200 || head->status > 299) return ManifestFetch::kDone;
  std::optional<std::string> text = decode_manifest_body(std::move(body), head->header("Content-Type"));
  if (!text) return ManifestFetch::kDone;
  Result<model::RemoteModelManifest> parsed = model::parse_remote_manifest_json(*text);
  if (parsed.ok()) *manifest = std::move(*parsed);
  return ManifestFetch::kDone;
}

// The single-file route: one file from the plan's sources into
// "{models}/.downloads/{id}.part", verified, then installed by the import.
Result<InstalledModel> download_single_file(const DownloadContext& ctx, const fs::path& models_dir,
                                            const ModelDownloadPlan& plan) {
  Result<fs::path> cache = make_own_work_folder(models_dir, kDownloadsFolderName);
  if (!cache.ok()) {
    std::string text = "创建下载缓存目录失败: " + cache.error();
    ctx.progress(0, plan.expected_bytes, 0, DownloadStage::kError, text);
    return Error(text);
  }
  FileJob job;
  job.sources = &plan.sources;
  // remove_stale_downloads recognises leftovers by this exact name; change both together.
  job.part = *cache / (plan.model_id + ".part");
  job.expected_size = plan.expected_bytes;
  job.total_before_answer = plan.expected_bytes;
  FileOutcome got = fetch_file(ctx, job);
  // fetch_file has already sent the cancelled event.
  if (got.kind == FileOutcome::Kind::kCancelled) return Error(download_cancelled_error());
  if (got.kind == FileOutcome::Kind::kFailed) {
    // A full disk replaces the list of sources with its own text, because the remaining sources
    // were not asked.
    std::string text = got.no_space ? *got.no_space : sources_failed_text(got, job.part) + join_reasons(got.reasons);
    // Read again from disk: fetch_file may have deleted the file, and then 0 is reported.
    ctx.progress(file_size_or_zero(job.part), plan.expected_bytes, 0, DownloadStage::kError, text);
    return Error(text);
  }
  const uint64_t downloaded = got.written;
  const uint64_t total = got.file_total.value_or(downloaded);
  // Catches a cancellation that came after the last byte. The complete part file stays; if its
  // size is known, the next download can get a 416 for it and go straight to verification.
  if (ctx.cancelled()) {
    ctx.progress(downloaded, total, 0, DownloadStage::kCancelled);
    return Error(download_cancelled_error());
  }
  ctx.progress(downloaded, total, 0, DownloadStage::kVerifying);
  Result<std::string> digest = verify_downloaded_file(job.part, plan);
  if (!digest.ok()) {
    // If it were kept, the next download would take the file as complete by its size and fail the
    // same check again.
    remove_quietly(job.part);
    ctx.progress(downloaded, total, 0, DownloadStage::kError, digest.error());
    return Error(digest.error());
  }
  if (ctx.cancelled()) {
    ctx.progress(downloaded, total, 0, DownloadStage::kCancelled);
    return Error(download_cancelled_error());
  }
  ctx.progress(downloaded, total, 0, DownloadStage::kExtracting);
  // Cancellation is not looked at in this function once the installation has begun.
  Result<InstalledModel> installed = install_downloaded_archive(models_dir, job.part, plan, *digest, got.url);
  if (!installed.ok()) {
    // A later download would find the same file and fail the same way.
    remove_quietly(job.part);
    ctx.progress(downloaded, total, 0, DownloadStage::kError, installed.error());
    return Error(installed.error());
  }
  remove_quietly(job.part);
  ctx.progress(downloaded, total, 0, DownloadStage::kDone);
  return installed;
}

// The package route: fetches the files one after another into ".downloads/{id}", verifies each and
// installs them together at the end. Files finished by an earlier run are verified again and not
// fetched, so a retry continues with the first missing or damaged file.
Result<InstalledModel> download_package(const DownloadContext& ctx, const fs::path& models_dir,
                                        const ModelDownloadPlan& plan) {
  Result<fs::path> root = make_own_work_folder(models_dir, kDownloadsFolderName);
  Status made = root.ok() ? make_plain_folders(*root, plan.model_id) : Status(Error(root.error()));
  if (!made.ok()) {
    std::string text = "创建模型包下载缓存目录失败: " + made.error();
    ctx.progress(0, plan.expected_bytes, 0, DownloadStage::kError, text);
    return Error(text);
  }
  const fs::path cache = *root / plan.model_id;
  std::error_code ec;
  std::optional<uint64_t> package_total = plan.expected_bytes;
  // Without a total in the plan, the sum is used if each file gives its size: 100 and 50 make 150,
  // but 100 and an unknown size leave the total open.
  if (!package_total) {
    uint64_t sum = 0;
    bool every = true;
    for (const DownloadFileSpec& f : plan.files) {
      if (f.bytes) {
        sum = saturating_add(sum, *f.bytes);
      } else {
        every = false;
      }
    }
    if (every) package_total = sum;
  }
  // Bytes of verified files alone; it grows after a file has passed its check, not while it is
  // being fetched.
  uint64_t completed = 0;
  // Sends the error event and returns the same text, so the page and the caller see one message.
  auto fail = [&](uint64_t downloaded, std::string text) -> Result<InstalledModel> {
    ctx.progress(downloaded, package_total, 0, DownloadStage::kError, text);
    return Error(std::move(text));
  };
  auto cancelled = [&]() -> Result<InstalledModel> {
    ctx.progress(completed, package_total, 0, DownloadStage::kCancelled);
    return Error(download_cancelled_error());
  };

  std::vector<DownloadedPackageFile> done;
  for (const DownloadFileSpec& file : plan.files) {
    if (ctx.cancelled()) return cancelled();
    // Must come before the path is joined: with the "/" operator an absolute path would replace
    // the cache folder altogether.
    Result<std::string> rel = validate_relative_package_path(file.relative_path);
    if (!rel.ok()) return fail(completed, rel.error());
    const fs::path target = cache / fs::path(*rel);
    if (Status sub = make_plain_folders(cache, fs::path(*rel).parent_path()); !sub.ok()) {
      return fail(completed, "创建下载子目录失败: " + sub.error());
    }

    std::error_code sec;
    // Looks at the entry itself, so a link at this place does not count as a finished file.
    if (fs::is_regular_file(fs::symlink_status(target, sec))) {
      Result<VerifiedFile> kept = verify_package_file(target, file.bytes, file.sha256);
      if (kept.ok()) {
        completed = saturating_add(completed, kept->bytes);
        ctx.progress(completed, package_total, 0, DownloadStage::kDownloading);
        std::optional<std::string> first_url;
        // Which source delivered the kept file is no longer known, so the first one is recorded.
        if (!file.sources.empty()) first_url = file.sources.front().url;
        done.push_back({*rel, target, kept->bytes, kept->sha256, file.sha256, first_url});
        continue;
      }
      remove_quietly(target);
    }

    FileJob job;
    job.sources = &file.sources;
    job.part = part_file_path(target);
    job.expected_size = file.bytes;
    job.completed = completed;
    job.package_total = package_total;
    job.total_before_answer = package_total;
    FileOutcome got = fetch_file(ctx, job);
    // The cancelled helper is not used here, as fetch_file has sent the event with the partial
    // bytes included.
    if (got.kind == FileOutcome::Kind::kCancelled) return Error(download_cancelled_error());
    if (got.kind == FileOutcome::Kind::kFailed) {
      // The unfinished file was deleted to free space, so just the completed files are counted.
      if (got.no_space) return fail(completed, *got.no_space);
      return fail(saturating_add(completed, file_size_or_zero(job.part)),
                  "文件 " + *rel + " " + sources_failed_text(got, job.part) + join_reasons(got.reasons));
    }
    // Verified under its ".part" name and renamed afterwards, so a broken transfer does not take
    // the place of a finished file.
    Result<VerifiedFile> verified = verify_package_file(job.part, file.bytes, file.sha256);
    if (!verified.ok()) {
      remove_quietly(job.part);
      return fail(completed, verified.error());
    }
    fs::rename(job.part, target, ec);
    if (ec) return fail(saturating_add(completed, verified->bytes), "提交已校验临时文件失败: " + os_error_text(ec));
    completed = saturating_add(completed, verified->bytes);
    done.push_back({*rel, target, verified->bytes, verified->sha256, file.sha256, got.url});
  }
  if (ctx.cancelled()) return cancelled();
  const uint64_t total = package_total.value_or(completed);
  // The files were checked one by one above, so the verifying stage has no work of its own and
  // passes straight to the next.
  ctx.progress(completed, total, 0, DownloadStage::kVerifying);
  ctx.progress(completed, total, 0, DownloadStage::kExtracting);
  Result<InstalledModel> installed = install_package_from_downloads(models_dir, plan.model_id, done);
  // Unlike the single-file route, the cache folder is not deleted on this failure.
  if (!installed.ok()) {
    ctx.progress(completed, total, 0, DownloadStage::kError, installed.error());
    return Error(installed.error());
  }
  // An error is ignored: the model is installed by now, and remove_stale_downloads can clear the
  // remains later.
  fs::remove_all(cache, ec);
  ctx.progress(completed, total, 0, DownloadStage::kDone);
  return installed;
}

}  // namespace

// Deletes what abandoned downloads left in ".downloads", but just entries whose name and type a
// download could have made and that were not written to within max_age. Other entries are left in
// place and listed for stale_download_note.
StaleDownloadSweep remove_stale_downloads(const fs::path& models_dir, std::chrono::hours max_age) {
  StaleDownloadSweep sweep;
  // A ".downloads" that is a link is left alone (own_work_folder logs it).
  const std::optional<fs::path> own = own_work_folder(models_dir, kDownloadsFolderName);
  std::error_code ec;
  if (!own || !fs::is_directory(fs::symlink_status(*own, ec))) return sweep;
  sweep.folder = *own;
  const fs::path& cache = sweep.folder;
  // The names a download makes: "{id}.part" and "{id}" of the catalogue's
  // downloadable models.
  std::set<std::string> own_files;
  std::set<std::string> own_folders;
  for (const DownloadCatalogEntry& e : download_catalog()) {
    // download_model_package refuses this id, so an entry with its name is not a download's
    // leftover.
    if (e.id == model::kBaselineModelId) continue;
    own_files.insert(e.id + ".part");
    own_folders.insert(e.id);
  }
  const fs::file_time_type oldest = fs::file_time_type::clock::now() - max_age;
  // The newest write time of a file, or of a folder and everything in it
  // (links are not followed).
  auto last_written = [](const fs::directory_entry& entry, bool folder, std::error_code& ec) {
    fs::file_time_type newest = entry.last_write_time(ec);
    if (ec || !folder) return newest;
    // A folder's own time changes when entries are added or removed, not when a file inside grows.
    // Without the walk, a package still receiving a large file could look old and be deleted.
    for (fs::recursive_directory_iterator it(entry.path(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      // A link gets the smallest time and so cannot make the folder look newer.
      const fs::file_time_type t = it->is_symlink(tec) ? fs::file_time_type::min() : it->last_write_time(tec);
      if (!tec && t > newest) newest = t;
    }
    return newest;
  };
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code eec;
    const fs::file_status st = it->symlink_status(eec);
    if (eec) continue;
    // Name and type must both fit: a folder called "{id}.part" is left alone and listed.
    const bool own_file = fs::is_regular_file(st) && own_files.count(name) > 0;
    const bool own_folder = fs::is_directory(st) && own_folders.count(name) > 0;
    if (!own_file && !own_folder) {
      sweep.left_alone.push_back(name);
      continue;
    }
    const fs::file_time_type written = last_written(*it, own_folder, eec);
    // When a time cannot be read the entry stays, since its age is unknown. With a max_age of 24
    // hours, an entry written 23 hours ago stays and one of 25 hours goes.
    if (eec || written >= oldest) continue;
    // On an error remove_all returns the largest value, which is also above zero, so the error
    // code must be tested too.
    if (fs::remove_all(it->path(), eec) > 0 && !eec) ++sweep.removed;
  }
  // Directories are listed in no fixed order; sorting gives the same note for the same contents.
  std::sort(sweep.left_alone.begin(), sweep.left_alone.end());
  return sweep;
}

// Returns none when there is nothing to tell. The count covers all entries but at most five are
// named: seven entries give "7", five names and " ...".
std::optional<std::string> stale_download_note(const StaleDownloadSweep& sweep) {
  if (sweep.left_alone.empty()) return std::nullopt;
  std::string text = "the download clean-up left alone " + std::to_string(sweep.left_alone.size()) +
                     " entries of " + sweep.folder.string() + " that no download made:";
  constexpr size_t kNamed = 5;
  for (size_t i = 0; i < sweep.left_alone.size() && i < kNamed; ++i) text += " " + sweep.left_alone[i];
  if (sweep.left_alone.size() > kNamed) text += " ...";
  return text;
}

// Returns a copy, so a download that is running keeps its client when the test client changes.
Result<DownloadClient> build_download_client() {
  std::lock_guard<std::mutex> lock(g_client_mu);
  return g_test_client.value_or(DownloadClient{});
}

// Copies the client, so the caller's object may go away afterwards. Null brings back the default.
void set_download_client_for_testing(const DownloadClient* client) {
  std::lock_guard<std::mutex> lock(g_client_mu);
  g_test_client = client ? std::optional<DownloadClient>(*client) : std::nullopt;
}

std::string download_cancelled_error() { return std::string(kDownloadCancelledText); }

// Takes the package route whatever the plan holds. It neither registers with a DownloadManager nor
// asks for a manifest, and it has no stop function, so the token is the one way to cancel it.
Result<InstalledModel> download_file_with_resume(const fs::path& models_dir, const ModelDownloadPlan& plan,
                                                 platform::EventSink& events, const CancellationToken& token,
                                                 const DownloadClient& client) {
  DownloadContext ctx{events, plan.model_id, token, client, nullptr};
  return download_package(ctx, models_dir, plan);
}

// The entry point for a catalogue model. Errors before the context exists are returned without a
// progress event; later ones send one first. The guard must live until the return, because the
// context works with its token.
Result<InstalledModel> download_model_package(platform::EventSink& events, DownloadManager& manager,
                                              const fs::path& models_dir, const DownloadCatalogEntry& entry,
                                              const model::AppSettings& settings, std::function<bool()> stop) {
  if (entry.id == model::kBaselineModelId) return Error("内置基线模型无需下载");
  Result<DownloadGuard> guard = manager.register_download(entry.id);
  if (!guard.ok()) return Error(guard.error());
  Result<DownloadClient> client = build_download_client();
  if (!client.ok()) return Error(client.error());
  DownloadContext ctx{events, entry.id, guard->token(), *client, std::move(stop)};

  std::optional<std::string> custom;
  if (settings.custom_model_source_url) {
    std::string_view trimmed = trim_white_space(*settings.custom_model_source_url);
    // A custom source of nothing but white space counts as none, so no manifest is requested.
    if (!trimmed.empty()) custom = std::string(trimmed);
  }
  std::optional<model::RemoteModelManifest> manifest;
  // A manifest that fails to load leaves it empty, and the sources are resolved without it.
  if (custom && fetch_manifest(ctx, *custom, &manifest) == ManifestFetch::kCancelled) {
    ctx.progress(0, entry.expected_bytes, 0, DownloadStage::kCancelled);
    return Error(download_cancelled_error());
  }
  Result<ModelDownloadPlan> plan = resolve_model_sources(entry, custom, manifest);
  if (!plan.ok()) {
    ctx.progress(0, entry.expected_bytes, 0, DownloadStage::kError, plan.error());
    return Error(plan.error());
  }
  if (plan->is_multi_file()) return download_package(ctx, models_dir, *plan);
  return download_single_file(ctx, models_dir, *plan);
}

std::string http_status_text(long code) {
  static constexpr struct {
    long code;
    std::string_view phrase;
  } kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A code outside the table still gets a text: 599 becomes "599 <unknown status code>".
  for (const auto& p : kPhrases) {
    if (p.code == code) return std::to_string(code) + " " + std::string(p.phrase);
  }
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace tr::redactor
