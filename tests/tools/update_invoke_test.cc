// The update commands through build/tredaction-invoke against a local
// update server, with a key and signatures made by minisign.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testsupport/http_test_server.h"
#include "testsupport/minisign_fixture.h"
#include "testsupport/temp_dir.h"
#include "tools/invoke_testutil.h"

namespace {

using tr::testing::HttpTestServer;
using tr::testing::MinisignKey;
using tr::testing::TestHttpResponse;

// Each test gets its own server and key, so request counts and signatures never mix between tests.
// A test publishes its answers first and then runs the tool, which learns the endpoint, the public
// key and its own version from env().
class UpdateInvokeTest : public tr::testing::InvokeFixture {
 protected:
  // The default running version is below the published 0.4.0, so a check finds an update. The
  // order of the entries matters: a test that swaps the public key overwrites the one at index 1.
  std::vector<std::string> env(const std::string& running = "0.3.0") const {
    return {"TR_INVOKE_UPDATE_ENDPOINT=" + server_.url("/latest.json"),
            "TR_INVOKE_UPDATE_PUBKEY=" + key_.pubkey_base64(), "TR_INVOKE_APP_VERSION=" + running};
  }
  // Signs the installer with key_, puts that signature and the installer's URL into the manifest,
  // and serves both. The trusted comment must name the released version: leaving only the
  // timestamp makes the tool refuse the installer, although the signature itself is genuine.
  void publish(const std::string& installer, const std::string& trusted_comment = "timestamp:1\tversion:0.4.0") {
    std::string sig = key_.sign_base64(installer, trusted_comment);
    server_.respond("/latest.json", TestHttpResponse::text(200, R"({"version":"0.4.0","notes":"新版本","platforms":{)"
                                                                R"("linux-x86_64":{"url":")" +
                                                                    server_.url("/installer") +
                                                                    R"(","signature":")" + sig + R"("}}})"));
    server_.respond("/installer", TestHttpResponse::text(200, installer));
  }

  HttpTestServer server_;
  MinisignKey key_;
};

// Must stay above kChecking, which is built from it: constants of one source file are initialized
// in the order of their definitions.
const std::string kEvent = "event app-update-status ";

// Keeps the first and the last line of every run of downloading events: the
// ones between are throttled progress, whose number depends on timing.
std::string collapse_progress(const std::string& out) {
  // Left open after the kind, so that it matches a progress line with whatever version and counts
  // follow.
  const std::string progress = kEvent + "{\"kind\":\"downloading\"";
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < out.size();) {
    size_t nl = out.find('\n', pos);
    // Output without a closing newline: the last line then runs to the end of the string, and pos
    // lands on out.size(), which ends the loop.
    if (nl == std::string::npos) nl = out.size() - 1;
    // The newline stays part of the line, so joining the kept lines gives back the original text.
    lines.push_back(out.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  std::string kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    // With 0 as the start position, rfind can match only at the beginning, which makes this a
    // prefix test.
    bool is_progress = lines[i].rfind(progress, 0) == 0;
    // A line is dropped only when both neighbours are progress as well. Of five progress lines in
    // a row the first and fifth stay, while a run of one or two stays whole. Neighbours are read
    // from the full list, so dropping one line does not affect the decision on the next.
    bool inner = is_progress && i > 0 && i + 1 < lines.size() && lines[i - 1].rfind(progress, 0) == 0 &&
                 lines[i + 1].rfind(progress, 0) == 0;
    if (!inner) kept += lines[i];
  }
  return kept;
}
const std::string kChecking = kEvent + "{\"kind\":\"checking\"}\n";

// Every case ends without an update, though autoDownload is on. The bad date comes with a usable
// version, URL and signature, so the date alone can cause the refusal.
TEST_F(UpdateInvokeTest, NoUpdateAndFailuresAreStatuses) {
  struct Case {
    const char* name;
    TestHttpResponse manifest;
    std::string status;
  } cases[] = {
      {"204", TestHttpResponse::text(204, ""), R"({"kind":"up_to_date"})"},
      {"same version", TestHttpResponse::text(200, R"({"version":"v0.3.0","platforms":{}})"), R"({"kind":"up_to_date"})"},
      {"500", TestHttpResponse::text(500, ""),
       R"({"kind":"error","message":"检查更新失败: Could not fetch a valid release JSON from the remote"})"},
      {"bad date", TestHttpResponse::text(200, R"({"version":"0.4.0","pub_date":"2026-12-17","url":"https://h/i","signature":"s"})"),
       R"({"kind":"error","message":"检查更新失败: invalid value for `pub_date`: premature end of input"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.respond("/latest.json", c.manifest);
    tr::testing::InvokeOutcome r =
        run_invoke({"cmd_check_for_update", R"({"autoDownload":true})", "cmd_get_update_status"}, env());
    // The status shows up three times: as the event, as the answer to the check, and as the stored
    // status read back. Even an error status is an "ok" answer, which is why the exit status is 0
    // in each case.
    EXPECT_EQ(r.out, kChecking + kEvent + c.status + "\nok " + c.status + "\nok " + c.status + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(UpdateInvokeTest, FoundUpdateWithAndWithoutDownload) {
  const std::string installer = "#!/bin/sh\nexit 0\n";
  publish(installer);
  const std::string ready = R"({"kind":"ready_to_install","version":"0.4.0","notes":"新版本"})";
  // Without the download the events go straight from checking to ready_to_install.
  tr::testing::InvokeOutcome r = run_invoke({"cmd_check_for_update", R"({"autoDownload":false})"}, env());
  EXPECT_EQ(r.out, kChecking + kEvent + ready + "\nok " + ready + "\n");

  r = run_invoke({"cmd_check_for_update", R"({"autoDownload":true})", "cmd_get_security_status"}, env());
  // The installer has 17 bytes, 10 in its first line and 7 in its second. Progress therefore
  // starts at 0 of null and ends at 17 of 17.
  const std::string n = std::to_string(installer.size());
  // The expected text stops inside the first logged request, leaving the fields after its target
  // domain open. The count of 2 is the manifest and the installer, and the log lists the newest
  // first, so the download leads.
  const std::string expected_prefix =
      kChecking + kEvent + R"({"kind":"downloading","version":"0.4.0","downloadedBytes":0,"totalBytes":null})" + "\n" +
      kEvent + R"({"kind":"downloading","version":"0.4.0","downloadedBytes":)" + n + R"(,"totalBytes":)" + n + "}\n" +
      kEvent + ready + "\nok " + ready + "\nok {\"outboundRequestCount\":2,\"recentOutboundRequests\":[{\"purpose\":"
      "\"更新包下载\",\"targetDomain\":\"127.0.0.1:" + std::to_string(server_.port()) + "\"";
  std::string out = collapse_progress(r.out);
  EXPECT_EQ(out.substr(0, expected_prefix.size()), expected_prefix) << r.out;

  // A release signed by another key is refused at download.
  MinisignKey other;
  std::vector<std::string> other_env = env();
  other_env[1] = "TR_INVOKE_UPDATE_PUBKEY=" + other.pubkey_base64();
  // The two commands fail in different ways. The check still answers "ok" with an error status,
  // but nothing is held afterwards, so the install command answers "err" and the tool exits with
  // 1.
  r = run_invoke({"cmd_check_for_update", R"({"autoDownload":true})", "cmd_install_ready_update"}, other_env);
  EXPECT_NE(r.out.find(R"(ok {"kind":"error","message":"下载或校验更新包失败: the signature was made with another key than the configured public key"})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("err \"当前没有已就绪的更新包可安装\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

// Runs the tool without env(), so it has only the settings it was built with. The test therefore
// makes sense only for a build without an update service and is skipped for others.
TEST_F(UpdateInvokeTest, ABuildWithoutUpdateSettingsSendsNothing) {
#if TR_TEST_BUILD_HAS_UPDATE_SERVICE
  GTEST_SKIP() << "this build was configured with an update service";
#endif
  // The start-up of the page: the status, then the delayed check.
  tr::testing::InvokeOutcome r = run_invoke(
      {"cmd_get_update_status", "cmd_check_for_update", R"({"autoDownload":true})", "cmd_get_security_status"});
  const std::string none = R"({"kind":"error","message":"未配置更新服务"})";
  // Compares everything before the security status: the first answer, the event of the check and
  // its answer. The error is already the status before a check has run, and no checking event
  // appears.
  EXPECT_EQ(r.out.substr(0, r.out.find("ok {\"outboundRequestCount\"")),
            "ok " + none + "\n" + kEvent + none + "\nok " + none + "\n")
      << r.out;
  EXPECT_NE(r.out.find("ok {\"outboundRequestCount\":0,\"recentOutboundRequests\":[]"), std::string::npos) << r.out;
}

TEST_F(UpdateInvokeTest, AnInstallerSignedWithoutItsVersionIsRefused) {
  // A genuine older installer, signed before the version was named, replayed
  // as a newer release.
  publish("#!/bin/sh\nexit 0\n", "timestamp:1");
  tr::testing::InvokeOutcome r =
      run_invoke({"cmd_check_for_update", R"({"autoDownload":true})", "cmd_install_ready_update"}, env());
  // The signature matches the bytes, so this refusal comes from the comment alone. Only the start
  // of the message is compared.
  EXPECT_NE(r.out.find("ok {\"kind\":\"error\",\"message\":\"下载或校验更新包失败: The update signature does not "
                       "specify the version it was signed for"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("err \"当前没有已就绪的更新包可安装\"\n"), std::string::npos) << r.out;
  // The tool writes "call exit" to its error output when an installation ends it, as the
  // installing test below expects, so its absence shows that nothing was installed.
  EXPECT_EQ(r.err.find("call exit"), std::string::npos) << r.err;
}

TEST_F(UpdateInvokeTest, StrictOfflineModeSendsNothing) {
  publish("#!/bin/sh\n");
  // Has to be written before the tool runs, because the setting must already be in force at the
  // check.
  tr::testing::write_test_file(data() / "settings.json", "{\"strictOfflineMode\":true}");
  tr::testing::InvokeOutcome r =
      run_invoke({"cmd_check_for_update", R"({"autoDownload":true})", "cmd_install_ready_update"}, env());
  // The whole output is compared, which also proves that no checking event comes before the
  // blocked one.
  EXPECT_EQ(r.out, kEvent + "{\"kind\":\"blocked_by_offline_mode\"}\nok {\"kind\":\"blocked_by_offline_mode\"}\n"
                   "err \"当前没有已就绪的更新包可安装\"\n");
  // Asks the server rather than the tool's own log, so a request that went unlogged would be
  // noticed too.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateInvokeTest, InstallingStartsTheSignedInstallerAndEnds) {
  // The script writes to a temporary name and renames it to this one at the end. Once the marker
  // exists its content is complete, and the wait below cannot read half a line.
  const std::filesystem::path marker = home() / "installer-ran";
  // The installer runs detached with its own path as its only argument.
  publish("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$0\" > \"$HOME/installer-ran.tmp\"\n"
          "mv \"$HOME/installer-ran.tmp\" \"$HOME/installer-ran\"\n");
  tr::testing::InvokeOutcome r =
      run_invoke({"cmd_check_for_update", R"({"autoDownload":false})", "cmd_install_ready_update"}, env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The last line is the check's answer: a successful installation answers nothing.
  const std::string tail = r.out.substr(r.out.rfind("\nok ") + 1);
  const std::string first_progress =
      "ok {\"kind\":\"ready_to_install\",\"version\":\"0.4.0\",\"notes\":\"新版本\"}\n"
      "event app-update-status {\"kind\":\"downloading\",\"version\":\"0.4.0\",\"downloadedBytes\":0,"
      "\"totalBytes\":null}\n";
  // The tail starts at the last "ok" line. Only its beginning is compared, since more throttled
  // progress may follow the first downloading event.
  EXPECT_EQ(tail.substr(0, first_progress.size()), first_progress) << r.out;
  EXPECT_EQ(tail.find("\nok "), std::string::npos) << r.out;
  EXPECT_EQ(tail.find("\nerr "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("call exit 0"), std::string::npos) << r.err;
  // The installer may still be running after the tool has ended, so the wait goes on for up to 200
  // times 50 ms, or 10 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::string ran = tr::testing::read_test_file(marker);
  // The script prints its argument count, a bar and its own path. "0|" means that no argument
  // followed the path.
  EXPECT_EQ(ran.substr(0, 2), "0|");
  EXPECT_NE(ran.find("/tredaction-update-"), std::string::npos) << ran;
}

}  // namespace
