/*
 * Runs model downloads end to end against a local HTTP server and checks what reaches the disk,
 * which requests were sent and which progress events came out. A test arranges the server's
 * answers and any earlier ".part", starts a download through the fixture, then compares the
 * result, the event lines and the request lines. The request log grows through a whole test, while
 * events can be cleared between downloads. A test may replace the download client to shorten
 * time-outs or lower limits; that client is a local object, so it must outlive the downloads that
 * use it. The last tests cover the sweep of old leftovers and the rule that a linked cache folder
 * is not entered.
 */
#include "redactor/model_download.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "base/data_root.h"
#include "platform/security_state.h"
#include "redactor/download_progress.h"
#include "redactor/model_catalog.h"
#include "testsupport/http_test_server.h"
#include "testsupport/temp_dir.h"

namespace tr::redactor {
namespace {

namespace fs = std::filesystem;
using testing::HttpTestServer;
using testing::TestHttpRequest;
using testing::TestHttpResponse;
using testing::read_test_file;
using testing::serve_file_with_ranges;
using testing::write_test_file;

// Records every progress event as "stage downloaded/total" (speeds vary),
// with ": error" for an error event, and calls `on_event` after each.
class RecordingEvents : public platform::EventSink {
 public:
  // A payload that fits the pattern becomes a line such as "downloading 1200/5000" or "error
  // 0/null: text". An event with another name or shape is kept as "malformed ...", so it breaks
  // the comparison in a test instead of vanishing.
  void emit(std::string_view name, std::string_view payload) override {
    static const std::regex kShape(
        R"re(\{"modelId":"([^"]*)","downloadedBytes":(\d+),"totalBytes":(null|\d+),"speedBytesPerSec":\d+,"stage":"(\w+)","error":(null|"(.*)")\})re");
    std::cmatch m;
    std::string line = "malformed " + std::string(payload);
    std::string p(payload);
    if (name == kDownloadProgressEvent && std::regex_match(p.c_str(), m, kShape)) {
      line = m[4].str() + " " + m[2].str() + "/" + m[3].str();
      // Group 5 is the raw value, null or a quoted string; group 6 is the text without its quotes.
      if (m[5] != "null") line += ": " + m[6].str();
    }
    std::function<void(const std::string&)> hook;
    {
      // The hook is copied under the lock but called after it is released. The mutex is not
      // recursive, so a hook that called lines() with the lock held would deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
      hook = on_event;
    }
    if (hook) hook(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // The lines without "downloading" events.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      // rfind with position 0 tests for the prefix only.
      if (l.rfind("downloading ", 0) != 0) out.push_back(l);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }
  // Set by the tests without the lock, so it may be changed only while no download is running.
  std::function<void(const std::string&)> on_event;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The digest function takes a path, so the data goes through a temporary file.
std::string sha256_of(const std::string& data) {
  testing::TempDir d;
  write_test_file(d.path() / "f", data);
  return *sha256_file(d.path() / "f");
}

// From offset 4 on, the byte at offset i is 'a' + i % 23, so offset 4 holds 'e' and offset 23
// holds 'a'. Because content depends on position, a resumed file joined at the wrong place will
// not compare equal, unless it is off by a multiple of 23. Sizes below 4 still give the four
// starting bytes.
std::string payload(size_t n) {
  std::string s = "GGUF";
  while (s.size() < n) s.push_back(static_cast<char>('a' + s.size() % 23));
  return s;
}

class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log of outbound requests is shared by the process; without the reset, requests of
    // earlier tests would be counted.
    platform::reset_security_state_for_testing();
    // The blanks and the final slash are deliberate: the addresses expected below contain neither
    // the blanks nor a double slash.
    settings_.custom_model_source_url = "  " + server_.url("/src/") + " ";
  }
  // Drops the pointer to a test's local client, so the next test does not use an object whose
  // lifetime has ended.
  void TearDown() override { set_download_client_for_testing(nullptr); }

  fs::path models() const { return dir_.path() / "models"; }
  // A single-file download keeps its part directly in the cache folder; a package with several
  // files uses a folder named after the model there.
  fs::path part() const { return models() / ".downloads" / "aiguard.part"; }
  static constexpr const char* kFilePath = "/src/aiguard/aiguard-0.6b-pii-q4.gguf";

  // Returns a copy; an unknown id gives an empty entry instead of a failure.
  DownloadCatalogEntry entry(const std::string& id) {
    for (DownloadCatalogEntry& e : download_catalog()) {
      if (e.id == id) return e;
    }
    return {};
  }
  Result<InstalledModel> download(const DownloadCatalogEntry& e) {
    return download_model_package(events_, *manager_, models(), e, settings_);
  }
  Result<InstalledModel> download_aiguard() { return download(entry("aiguard")); }
  // download_aiguard with fresh events; `*most` gets the most bytes a
  // "downloading" event reported.
  Result<InstalledModel> download_aiguard_noting_most(uint64_t* most) {
    events_.clear();
    events_.on_event = [most](const std::string& line) {
      // "downloading " is 12 characters long, and stoull stops at the slash: "downloading
      // 1024/1716" gives 1024. The value is only ever raised, so the caller starts it at 0.
      if (line.rfind("downloading ", 0) == 0) *most = std::max<uint64_t>(*most, std::stoull(line.substr(12)));
    };
    Result<InstalledModel> r = download_aiguard();
    // The hook holds a pointer to the caller's variable and must not stay set after this call.
    events_.on_event = nullptr;
    return r;
  }
  void manifest(const std::string& json) { server_.respond("/src/manifest.json", TestHttpResponse::text(200, json)); }
  // One line for each request since the test began: the path, then the Range value if one was
  // sent, as in "/b/m.onnx bytes=1000-".
  std::vector<std::string> request_lines() {
    std::vector<std::string> out;
    for (const TestHttpRequest& r : server_.requests()) {
      std::string range = r.header("Range");
      out.push_back(r.path + (range.empty() ? "" : " " + range));
    }
    return out;
  }

  testing::TempDir dir_;
  HttpTestServer server_;
  RecordingEvents events_;
  std::shared_ptr<DownloadManager> manager_ = std::make_shared<DownloadManager>();
  model::AppSettings settings_;
};

TEST_F(ModelDownloadTest, SingleFileFromCustomSource) {
  const std::string body = payload(1000);
  server_.handle(kFilePath, serve_file_with_ranges(body));
  Result<InstalledModel> r = download_aiguard();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->model_dir, models() / "aiguard");
  EXPECT_EQ(read_test_file(r->primary_path), body);
  EXPECT_EQ(r->metadata.install_origin, model::InstallOrigin::kDownloaded);
  // No manifest was served, so there was no digest or size to compare with.
  EXPECT_EQ(r->metadata.verification_status, model::VerificationStatus::kUnverifiedCustom);
  EXPECT_EQ(r->metadata.source_url, server_.url(kFilePath));
  EXPECT_EQ(r->metadata.sha256, sha256_of(body));
  EXPECT_FALSE(fs::exists(part()));

  std::vector<std::string> lines = events_.lines();
  // At least a first and a last "downloading" event plus the three closing stages; the index from
  // the end below relies on it.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "downloading 0/1000");
  // The three stages come last, which makes the fourth line from the end the final body event.
  EXPECT_EQ(lines[lines.size() - 4], "downloading 1000/1000");
  EXPECT_EQ(events_.stages(), (std::vector<std::string>{"verifying 1000/1000", "extracting 1000/1000", "done 1000/1000"}));

  // The manifest (404 here) is asked for first; both requests are logged
  // before they are sent, newest first.
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"/src/manifest.json", kFilePath}));
  platform::SecurityStateSnapshot state = platform::snapshot_security_state();
  ASSERT_EQ(state.recent_outbound_requests.size(), 2u);
  EXPECT_EQ(state.recent_outbound_requests[0].purpose, "模型下载");
  EXPECT_EQ(state.recent_outbound_requests[1].purpose, "模型清单拉取");
  EXPECT_EQ(state.recent_outbound_requests[0].target_domain, "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(ModelDownloadTest, ResumesAndVerifiesAgainstTheManifest) {
  const std::string body = payload(5000);
  server_.handle(kFilePath, serve_file_with_ranges(body));
  manifest(R"({"models":{"aiguard":{"sha256":")" + sha256_of(body) + R"(","bytes":5000}}})");
  // The first 1200 bytes are on disk already, so the request must ask for bytes=1200- and the
  // first event starts at 1200, not 0.
  write_test_file(part(), body.substr(0, 1200));

  Result<InstalledModel> r = download_aiguard();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->metadata.verification_status, model::VerificationStatus::kVerified);
  EXPECT_EQ(read_test_file(r->primary_path), body);
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"/src/manifest.json", std::string(kFilePath) + " bytes=1200-"}));
  EXPECT_EQ(events_.lines().front(), "downloading 1200/5000");

  // A ".part" already whole is completed by the server's 416 without a body.
  write_test_file(part(), body);
  events_.clear();
  r = download_aiguard();
  ASSERT_TRUE(r.ok()) << r.error();
  // No body arrives, so no "downloading" event is sent and the three stages are the whole list.
  EXPECT_EQ(events_.lines(), (std::vector<std::string>{"verifying 5000/5000", "extracting 5000/5000", "done 5000/5000"}));
}

TEST_F(ModelDownloadTest, FailedSourcesAndVerification) {
  const std::string body = payload(3000);
  const std::string other_digest = sha256_of("other");
  // `arrange` runs after the loop has put both server paths back to 404 and removed the part, so a
  // case sets up just what differs from that.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    bool part_kept;
  } cases[] = {
      {"404", [] {}, "所有下载源均失败：自定义源: HTTP 状态异常: 404 Not Found", false},
      // A ".part" no source can resume from is not kept; one a busy server
      // may resume later is.
      {"404 with an earlier part", [&] { write_test_file(part(), body.substr(0, 10)); },
       "所有下载源均失败（临时文件已删除）：自定义源: HTTP 状态异常: 404 Not Found", false},
      {"503 with an earlier part",
       [&] {
         write_test_file(part(), body.substr(0, 10));
         server_.respond(kFilePath, TestHttpResponse::text(503, ""));
       },
       "所有下载源均失败（已保留临时文件供重试）：自定义源: HTTP 状态异常: 503 Service Unavailable", true},
      {"short body",
       [&] {
         TestHttpResponse r = TestHttpResponse::text(200, body.substr(0, 100));
         // The header promises 3000 bytes but 100 are sent; the connection ends early and the 100
         // bytes are kept for a retry.
         r.content_length = "3000";
         server_.respond(kFilePath, r);
       },
       "所有下载源均失败（已保留临时文件供重试）：自定义源: 响应流提前结束（预期 3000 字节，实际接收 100 字节）", true},
      {"digest mismatch",
       [&] {
         // Gives a digest but no size, so the mismatch shows up only once the whole file has
         // arrived.
         manifest(R"({"models":{"aiguard":{"sha256":")" + other_digest + R"("}}})");
         server_.handle(kFilePath, serve_file_with_ranges(body));
       },
       "模型文件 SHA-256 校验不匹配：预期 " + other_digest + "，实际 " + sha256_of(body), false},
      {"size mismatch",
       [&] {
         // One byte more than the server has: the transfer itself completes, and the size check
         // afterwards rejects the file.
         manifest(R"({"models":{"aiguard":{"bytes":3001}}})");
         server_.handle(kFilePath, serve_file_with_ranges(body));
       },
       "模型文件大小校验失败：预期 3001 字节，实际 3000 字节", false},
      {"longer than the manifest says",
       [&] {
         // One byte less than the server has: the body is cut off while it arrives, so this is
         // reported as a failed source and not as a failed verification.
         manifest(R"({"models":{"aiguard":{"bytes":2999}}})");
         server_.handle(kFilePath, serve_file_with_ranges(body));
       },
       "所有下载源均失败（超出大小的临时文件已删除）：自定义源 (manifest.json): 下载内容超出预期大小 2999 字节，已停止下载", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The error_code overload keeps a part that is not there from mattering.
    fs::remove(part(), ec);
    server_.respond("/src/manifest.json", TestHttpResponse::text(404, ""));
    server_.respond(kFilePath, TestHttpResponse::text(404, ""));
    events_.clear();
    c.arrange();
    Result<InstalledModel> r = download_aiguard();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // back() on an empty vector is undefined, hence the assertion.
    ASSERT_FALSE(events_.lines().empty());
    const std::string last = events_.lines().back();
    // The first ": " ends the "error n/total" head. Error texts contain the same two characters
    // further on, so searching from the back would cut too much.
    EXPECT_EQ(last.substr(last.find(": ") + 2), c.error);
    EXPECT_EQ(last.rfind("error ", 0), 0u) << last;
    EXPECT_EQ(fs::exists(part()), c.part_kept);
    EXPECT_FALSE(fs::exists(models() / "aiguard"));
  }
  // The kept ".part" of the damaged resume is untouched.
  EXPECT_FALSE(manager_->cancel_download("aiguard"));  // every registration ended
}

// A body longer than the file may be (a Content-Length of 2 GiB for a file
// of 1,716 bytes, or a source that gives no size and sends more than the
// bound) is stopped as soon as it passes, and its ".part" deleted: nothing
// past the size reaches the disk.
TEST_F(ModelDownloadTest, BodyPastTheExpectedSizeIsStoppedAndDropped) {
  DownloadClient small;
  small.max_unsized_file_bytes = 4096;
  set_download_client_for_testing(&small);
  // 64 KiB sent 1 KiB at a time. With a bound of 1716 the second chunk crosses it (2048), and with
  // 4096 the fifth does, long before the body ends.
  TestHttpResponse flood = TestHttpResponse::text(200, payload(64 * 1024));
  flood.content_length = "2147483648";
  flood.chunk_size = 1024;
  const struct {
    std::string manifest;
    uint64_t bound;
    std::string error;
  } cases[] = {
      {R"({"models":{"aiguard":{"bytes":1716}}})", 1716,
       "所有下载源均失败（超出大小的临时文件已删除）：自定义源 (manifest.json): 下载内容超出预期大小 1716 字节，已停止下载"},
      {R"({"models":{}})", 4096,
       "所有下载源均失败（超出大小的临时文件已删除）：自定义源: 下载内容超出 4096 字节上限（下载源未给出文件大小），"
       "已停止下载"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    manifest(c.manifest);
    server_.respond(kFilePath, flood);
    uint64_t most = 0;
    Result<InstalledModel> r = download_aiguard_noting_most(&most);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // Checks the highest count any progress event gave, so bytes past the bound may not be
    // reported even briefly.
    EXPECT_LE(most, c.bound);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(models() / "aiguard"));
  }
}

// A download never leaves the file system of its folder less free space
// than min(512 MiB, 10 % of its size): an announced size that does not fit
// is refused before its first byte, a body without a size is stopped before
// the write that would pass the line, and the ".part" is deleted.
TEST_F(ModelDownloadTest, DownloadLeavesTheDiskItsReserve) {
  // Asks the real disk once; the cases below replace the probe with made-up numbers.
  Result<DiskSpace> real = probe_disk_space(dir_.path());
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_GT(real->capacity, 0u);
  // 10 % of 100 GiB is 10 GiB, so the 512 MiB cap wins. For 1 GiB the tenth, about 102.4 MiB, is
  // the smaller one.
  EXPECT_EQ(download_disk_reserve(uint64_t{100} << 30), uint64_t{512} << 20);
  EXPECT_EQ(download_disk_reserve(uint64_t{1} << 30), (uint64_t{1} << 30) / 10);

  const std::string body = payload(3000);
  // Sent as 500-byte chunks with a pause between them, so that the body arrives in steps and the
  // "500 bytes still to write" in the expected texts holds.
  TestHttpResponse unsized = TestHttpResponse::text(200, body);
  unsized.omit_content_length = true;
  unsized.chunk_size = 500;
  unsized.chunk_delay = std::chrono::milliseconds(5);
  // Announced: 3000 bytes against 2999 spare is one too many, so nothing is written. Unsized with
  // 1200 spare: two chunks of 500 fit, and the third would need 500 of the remaining 200. With 700
  // spare one chunk fits.
  const struct {
    std::string name;
    bool announced;
    uint64_t capacity;
    uint64_t spare;  // bytes free above the reserve before the download
    uint64_t most;   // the most that may reach the disk
    std::string error;
  } cases[] = {
      {"announced, large disk", true, uint64_t{100} << 30, 2999, 0,
       "磁盘空间不足：继续下载将使数据目录所在磁盘的可用空间低于 512 MiB（保留 512 MiB 或磁盘容量的 10%，取较小者；"
       "还需写入 2.9 KiB，当前可用 512 MiB），已停止下载并删除临时文件"},
      {"unsized, large disk", false, uint64_t{100} << 30, 1200, 1000,
       "磁盘空间不足：继续下载将使数据目录所在磁盘的可用空间低于 512 MiB（保留 512 MiB 或磁盘容量的 10%，取较小者；"
       "还需写入 500 字节，当前可用 512 MiB），已停止下载并删除临时文件"},
      {"unsized, small disk", false, uint64_t{1} << 30, 700, 500,
       "磁盘空间不足：继续下载将使数据目录所在磁盘的可用空间低于 102.4 MiB（保留 512 MiB 或磁盘容量的 10%，取较小者；"
       "还需写入 500 字节，当前可用 102.4 MiB），已停止下载并删除临时文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadClient client;
    const fs::path part_file = part();
    // Imitates a disk that fills up as the part grows: free space is the reserve plus `spare`,
    // less the part's current size. `c` is captured by reference, so the client may be used only
    // within this iteration.
    client.disk_space = [&c, part_file](const fs::path&) -> Result<DiskSpace> {
      const uint64_t start = download_disk_reserve(c.capacity) + c.spare;
      std::error_code ec;
      const uintmax_t used = fs::exists(part_file, ec) ? fs::file_size(part_file, ec) : 0;
      // Free space is unsigned; taking the smaller value stops it from wrapping to a huge number
      // once the part exceeds `start`.
      return DiskSpace{c.capacity, start - std::min<uint64_t>(start, ec ? 0 : used)};
    };
    set_download_client_for_testing(&client);
    if (c.announced) {
      server_.handle(kFilePath, serve_file_with_ranges(body));
    } else {
      server_.respond(kFilePath, unsized);
    }
    uint64_t most = 0;
    Result<InstalledModel> r = download_aiguard_noting_most(&most);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // lines() returns a temporary copy, so the last line is copied out and not held by reference.
    const std::string last = events_.lines().back();
    // The count in the error event equals the last progress count, and the total stays null, in
    // the announced case too.
    EXPECT_EQ(last, "error " + std::to_string(most) + "/null: " + c.error);
    EXPECT_LE(most, c.most);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(models() / "aiguard"));
  }
}

// A source that trickles (here 200 bytes a second, far above the stall
// time-out's 1 byte a second) is stopped once it averages less than
// 4 KiB/s over the speed window, with a text that names the limit; what
// arrived stays for a resume.
TEST_F(ModelDownloadTest, TricklingSourceIsStopped) {
  DownloadClient client;
  // In 400 ms the limit of 4 KiB/s asks for about 1638 bytes, while 10 bytes every 50 ms bring
  // about 80.
  client.speed_window = std::chrono::milliseconds(400);
  set_download_client_for_testing(&client);
  TestHttpResponse trickle = TestHttpResponse::text(200, payload(3000));
  trickle.chunk_size = 10;
  trickle.chunk_delay = std::chrono::milliseconds(50);
  server_.respond(kFilePath, trickle);
  const auto started = std::chrono::steady_clock::now();
  Result<InstalledModel> r = download_aiguard();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // the body takes 15 s
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "所有下载源均失败（已保留临时文件供重试）：自定义源: 下载速度过慢：400 毫秒内平均速度低于最低速度 4 KiB/s，"
            "已停止下载");
  EXPECT_TRUE(fs::exists(part()));
}

// A resumed answer for another range (206 without Content-Range, or starting
// elsewhere) drops the ".part" and fetches the file from its start, so the
// download never sticks at the same refused range.
TEST_F(ModelDownloadTest, MismatchedRangeStartsOver) {
  const std::string body = payload(3000);
  // Two wrong answers: none names no range at all, and the other starts at byte 20 although the
  // request asked for byte 11.
  for (const std::optional<std::string>& range : {std::optional<std::string>(), std::optional<std::string>("bytes 20-2999/3000")}) {
    SCOPED_TRACE(range.value_or("no Content-Range"));
    // The round before left an installed model; both rounds must start from nothing but the part.
    fs::remove_all(models());
    // Eleven bytes that do not match the body, so a file that kept them would fail the content
    // check.
    write_test_file(part(), "stale bytes");
    // The request log covers both rounds, so the comparison below takes only the lines added after
    // this point.
    const size_t before = request_lines().size();
    server_.handle(kFilePath, [&](const TestHttpRequest& req) {
      // The restart sends no Range and gets the whole file; a request with a Range gets the
      // mismatched 206.
      if (req.header("Range").empty()) return TestHttpResponse::text(200, body);
      TestHttpResponse r = TestHttpResponse::text(206, body.substr(20));
      if (range) r.headers.emplace_back("Content-Range", *range);
      return r;
    });
    Result<InstalledModel> r = download_aiguard();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_test_file(r->primary_path), body);
    const std::vector<std::string> lines = request_lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(before), lines.end()),
              (std::vector<std::string>{"/src/manifest.json", std::string(kFilePath) + " bytes=11-", kFilePath}));
  }
}

TEST_F(ModelDownloadTest, ServerAnswersWithoutLengthOrAfterRedirect) {
  const std::string body = payload(700);
  TestHttpResponse r = TestHttpResponse::text(200, body);
  r.omit_content_length = true;
  // Seven chunks 30 ms apart, about 0.2 seconds in all, which leaves time for progress events
  // during the body.
  r.chunk_size = 100;
  r.chunk_delay = std::chrono::milliseconds(30);
  server_.respond("/elsewhere/a.gguf", r);
  server_.respond(kFilePath, TestHttpResponse::redirect(302, "/elsewhere/a.gguf"));
  Result<InstalledModel> got = download_aiguard();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_test_file(got->primary_path), body);
  // No total is known until the body has ended.
  std::vector<std::string> lines = events_.lines();
  EXPECT_EQ(lines.front(), "downloading 0/null");
  EXPECT_EQ(lines[lines.size() - 4], "downloading 700/700");
  // Skips the last four lines, the final body event and three stages, where the total is known.
  // Writing i + 4 avoids an unsigned underflow for short lists.
  for (size_t i = 0; i + 4 < lines.size(); ++i) EXPECT_NE(lines[i].find("/null"), std::string::npos) << lines[i];
  EXPECT_GE(lines.size(), 6u);  // body events between start and end
}

TEST_F(ModelDownloadTest, CancelDuringBodyKeepsPartAndResumesLater) {
  const std::string body = payload(4000);
  TestHttpResponse r = TestHttpResponse::text(200, body);
  // The server goes quiet after 1500 bytes, so the download cannot finish by itself before the
  // cancel takes effect.
  r.stall_after = 1500;
  server_.respond(kFilePath, r);
  // Cancels from inside the progress event, on the first one that reports the body.
  events_.on_event = [&](const std::string& line) {
    if (line.rfind("downloading ", 0) == 0) manager_->cancel_download("aiguard");
  };
  Result<InstalledModel> got = download_aiguard();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "模型下载已取消");
  ASSERT_FALSE(events_.lines().empty());
  EXPECT_EQ(events_.lines().back().rfind("cancelled ", 0), 0u) << events_.lines().back();
  EXPECT_TRUE(fs::exists(part()));

  // Left in place, the hook would cancel the second download as well.
  events_.on_event = nullptr;
  server_.handle(kFilePath, serve_file_with_ranges(body));
  // How much was written before the cancel depends on timing and may be nothing; the Range is
  // checked only if something was kept.
  const uint64_t kept = fs::file_size(part());
  got = download_aiguard();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_test_file(got->primary_path), body);
  if (kept > 0) {
    EXPECT_EQ(request_lines().back(), std::string(kFilePath) + " bytes=" + std::to_string(kept) + "-");
  }
}

TEST_F(ModelDownloadTest, StalledSourceFallsThroughToTheNext) {
  DownloadClient quick;
  // Shortens the wait on the stalled source to a second.
  quick.read_timeout = std::chrono::seconds(1);
  set_download_client_for_testing(&quick);
  const std::string body = payload(3000);
  TestHttpResponse stalled = TestHttpResponse::text(200, body);
  stalled.stall_after = 1000;
  server_.respond("/a/m.onnx", stalled);
  server_.handle("/b/m.onnx", serve_file_with_ranges(body));

  // A synthetic package entry whose sources are all local.
  DownloadCatalogEntry e;
  e.id = "uie";
  e.primary_file = "m.onnx";
  e.download_available = true;
  DownloadFileSpec model{3000, "m.onnx",
                         {{"甲源", server_.url("/a/m.onnx"), 1}, {"乙源", server_.url("/b/m.onnx"), 2}},
                         sha256_of(body)};
  // No size and no digest. The total therefore stays unknown until this file has arrived, which is
  // why later events show null.
  DownloadFileSpec config{std::nullopt, "cfg/config.json", {{"甲源", server_.url("/cfg.json"), 1}}, std::nullopt};
  server_.respond("/cfg.json", TestHttpResponse::text(200, "{}"));
  e.files = {model, config};
  // With no custom source the entry's own sources are used and no manifest is requested, so the
  // first request is for /a/m.onnx.
  settings_.custom_model_source_url.reset();

  Result<InstalledModel> got = download(e);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->metadata.primary_file, "m.onnx");
  EXPECT_EQ(got->metadata.verification_status, model::VerificationStatus::kVerified);
  EXPECT_EQ(got->metadata.source_url, server_.url("/b/m.onnx"));
  EXPECT_EQ(read_test_file(models() / "uie" / "cfg" / "config.json"), "{}");
  // The package's cache folder is gone once its files are installed.
  EXPECT_FALSE(fs::exists(models() / ".downloads" / "uie"));
  // The second source resumed from what the first one wrote.
  std::vector<std::string> lines = request_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "/b/m.onnx bytes=1000-");
  // 3000 bytes of model plus the 2 bytes of "{}".
  EXPECT_EQ(events_.stages(), (std::vector<std::string>{"verifying 3002/3002", "extracting 3002/3002", "done 3002/3002"}));

  // A package file already complete in the cache is reused without a request.
  write_test_file(models() / ".downloads" / "uie" / "m.onnx", body);
  server_.respond("/a/m.onnx", TestHttpResponse::text(500, ""));
  events_.clear();
  got = download(e);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(events_.lines().front(), "downloading 3000/null");
  // Three requests from before plus one for the config file; the model file caused none.
  EXPECT_EQ(request_lines().size(), 4u);
}

TEST_F(ModelDownloadTest, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(download(entry("corvane")).error(), "内置基线模型无需下载");
  // The guard stays alive to the end of the test, so the id counts as being downloaded when the
  // second attempt comes.
  Result<DownloadGuard> running = manager_->register_download("aiguard");
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(download_aiguard().error(), "模型 aiguard 正在下载中，请勿重复启动");
  // A refused second start must stay silent: its events would carry the same model id as the
  // running download's.
  EXPECT_TRUE(events_.lines().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownloadTest, UnresolvableSourceSendsOneErrorEvent) {
  settings_.custom_model_source_url.reset();
  Result<InstalledModel> r = download_aiguard();
  const std::string text = "模型 aiguard 暂无公开直链，请使用「手动导入」或在下载源设置中配置自定义镜像/内网源";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), text);
  // A download that cannot begin still reports its failure once, with nothing received and no
  // known total.
  EXPECT_EQ(events_.lines(), std::vector<std::string>{"error 0/null: " + text});
  settings_.custom_model_source_url = "ftp://127.0.0.1/";
  events_.clear();
  EXPECT_EQ(download_aiguard().error(), "自定义下载源地址必须以 http:// 或 https:// 开头");
  // Neither attempt may contact a server: not the one without a source, and not the one with an
  // ftp address.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(platform::snapshot_security_state().recent_outbound_requests.empty());
}

TEST_F(ModelDownloadTest, CancelWhileTheManifestIsAwaited) {
  TestHttpResponse silent;
  // The server takes the request but never sends a status line, so only the cancel can end the
  // wait quickly.
  silent.stall_before_head = true;
  server_.respond("/src/manifest.json", silent);
  // Waits until the manifest request has reached the server, so that the cancel meets a download
  // that is registered and blocked.
  std::thread canceller([&] {
    while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    manager_->cancel_download("aiguard");
  });
  Result<InstalledModel> r = download_aiguard();
  // Joined before the assertion, which may leave the function: destroying a thread that is still
  // joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "模型下载已取消");
  EXPECT_EQ(events_.lines(), std::vector<std::string>{"cancelled 0/null"});
  // After the cancel the model file itself is not asked for.
  EXPECT_EQ(request_lines(), std::vector<std::string>{"/src/manifest.json"});
}

// A ".downloads" that is a link is never written through: a file of the
// name a download would resume from stays as it was, and the download
// works in a folder of its own.
TEST_F(ModelDownloadTest, LinkedDownloadsFolderIsNeverWrittenThrough) {
  const fs::path user = dir_.path() / "user";
  // Has the very name of a resumable part; a download that followed the link would ask for the
  // rest of it and append.
  write_test_file(user / "aiguard.part", "GGUF a file of the user's");
  fs::create_directories(models());
  fs::create_directory_symlink(user, models() / ".downloads");
  const std::string body = payload(1000);
  server_.handle(kFilePath, serve_file_with_ranges(body));
  ::testing::internal::CaptureStderr();
  Result<InstalledModel> r = download_aiguard();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_test_file(r->primary_path), body);
  EXPECT_EQ(read_test_file(user / "aiguard.part"), "GGUF a file of the user's");
  ASSERT_FALSE(request_lines().empty());
  EXPECT_EQ(request_lines().back(), kFilePath);  // from the start, no resume

  // A link standing where the download keeps its part is not written through.
  write_test_file(user / "notes.txt", "notes");
  // ".downloads-1" is the folder used in place of the linked one. The first download created it,
  // and making a link there would throw otherwise.
  fs::create_symlink(user / "notes.txt", models() / ".downloads-1" / "aiguard.part");
  // Success or failure is left open; what counts is that the file behind the link keeps its
  // content.
  static_cast<void>(download_aiguard());
  EXPECT_EQ(read_test_file(user / "notes.txt"), "notes");
}

// Unfinished downloads nobody resumed for the stale age are removed at
// start-up; a package folder counts from its newest file. Only the names a
// download makes count: anything else in the folder stays, however old.
TEST(StaleDownloadsTest, OnlyLongUntouchedLeftoversGo) {
  testing::TempDir dir;
  const fs::path cache = dir.path() / "models" / ".downloads";
  // One hour past the limit, so the time the test itself takes cannot tip the result.
  const auto old_time = fs::file_time_type::clock::now() - kStaleDownloadAge - std::chrono::hours(1);
  auto put = [&](const std::string& rel, bool old) {
    write_test_file(cache / rel, "x");
    if (old) fs::last_write_time(cache / rel, old_time);
  };
  put("uie.part", true);
  put("lfm25.part", false);
  put("notes.txt", true);
  put("other.part", true);
  put("aiguard/model.onnx.part", true);
  put("old-project/main.c", true);
  put("photos-2024/p.jpg", true);
  // A folder whose name merely begins like a leftover's must be treated as foreign.
  fs::create_directories(cache / "lfm25.part.d");
  for (const char* folder : {"aiguard", "old-project", "photos-2024", "lfm25.part.d"}) {
    // Done last, because creating files inside a folder renews the folder's own time.
    fs::last_write_time(cache / folder, old_time);
  }
  const StaleDownloadSweep sweep = remove_stale_downloads(dir.path() / "models");
  // The old "uie.part" and the "aiguard" folder. "lfm25.part" is too recent, and since a download
  // could have made it, it is not listed as left alone either.
  EXPECT_EQ(sweep.removed, 2u);
  EXPECT_EQ(sweep.left_alone,
            (std::vector<std::string>{"lfm25.part.d", "notes.txt", "old-project", "other.part", "photos-2024"}));
  EXPECT_EQ(stale_download_note(sweep), "the download clean-up left alone 5 entries of " + cache.string() +
                                            " that no download made: lfm25.part.d notes.txt old-project other.part "
                                            "photos-2024");
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(cache)) left.push_back(fs::relative(e.path(), cache).string());
  // Directory iteration has no fixed order, so the paths are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"lfm25.part", "lfm25.part.d", "notes.txt", "old-project",
                                            "old-project/main.c", "other.part", "photos-2024", "photos-2024/p.jpg"}));
  EXPECT_EQ(remove_stale_downloads(dir.path() / "missing").removed, 0u);
}

// A package folder with a fresh file counts as fresh; an old one goes with
// the links in it, and what the links point at stays.
TEST(StaleDownloadsTest, PackageFolderCountsFromNewestFileAndLinksAreNotFollowed) {
  testing::TempDir dir;
  const fs::path cache = dir.path() / "models" / ".downloads";
  const fs::path outside = dir.path() / "outside";
  write_test_file(outside / "keep.txt", "keep");
  const auto old_time = fs::file_time_type::clock::now() - kStaleDownloadAge - std::chrono::hours(1);
  write_test_file(cache / "uie" / "config.json", "x");
  write_test_file(cache / "uie" / "model.onnx.part", "x");
  // In "uie" this file and the folder are old but the part beside it is new, and the newest file
  // decides.
  fs::last_write_time(cache / "uie" / "config.json", old_time);
  write_test_file(cache / "aiguard" / "model.onnx.part", "x");
  fs::last_write_time(cache / "aiguard" / "model.onnx.part", old_time);
  fs::create_directory_symlink(outside, cache / "aiguard" / "link");
  // Set after the link is made, since adding an entry renews the folder's time. The link and its
  // target are themselves new, so the removal also shows that they do not make the folder count as
  // fresh.
  fs::last_write_time(cache / "aiguard", old_time);
  fs::last_write_time(cache / "uie", old_time);
  // A link with a leftover's name is no leftover either.
  fs::create_directory_symlink(outside, cache / "lfm25");
  // Only "aiguard" goes.
  EXPECT_EQ(remove_stale_downloads(dir.path() / "models").removed, 1u);
  EXPECT_TRUE(fs::exists(cache / "uie" / "model.onnx.part"));
  EXPECT_FALSE(fs::exists(cache / "aiguard"));
  EXPECT_TRUE(fs::is_symlink(cache / "lfm25"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// A ".downloads" that is a link to another folder is never entered: old
// files there stay through the start-up sweep and an uninstall, the link
// is logged once, and the sweep and the uninstall work in the folder
// downloads use instead.
TEST(StaleDownloadsTest, LinkedDownloadsFolderIsLeftAlone) {
  testing::TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  const fs::path models = dir.path() / "models";
  const auto old_time = fs::file_time_type::clock::now() - kStaleDownloadAge - std::chrono::hours(24);
  // Two of these would be valid leftovers if the link were followed, old enough to be removed.
  for (const char* rel : {"photos-2024/p.jpg", "uie.part", "uie/model.onnx.part"}) {
    write_test_file(elsewhere / rel, "x");
    fs::last_write_time(elsewhere / rel, old_time);
  }
  for (const char* folder : {"photos-2024", "uie"}) fs::last_write_time(elsewhere / folder, old_time);
  fs::create_directories(models);
  fs::create_directory_symlink(elsewhere, models / ".downloads");
  ::testing::internal::CaptureStderr();
  // The linked folder is not even read: its foreign files are missing from `left_alone`, and so
  // there is no note.
  StaleDownloadSweep sweep = remove_stale_downloads(models);
  EXPECT_EQ(sweep.removed, 0u);
  EXPECT_EQ(sweep.left_alone, std::vector<std::string>{});
  EXPECT_EQ(stale_download_note(sweep), std::nullopt);

  // The replacement folder is swept like an ordinary cache folder.
  write_test_file(models / ".downloads-1" / "lfm25.part", "x");
  fs::last_write_time(models / ".downloads-1" / "lfm25.part", old_time);
  sweep = remove_stale_downloads(models);
  EXPECT_EQ(sweep.removed, 1u);
  // A new file, so it is the uninstall that removes it and not its age.
  write_test_file(models / ".downloads-1" / "uie.part", "x");
  EXPECT_TRUE(purge_download_cache(models, "uie").ok());
  EXPECT_FALSE(fs::exists(models / ".downloads-1" / "uie.part"));
  // The capture spans two sweeps and an uninstall, so the single message expected below covers
  // three uses of the same link.
  const std::string log = ::testing::internal::GetCapturedStderr();

  for (const char* rel : {"photos-2024/p.jpg", "uie.part", "uie/model.onnx.part"}) {
    EXPECT_TRUE(fs::exists(elsewhere / rel)) << rel;
  }
  EXPECT_TRUE(fs::is_symlink(models / ".downloads"));
  const std::string named = (models / ".downloads").string() + " is no plain folder";
  const size_t first = log.find(named);
  EXPECT_NE(first, std::string::npos) << log;
  // Searching again from just past the first hit must find nothing, which proves the message
  // appears once.
  EXPECT_EQ(log.find(named, first + 1), std::string::npos) << log;
}

TEST(HttpStatusTextTest, Phrases) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(416), "416 Range Not Satisfiable");
  // A code without a known phrase still gives a text with its number.
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace tr::redactor
