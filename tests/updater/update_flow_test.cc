// The update check and the installation against a local server, with the
// process-wide update state and the events the page would receive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/fake_platform.h"
#include "platform/security_state.h"
#include "testsupport/http_test_server.h"
#include "testsupport/minisign_fixture.h"
#include "testsupport/temp_dir.h"
#include "updater/update_check.h"
#include "updater/update_install.h"
#include "updater/update_state.h"

namespace tr::updater {
namespace {

using tr::testing::HttpTestServer;
using tr::testing::MinisignKey;
using tr::testing::TestHttpResponse;

// Records what would be started instead of starting it, so a test can check the exact command line
// and no installer really runs.
class RecordingLauncher : public platform::ProcessLauncher {
 public:
  Result<int> run(const std::vector<std::string>&, std::chrono::milliseconds) override { return 0; }
  Status start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return Status::Ok();
  }
  // One entry for each start, in order. It is not cleared between installs, so an empty list means
  // that nothing was started during the whole test.
  std::vector<std::vector<std::string>> started;
};

// 17 bytes, starting with "#!" because an installer that is neither a script nor an ELF file is
// refused before it is started.
constexpr char kInstaller[] = "#!/bin/sh\nexit 0\n";

// Runs the check and the installation inside the test process. The update state and the security
// log belong to the process rather than to the fixture, so they have to be reset for each test,
// while the server, the key and the fake platform are new anyway.
class UpdateFlowTest : public ::testing::Test {
 protected:
  UpdateFlowTest() {
    // Comes before anything else, so that an update held or a request logged by an earlier test
    // cannot show up in this one.
    reset_update_state_for_testing();
    platform::reset_security_state_for_testing();
    config_.service.endpoints = {server_.url("/latest.json")};
    config_.service.pubkey = key_.pubkey_base64();
    // The local server speaks plain http, so insecure transport has to be allowed.
    // SetUpFailureLogsNothing turns this flag off and gets a refusal before a request is made.
    config_.service.dangerous_insecure_transport_protocol = true;
    config_.service.allow_plain_http = true;
    config_.service.stall_timeout = std::chrono::seconds(2);
    // Lower than the 0.4.0 published by default, so a plain check finds an update.
    config_.app_version = "0.3.0";
    publish("0.4.0", R"("Fixes")", TestHttpResponse::text(200, kInstaller));
  }
  // Drops a held update and its installer, so they do not outlive the test in the process-wide
  // state.
  ~UpdateFlowTest() override { reset_update_state_for_testing(); }

  // Publishes a release whose installer is `installer`, signed for `version`.
  void publish(const std::string& version, const std::string& notes_json, TestHttpResponse installer) {
    // The body is signed here, before the response is moved to the server below. The notes go into
    // the manifest as raw JSON, so callers pass either null or a string with its own quotes.
    std::string sig = key_.sign_base64(installer.body, "timestamp:1\tversion:" + version);
    server_.respond("/latest.json",
                    TestHttpResponse::text(200, R"({"version":")" + version + R"(","notes":)" + notes_json +
                                                    R"(,"platforms":{"linux-x86_64":{"url":")" +
                                                    server_.url("/installer") + R"(","signature":")" + sig + R"("}}})"));
    server_.respond("/installer", std::move(installer));
  }

  // Runs on the calling thread and returns the final status, so the events of the check are
  // complete on return. Tests that need to act in the middle of a check call it from a second
  // thread.
  UpdateStatus check(bool auto_download, bool offline = false, const StopRequested& stop = nullptr) {
    return run_update_check(*fake_.platform().events, config_, offline, auto_download, stop);
  }
  // The fake process keeps the exit code instead of ending the test, so a successful installation
  // returns here.
  Status install(bool offline = false, const StopRequested& stop = nullptr) {
    return install_ready_update(*fake_.platform().events, config_, offline, launcher_, *fake_.platform().process,
                                stop);
  }
  // Waits until the server has received `n` requests for `path` and the
  // stored status is of `kind`.
  void wait_for(const std::string& path, size_t n, UpdateStatusKind kind) const {
    // Both conditions are needed. The server notes the request on its side while the checking
    // thread sets the status on its own, so one of them alone would not show that the check has
    // reached the wanted point.
    for (;;) {
      size_t seen = 0;
      for (const auto& r : server_.requests()) seen += r.path == path;
      if (seen >= n && current_update_status().kind == kind) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The payloads of the events sent after the first `from`.
  std::vector<std::string> payloads(size_t from = 0) const {
    std::vector<std::string> out;
    // A copy taken once, so the loop works on a fixed list. A test passes the event count from
    // before an action as `from` to see only what the action sent; if nothing was sent, the result
    // is empty.
    std::vector<platform::FakePlatform::Event> events = fake_.events();
    for (size_t i = from; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "app-update-status");
      out.push_back(events[i].payload);
    }
    return out;
  }
  // Counts what reached the server, which shows whether an installation used a held installer or
  // downloaded it again.
  size_t installer_requests() const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == "/installer";
    return n;
  }
  // Newest first: a check followed by a download gives the download's purpose and then the
  // check's.
  std::vector<std::string> log_purposes() const {
    std::vector<std::string> out;
    for (const auto& r : platform::snapshot_security_state().recent_outbound_requests) out.push_back(r.purpose);
    return out;
  }

  HttpTestServer server_;
  MinisignKey key_;
  // Tests change this between calls to vary the endpoints, the limits or the running version. Each
  // check and installation is handed it as it stands then.
  UpdateConfig config_;
  platform::FakePlatform fake_;
  RecordingLauncher launcher_;
};

const char kReady[] = R"({"kind":"ready_to_install","version":"0.4.0","notes":"Fixes"})";

// The check finds the release but holds no installer, so the installation has to download, verify
// and start it, and then end the program with 0.
TEST_F(UpdateFlowTest, CheckWithoutDownloadThenInstallDownloads) {
  EXPECT_EQ(serialize_update_status(check(false)), kReady);
  EXPECT_EQ(payloads(), (std::vector<std::string>{R"({"kind":"checking"})", kReady}));
  EXPECT_EQ(log_purposes(), std::vector<std::string>{"更新检查"});
  EXPECT_EQ(installer_requests(), 0u);

  ASSERT_TRUE(install().ok());
  EXPECT_EQ(installer_requests(), 1u);
  // The exit code is empty until exit is called, so this also proves that the call was made.
  EXPECT_EQ(fake_.exit_code(), 0);
  ASSERT_EQ(launcher_.started.size(), 1u);
  ASSERT_EQ(launcher_.started[0].size(), 1u);  // the installer's path, nothing else
  EXPECT_EQ(tr::testing::read_test_file(launcher_.started[0][0]), kInstaller);
  std::vector<std::string> p = payloads();
  // Two events from the check and at least one from the installation; this guards the access to
  // p[2] below.
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[2], R"({"kind":"downloading","version":"0.4.0","downloadedBytes":0,"totalBytes":null})");
  // No closing progress event: anything after the first is a throttled one.
  for (size_t i = 3; i < p.size(); ++i) EXPECT_EQ(p[i].find(R"({"kind":"downloading")"), 0u) << p[i];
  // Just two requests in all: the installation fetches the installer but does not ask for the
  // manifest again.
  EXPECT_EQ(log_purposes(), (std::vector<std::string>{"更新包下载", "更新检查"}));
  // The update was taken: nothing is left to install.
  EXPECT_EQ(install().error(), kNoReadyUpdate);
}

TEST_F(UpdateFlowTest, CheckWithDownloadPublishesThrottledProgress) {
  // 10 + 2000 + 1 = 2011 bytes, which makes 202 pieces of at most 10 bytes.
  const std::string body = "#!/bin/sh\n" + std::string(2000, '#') + "\n";
  TestHttpResponse slow = TestHttpResponse::text(200, body);
  slow.chunk_size = 10;  // about 200 pieces, 1 ms apart
  slow.chunk_delay = std::chrono::milliseconds(1);
  // With no length announced, the total stays null in the progress events until the transfer is
  // complete.
  slow.omit_content_length = true;
  publish("v0.4.0", "null", slow);

  UpdateStatus s = check(true);
  EXPECT_EQ(serialize_update_status(s), R"({"kind":"ready_to_install","version":"0.4.0","notes":null})");
  std::vector<std::string> p = payloads();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p[0], R"({"kind":"checking"})");
  EXPECT_EQ(p[1], R"({"kind":"downloading","version":"0.4.0","downloadedBytes":0,"totalBytes":null})");
  const std::string size = std::to_string(body.size());
  // The event before the last is the final progress. As no total was announced, the received count
  // stands in for it, giving 2011 of 2011.
  EXPECT_EQ(p[p.size() - 2],
            R"({"kind":"downloading","version":"0.4.0","downloadedBytes":)" + size + R"(,"totalBytes":)" + size + "}");
  EXPECT_EQ(p.back(), serialize_update_status(s));
  // Between the first and the final: rising counts without a total (none was
  // announced), and far fewer events than pieces.
  uint64_t last = 0;
  // Starts after the checking and first downloading events and leaves out the last two, the final
  // progress and the ready status.
  for (size_t i = 2; i + 2 < p.size(); ++i) {
    EXPECT_NE(p[i].find("\"totalBytes\":null"), std::string::npos) << p[i];
    // 18 is the length of the searched text, two quotes, 15 letters and a colon, so `at` points to
    // the first digit.
    size_t at = p[i].find("\"downloadedBytes\":") + 18;
    uint64_t count = std::stoull(p[i].substr(at));
    EXPECT_GT(count, last) << p[i];
    last = count;
  }
  // Four fixed events plus fewer than 100 throttled ones, against the 202 pieces that arrived.
  EXPECT_LT(p.size(), 4u + 100u);
  EXPECT_EQ(log_purposes(), (std::vector<std::string>{"更新包下载", "更新检查"}));

  // The installer is held: installing needs no request, even offline.
  size_t before = installer_requests();
  ASSERT_TRUE(install(/*offline=*/true).ok());
  EXPECT_EQ(installer_requests(), before);
  EXPECT_EQ(fake_.exit_code(), 0);
}

// Follows one held update through later checks: a check that fails leaves it alone, while a check
// that gets a clear answer of no update removes it.
TEST_F(UpdateFlowTest, OutcomesReplaceOrKeepTheHeldUpdate) {
  ASSERT_EQ(check(true).kind, UpdateStatusKind::kReadyToInstall);
  // A failed check keeps the update found earlier, with its installer.
  server_.respond("/latest.json", TestHttpResponse::text(500, ""));
  EXPECT_EQ(serialize_update_status(check(true)),
            R"({"kind":"error","message":"检查更新失败: Could not fetch a valid release JSON from the remote"})");
  // An unchanged count after the installation shows that the installer fetched before the failed
  // check was the one used.
  size_t before = installer_requests();
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(installer_requests(), before);

  // A check that finds nothing drops it.
  publish("0.4.0", "null", TestHttpResponse::text(200, kInstaller));
  // The installation above took the earlier update, so a new one must be held before the next
  // check can drop it.
  ASSERT_EQ(check(true).kind, UpdateStatusKind::kReadyToInstall);
  server_.respond("/latest.json", TestHttpResponse::text(204, ""));
  EXPECT_EQ(check(true).kind, UpdateStatusKind::kUpToDate);
  EXPECT_EQ(install().error(), kNoReadyUpdate);
}

TEST_F(UpdateFlowTest, FailedDownloadsAndSignatures) {
  // A download answered 404 at check time: no final progress event.
  server_.respond("/installer", TestHttpResponse::text(404, ""));
  UpdateStatus s = check(true);
  EXPECT_EQ(s.message, "下载或校验更新包失败: `Download request failed with status: 404 Not Found`");
  std::vector<std::string> p = payloads();
  EXPECT_EQ(p.size(), 3u);  // checking, the first downloading, the error

  // A signature that does not verify: the final progress event came first.
  publish("0.4.0", "null", TestHttpResponse::text(200, kInstaller));
  // Must follow publish(), which sets the same route. The manifest keeps the signature of
  // kInstaller while the server now sends 19 other bytes, so the download completes and only the
  // verification fails.
  server_.respond("/installer", TestHttpResponse::text(200, "#!/bin/sh\nrm -rf /\n"));
  size_t mark = fake_.events().size();
  s = check(true);
  EXPECT_EQ(s.message,
            "下载或校验更新包失败: the signature does not verify: the file was altered or not signed with this key");
  p = payloads(mark);
  // At least checking, the first downloading event, the final one and the error.
  ASSERT_GE(p.size(), 4u);
  EXPECT_NE(p[p.size() - 2].find("\"downloadedBytes\":19,\"totalBytes\":19"), std::string::npos) << p[p.size() - 2];
}

TEST_F(UpdateFlowTest, StrictOfflineMode) {
  // The check sends nothing and keeps a held update.
  ASSERT_EQ(check(false).kind, UpdateStatusKind::kReadyToInstall);
  size_t requests = server_.requests().size();
  EXPECT_EQ(serialize_update_status(check(true, /*offline=*/true)), R"({"kind":"blocked_by_offline_mode"})");
  EXPECT_EQ(server_.requests().size(), requests);
  // The one entry belongs to the first check; the blocked check logged nothing.
  EXPECT_EQ(log_purposes().size(), 1u);

  // Installing without a held installer is refused and the update stays.
  Status refused = install(/*offline=*/true);
  EXPECT_EQ(refused.error(), kOfflineNoDownload);
  EXPECT_EQ(current_update_status().kind, UpdateStatusKind::kBlockedByOfflineMode);
  EXPECT_EQ(server_.requests().size(), requests);
  ASSERT_TRUE(install().ok());  // with the mode off again it downloads and installs

  // A settings save in strict offline mode drops a held update unless it is ready.
  ASSERT_EQ(check(true).kind, UpdateStatusKind::kReadyToInstall);
  // Only events after this point count, so the empty list below means that the save left the ready
  // update alone and published nothing.
  size_t mark = fake_.events().size();
  block_updates_for_offline_mode(*fake_.platform().events);
  EXPECT_TRUE(payloads(mark).empty());
  server_.respond("/latest.json", TestHttpResponse::text(500, ""));
  ASSERT_EQ(check(true).kind, UpdateStatusKind::kError);  // still held behind the error
  block_updates_for_offline_mode(*fake_.platform().events);
  // Here the stored status was an error, so the save does drop the held update and says so with an
  // event.
  EXPECT_EQ(payloads().back(), R"({"kind":"blocked_by_offline_mode"})");
  EXPECT_EQ(install().error(), kNoReadyUpdate);
}

TEST_F(UpdateFlowTest, StrictOfflineModeSavedDuringACheckStopsIt) {
  // Saved while the manifest request waits for its answer: that request is
  // cut off and no installer is asked for.
  TestHttpResponse stall;
  // The server takes the request but holds back its answer, which keeps the check in its checking
  // status until the save.
  stall.stall_before_head = true;
  server_.respond("/latest.json", stall);
  UpdateStatus outcome;
  // The stop condition is made on this thread just before the check begins, and wait_for then
  // makes sure that the save comes after it. The outcome is read only after join(), so the two
  // threads do not touch it at the same time.
  std::thread first([&] { outcome = check(true, false, stop_when_offline_mode_saved()); });
  wait_for("/latest.json", 1, UpdateStatusKind::kChecking);
  block_updates_for_offline_mode(*fake_.platform().events);
  first.join();
  EXPECT_EQ(serialize_update_status(outcome), R"({"kind":"blocked_by_offline_mode"})");
  EXPECT_EQ(current_update_status(), outcome);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(log_purposes(), std::vector<std::string>{"更新检查"});

  // Saved while the installer arrives: the transfer stops, nothing is held.
  TestHttpResponse installer = TestHttpResponse::text(200, kInstaller);
  // Sends 5 of the 17 bytes and then stalls, so the save falls in the middle of the transfer.
  installer.stall_after = 5;
  publish("0.4.0", "null", installer);
  size_t before = server_.requests().size();
  // The stop condition is made anew after the first save. This check still gets as far as
  // downloading, so an earlier save does not stop a later check.
  std::thread second([&] { outcome = check(true, false, stop_when_offline_mode_saved()); });
  wait_for("/installer", 1, UpdateStatusKind::kDownloading);
  block_updates_for_offline_mode(*fake_.platform().events);
  second.join();
  EXPECT_EQ(outcome.kind, UpdateStatusKind::kBlockedByOfflineMode);
  EXPECT_EQ(current_update_status().kind, UpdateStatusKind::kBlockedByOfflineMode);
  EXPECT_EQ(server_.requests().size(), before + 2);  // the manifest and the one installer request
  EXPECT_EQ(install().error(), kNoReadyUpdate);
  EXPECT_EQ(payloads().back(), R"({"kind":"blocked_by_offline_mode"})");

  // A stop that is already on sends nothing at all.
  before = server_.requests().size();
  // This condition is true from the start, so the check is blocked before the manifest is
  // requested.
  EXPECT_EQ(check(true, false, [] { return true; }).kind, UpdateStatusKind::kBlockedByOfflineMode);
  EXPECT_EQ(server_.requests().size(), before);
}

// The same save as above, but during an installation. The difference is what remains: a check cut
// off while downloading holds nothing, whereas the installation puts back the update it had taken.
TEST_F(UpdateFlowTest, StrictOfflineModeSavedDuringAnInstallStopsItsDownload) {
  TestHttpResponse installer = TestHttpResponse::text(200, kInstaller);
  installer.stall_after = 5;
  publish("0.4.0", "null", installer);
  // Found without its installer, so the installation below must download it and meets the stall.
  ASSERT_EQ(check(false).kind, UpdateStatusKind::kReadyToInstall);
  Status installed;
  std::thread t([&] { installed = install(false, stop_when_offline_mode_saved()); });
  wait_for("/installer", 1, UpdateStatusKind::kDownloading);
  block_updates_for_offline_mode(*fake_.platform().events);
  t.join();
  EXPECT_EQ(installed.error(), kOfflineNoDownload);
  EXPECT_EQ(current_update_status().kind, UpdateStatusKind::kBlockedByOfflineMode);
  EXPECT_EQ(installer_requests(), 1u);
  // The cut-off bytes were not handed to the launcher.
  EXPECT_TRUE(launcher_.started.empty());
  // The update is held again and installs once requests are allowed.
  publish("0.4.0", "null", TestHttpResponse::text(200, kInstaller));
  // The installation does not read the manifest again but uses the update found earlier. The same
  // installer bytes are served, now without the stall, so the signature it holds still fits.
  ASSERT_TRUE(install().ok());
  // The transfer that was cut off and the one that completed.
  EXPECT_EQ(installer_requests(), 2u);
}

TEST_F(UpdateFlowTest, SlowServersEndChecksWithTheLimitThatEndedThem) {
  // A manifest trickled byte by byte: bounded as a whole, not by stalls.
  config_.service.manifest_timeout = std::chrono::milliseconds(300);
  // 419 bytes at 50 ms each would take about 21 seconds. Every byte comes long before the 2 second
  // stall limit, so only the limit for the whole request can end it.
  TestHttpResponse trickle = TestHttpResponse::text(200, std::string(400, ' ') + R"({"version":"0.4.0"})");
  trickle.chunk_size = 1;
  trickle.chunk_delay = std::chrono::milliseconds(50);
  server_.respond("/latest.json", trickle);
  UpdateStatus s = check(true);
  EXPECT_EQ(s.message,
            "检查更新失败: the release manifest did not arrive within 300 ms, the limit for the whole request; it was "
            "stopped");

  // An installer trickled byte by byte: too slow on average over a window.
  config_.service.manifest_timeout = std::chrono::milliseconds(10000);
  config_.service.download_speed_window = std::chrono::milliseconds(300);
  // One byte every 20 ms is about 50 bytes per second, far below this minimum, so the first window
  // of 300 ms already ends the download.
  config_.service.min_download_bytes_per_second = 1000000;
  TestHttpResponse slow = TestHttpResponse::text(200, "#!/bin/sh\n" + std::string(2000, '#') + "\n");
  slow.chunk_size = 1;
  slow.chunk_delay = std::chrono::milliseconds(20);
  publish("0.4.0", "null", slow);
  s = check(true);
  EXPECT_EQ(s.message,
            "下载或校验更新包失败: the installer download was stopped: it averaged less than 1000000 bytes per "
            "second over 300 ms, the lowest speed allowed");
  // The check has ended: the next one runs.
  publish("0.4.0", "null", TestHttpResponse::text(200, kInstaller));
  // The strict speed limits are still set, but the 17 bytes are sent at once and not trickled.
  EXPECT_EQ(check(true).kind, UpdateStatusKind::kReadyToInstall);
}

TEST_F(UpdateFlowTest, InstallFailuresPutTheUpdateBack) {
  // A download that fails leaves the update without an installer.
  ASSERT_EQ(check(false).kind, UpdateStatusKind::kReadyToInstall);
  // Replaced after the check, so the failure strikes during the installation.
  server_.respond("/installer", TestHttpResponse::text(503, ""));
  Status s = install();
  EXPECT_EQ(s.error(), "下载或校验更新包失败: `Download request failed with status: 503 Service Unavailable`");
  // The error returned to the caller is also the stored status, word for word.
  EXPECT_EQ(current_update_status(), UpdateStatus::error(s.error()));

  // An installer that cannot be started is kept, so a retry needs no download.
  const std::string not_runnable = "MZ\x90 a Windows program";
  publish("0.4.0", "null", TestHttpResponse::text(200, not_runnable));
  ASSERT_EQ(check(true).kind, UpdateStatusKind::kReadyToInstall);
  size_t before = installer_requests();
  s = install();
  EXPECT_EQ(s.error(), "安装更新失败: the installer is neither an ELF executable nor a script starting with \"#!\"");
  // The same error again, not kNoReadyUpdate, shows that the first failure put the update back.
  // The unchanged request count below shows that its installer came back with it.
  EXPECT_EQ(install().error(), s.error());
  EXPECT_EQ(installer_requests(), before);
  EXPECT_TRUE(launcher_.started.empty());
  // A failed installation must leave the program running.
  EXPECT_FALSE(fake_.exit_code().has_value());
}

// The stalled manifest keeps the first check running on its own thread while a second one is asked
// for.
TEST_F(UpdateFlowTest, OneCheckAtATime) {
  TestHttpResponse stall;
  stall.stall_before_head = true;
  server_.respond("/latest.json", stall);
  std::thread first([&] { check(true); });
  while (current_update_status().kind != UpdateStatusKind::kChecking) std::this_thread::yield();
  // The second call answers the stored status at once and publishes nothing.
  EXPECT_EQ(serialize_update_status(check(true)), R"({"kind":"checking"})");
  // Breaks the stalled connection, so the first check fails and its thread can be joined.
  server_.stop();
  first.join();
  std::vector<std::string> p = payloads();
  // Both events belong to the first check, the start and the error; the second call added none.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], R"({"kind":"checking"})");
  EXPECT_NE(p[1].find(R"({"kind":"error","message":"检查更新失败: )"), std::string::npos) << p[1];
  // The server is gone, so this check fails too. An error instead of the checking status proves
  // that the first check gave up its place when it failed.
  EXPECT_EQ(check(false).kind, UpdateStatusKind::kError);  // the next call checks again
}

TEST_F(UpdateFlowTest, WithoutAnUpdateServiceNothingIsSent) {
  config_.service.endpoints.clear();
  EXPECT_EQ(serialize_update_status(check(true)), R"({"kind":"error","message":"未配置更新服务"})");
  // The error is the only event: the missing endpoint is noticed before checking is announced.
  EXPECT_EQ(payloads(), std::vector<std::string>{R"({"kind":"error","message":"未配置更新服务"})"});
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(log_purposes().empty());
}

TEST_F(UpdateFlowTest, SetUpFailureLogsNothing) {
  // The first endpoint would be acceptable and the second is not. The check is refused at set-up,
  // before the first is contacted, so nothing reaches the log.
  config_.service.endpoints = {"https://127.0.0.1:1/latest.json", "ftp://elsewhere/latest.json"};
  config_.service.dangerous_insecure_transport_protocol = false;
  EXPECT_EQ(check(true).message,
            "初始化更新器失败: The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_TRUE(log_purposes().empty());
}

// Plain semantic versioning ignores the build part when comparing, but here it counts:
// 0.3.0+build.7 is newer than 0.3.0, equal to itself and older than 0.3.0+build.8.
TEST_F(UpdateFlowTest, BuildMetadataOrdersReleases) {
  publish("0.3.0+build.7", "null", TestHttpResponse::text(200, kInstaller));
  EXPECT_EQ(serialize_update_status(check(false)),
            R"({"kind":"ready_to_install","version":"0.3.0+build.7","notes":null})");
  // The published release stays the same; only the running version changes.
  config_.app_version = "0.3.0+build.7";
  EXPECT_EQ(check(false).kind, UpdateStatusKind::kUpToDate);
  config_.app_version = "0.3.0+build.8";
  EXPECT_EQ(check(false).kind, UpdateStatusKind::kUpToDate);
}

TEST_F(UpdateFlowTest, ContentLengthThatDoesNotReadAnnouncesNoTotal) {
  const std::string size = std::to_string(std::string(kInstaller).size());
  // A negative length and one that is no number are both treated as if none had been announced,
  // and the download still succeeds.
  for (const char* value : {"-5", "abc"}) {
    SCOPED_TRACE(value);
    TestHttpResponse odd = TestHttpResponse::text(200, kInstaller);
    odd.content_length = value;
    publish("0.4.0", "null", odd);
    size_t mark = fake_.events().size();
    EXPECT_EQ(check(true).kind, UpdateStatusKind::kReadyToInstall) << current_update_status().message;
    std::vector<std::string> p = payloads(mark);
    ASSERT_GE(p.size(), 3u);
    // The final progress event falls back on the count.
    EXPECT_EQ(p[p.size() - 2],
              R"({"kind":"downloading","version":"0.4.0","downloadedBytes":)" + size + R"(,"totalBytes":)" + size + "}");
  }
  // A valid length that the body falls short of still fails the download.
  TestHttpResponse short_body = TestHttpResponse::text(200, kInstaller);
  // 100 bytes announced but only 17 sent. A length that reads correctly is binding, so the short
  // transfer is an error, not a complete download.
  short_body.content_length = "100";
  publish("0.4.0", "null", short_body);
  EXPECT_EQ(check(true).message, "下载或校验更新包失败: the installer's transfer ended after " + size +
                                     " of the 100 bytes its Content-Length announced");
}

// Every start fails, which leads launch_installer into its clean-up.
class FailingLauncher : public platform::ProcessLauncher {
 public:
  Result<int> run(const std::vector<std::string>&, std::chrono::milliseconds) override { return 0; }
  Status start(const std::vector<std::string>&) override { return Error("cannot start"); }
};

// The installer is written to a new folder before it is started. When the start fails, nothing
// would use that folder again, so it must be gone and the launcher's error passed on unchanged.
TEST(LaunchInstallerTest, RemovesTheFolderOfAnInstallerThatDidNotStart) {
  tr::testing::TempDir tmp;
  FailingLauncher launcher;
  Result<std::filesystem::path> path = launch_installer("#!/bin/sh\n", tmp.path(), launcher);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "cannot start");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(LaunchInstallerTest, StartUpRemovesFoldersOfEarlierRuns) {
  tr::testing::TempDir tmp;
  RecordingLauncher launcher;
  // After a successful start the folder stays, because the running installer still needs its file.
  // A later start-up has to remove it.
  Result<std::filesystem::path> left = launch_installer("#!/bin/sh\n", tmp.path(), launcher);
  ASSERT_TRUE(left.ok());
  // The same kind of name as a real one, the prefix and six characters, so it counts as a leftover
  // although no launch made it.
  std::filesystem::create_directory(tmp.path() / "tredaction-update-abcdef");
  // Not ours by name, or not a folder: kept.
  std::filesystem::create_directory(tmp.path() / "tredaction-update-keep-me");
  std::filesystem::create_directory(tmp.path() / "elsewhere");
  tr::testing::write_test_file(tmp.path() / "elsewhere" / "f", "x");
  // The name fits, so only its being a link saves it. The file checked in "elsewhere" shows that
  // the link was not followed either.
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "tredaction-update-link00");
  tr::testing::write_test_file(tmp.path() / "tredaction-update-file00", "x");

  // The folder of the launch above and the "abcdef" one.
  EXPECT_EQ(remove_leftover_installer_folders(tmp.path()), 2u);
  EXPECT_FALSE(std::filesystem::exists(left->parent_path()));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "tredaction-update-abcdef"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "tredaction-update-keep-me"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "elsewhere" / "f"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp.path() / "tredaction-update-link00"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "tredaction-update-file00"));
  // A directory that does not exist counts as having no leftovers instead of failing.
  EXPECT_EQ(remove_leftover_installer_folders(tmp.path() / "missing"), 0u);
}

TEST(LaunchInstallerTest, WritesAPrivateCopyAndStartsIt) {
  tr::testing::TempDir tmp;
  RecordingLauncher launcher;
  // The literal is split because a hex escape takes in every hex digit after it, and the E would
  // otherwise become part of \x7f.
  Result<std::filesystem::path> path = launch_installer("\x7f" "ELF rest", tmp.path(), launcher);
  ASSERT_TRUE(path.ok()) << path.error();
  struct stat dir_st {}, file_st {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &dir_st), 0);
  ASSERT_EQ(::stat(path->c_str(), &file_st), 0);
  // The mask leaves the permission bits. 0700 keeps other users from reading or replacing the
  // installer before it runs, and the file itself needs the execute bit to be started.
  EXPECT_EQ(dir_st.st_mode & 0777, 0700u);
  EXPECT_EQ(file_st.st_mode & 0777, 0700u);
  EXPECT_EQ(launcher.started, (std::vector<std::vector<std::string>>{{path->string()}}));
  // Each launch gets a fresh folder.
  Result<std::filesystem::path> again = launch_installer("#!x", tmp.path(), launcher);
  // A new folder for each launch means that an installer still running from an earlier one is not
  // overwritten.
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->parent_path(), path->parent_path());
  // An empty installer has no recognizable beginning and is refused.
  EXPECT_FALSE(launch_installer("", tmp.path(), launcher).ok());
}

// Fixes the JSON the page receives: each kind writes only its own fields, so idle carries nothing
// but the kind.
TEST(UpdateStatusJsonTest, EveryKindWithItsFields) {
  UpdateStatus downloading = UpdateStatus::of(UpdateStatusKind::kDownloading);
  downloading.version = "1.0.0";
  // The largest 64-bit value. It must be printed with all its digits, which a detour through a
  // floating-point number would lose.
  downloading.downloaded_bytes = 18446744073709551615u;
  downloading.total_bytes = 5;
  UpdateStatus ready = UpdateStatus::of(UpdateStatusKind::kReadyToInstall);
  // The notes are left unset on purpose; they must appear as null, not be left out.
  ready.version = "1.0.0";
  struct Case {
    UpdateStatus status;
    const char* json;
  } cases[] = {
      {UpdateStatus::of(UpdateStatusKind::kIdle), R"({"kind":"idle"})"},
      {UpdateStatus::of(UpdateStatusKind::kUpToDate), R"({"kind":"up_to_date"})"},
      {downloading, R"({"kind":"downloading","version":"1.0.0","downloadedBytes":18446744073709551615,"totalBytes":5})"},
      {ready, R"({"kind":"ready_to_install","version":"1.0.0","notes":null})"},
      {UpdateStatus::error("a \"b\"\n"), R"({"kind":"error","message":"a \"b\"\n"})"},
  };
  // In the error case the quotes and the newline of the message must come out as JSON escapes.
  for (const Case& c : cases) EXPECT_EQ(serialize_update_status(c.status), c.json);
}

}  // namespace
}  // namespace tr::updater
