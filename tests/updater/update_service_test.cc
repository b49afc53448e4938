/*
 * Exercises the updater from its text helpers up to whole update checks and downloads over HTTP.
 * The first tests call functions directly with no server. The fixture tests share a local server
 * and a signing key, so that manifest, installer and signature can be made to agree or to clash.
 * They register a response, build an Updater from settings, call check() or download(), and
 * compare the outcome, often down to the exact error text. A response must be registered before
 * the call that fetches it, and registering the same path again replaces the earlier one.
 */
#include "updater/update_service.h"

#include <gtest/gtest.h>

#include <limits>

#include "testsupport/http_test_server.h"
#include "testsupport/minisign_fixture.h"

namespace tr::updater {
namespace {

using tr::testing::HttpTestServer;
using tr::testing::MinisignKey;
using tr::testing::TestHttpResponse;
namespace internal = updater_internal;

TEST(UpdateServiceInternals, ContentLengthRfc3339TemplatesAndReasons) {
  // At most one plus sign and then digits count as a length. Blanks, a minus sign, an empty value
  // or a non-ASCII byte give nullopt, which is distinct from a valid 0. 18446744073709551615 is
  // the largest uint64_t, so one more has to be refused instead of wrapping to 0.
  struct Length {
    std::string value;
    std::optional<uint64_t> total;
  } lengths[] = {
      {"123", 123},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"-5", std::nullopt},
      {"++5", std::nullopt},
      {"1\x80", std::nullopt},
  };
  for (const Length& l : lengths) {
    SCOPED_TRACE(l.value);
    EXPECT_EQ(internal::parse_content_length(l.value), l.total);
  }

  // The separator may be T, t or a space, and a leap second of 60 passes, but the zone is
  // required: without it the text counts as cut short. Well-formed digits that name no real date
  // or time, such as 29 February in 2025, are reported as out of range, apart from wrong
  // characters.
  struct Date {
    const char* text;
    const char* error;  // nullptr: accepted
  } dates[] = {
      {"2026-12-17T08:00:00Z", nullptr},
      {"2024-02-29t23:59:60.123-00:30", nullptr},
      {"2026-12-17 08:00:00+08:00", nullptr},
      {"2026-12-17", "premature end of input"},
      {"2026-12-17T08:00:00", "premature end of input"},
      {"2025-02-29T00:00:00Z", "input is out of range"},
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2026-12-17T24:00:00Z", "input is out of range"},
      {"2026-12-17T08:00:00X", "input contains invalid characters"},
      {"2026/12/17T08:00:00Z", "input contains invalid characters"},
      {"2026-12-17T08:00:00Zjunk", "trailing input"},
  };
  for (const Date& d : dates) {
    SCOPED_TRACE(d.text);
    Status s = internal::check_rfc3339(d.text);
    if (d.error == nullptr) {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), d.error);
    }
  }

  HostInfo host;
  // A default HostInfo gives linux, x86_64 and unknown. Placeholders are replaced whether their
  // braces are literal or already written as %7B%7B and %7D%7D. The version is percent-encoded
  // byte by byte, so "+" becomes %2B and the two bytes of the accented letter become %C3%A9.
  EXPECT_EQ(internal::template_endpoint(
                "https://h/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D/{{bundle_type}}/{{current_version}}",
                "1.0.0+b\xC3\xA9", host),
            "https://h/linux/x86_64/1.0.0%2Bb%C3%A9/unknown/1.0.0%2Bb%C3%A9");
  EXPECT_EQ(internal::status_with_reason(404), "404 Not Found");
  // A code without a known reason phrase still gives a readable text, with a fixed placeholder
  // after the number.
  EXPECT_EQ(internal::status_with_reason(599), "599 <unknown status code>");
}

// No server is started here, so the last build succeeding shows that build() does not need the
// endpoint to answer.
TEST(UpdateServiceTest, BuildRefusesMissingOrInsecureEndpoints) {
  UpdaterSettings s;
  EXPECT_EQ(Updater::build(s, "0.3.0").error(), "Updater does not have any endpoints set.");
  s.endpoints = {"http://127.0.0.1:1/latest.json"};
  EXPECT_EQ(Updater::build(s, "0.3.0").error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // This setting only gets an http endpoint past build(). Fetching has a gate of its own,
  // allow_plain_http, which PlainHttpIsRefusedUnlessAllowed covers.
  s.dangerous_insecure_transport_protocol = true;
  EXPECT_TRUE(Updater::build(s, "0.3.0").ok());
}

TEST(UpdateServiceTest, ParsesTheProgramsSettingsObject) {
  Result<UpdaterSettings> s = parse_updater_settings(
      R"({"dangerousInsecureTransportProtocol":true,"endpoints":["https://u/latest.json"],"pubkey":"a2V5"})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->endpoints, std::vector<std::string>{"https://u/latest.json"});
  EXPECT_EQ(s->pubkey, "a2V5");
  EXPECT_TRUE(s->dangerous_insecure_transport_protocol);
  // Neither this setting nor the next is named in the JSON above, so both must stay off.
  EXPECT_FALSE(s->require_signed_version);
  EXPECT_FALSE(s->allow_plain_http);
  // A bare string is refused, not taken as a list of one endpoint.
  EXPECT_FALSE(parse_updater_settings(R"({"endpoints":"x"})").ok());
}

// GoogleTest makes a new fixture object for each test, so the server, its request log and the key
// start fresh. Tests that look at requests() rely on that.
class UpdateServiceServerTest : public ::testing::Test {
 protected:
  UpdaterSettings settings(std::vector<std::string> endpoints) const {
    UpdaterSettings s;
    s.endpoints = std::move(endpoints);
    s.pubkey = key_.pubkey_base64();
    // The test server speaks plain http, so both switches are needed: this one for build(), the
    // next for the requests themselves.
    s.dangerous_insecure_transport_protocol = true;
    s.allow_plain_http = true;
    s.connect_timeout = std::chrono::milliseconds(5000);
    // Kept short because the stalled-endpoint test has to wait this long for its failure.
    s.stall_timeout = std::chrono::seconds(1);
    return s;
  }
  Updater updater(std::string running = "0.3.0") const {
    return Updater::build(settings({server_.url("/latest.json")}), std::move(running)).value();
  }
  // The arguments are pasted into the JSON without escaping, so they must not hold quotes or
  // backslashes. The signature may be a dummy in tests that only call check(), which passes it on
  // without verifying it.
  std::string manifest(const std::string& version, const std::string& signature) const {
    return R"({"version":")" + version + R"(","notes":"Fixes","platforms":{"linux-x86_64":{"url":")" +
           server_.url("/installer") + R"(","signature":")" + signature + R"("}}})";
  }
  // Signs the bytes and serves the same bytes, so the result downloads cleanly until a test
  // changes something. The comment is signed too and is where the version claim goes. Since this
  // registers /installer, a test wanting a special response there must register it after this
  // call.
  Update update_for(const std::string& bytes, const std::string& comment, const std::string& version = "0.4.0") {
    Update u;
    u.version = version;
    u.download_url = server_.url("/installer");
    u.signature = key_.sign_base64(bytes, comment);
    server_.respond("/installer", TestHttpResponse::text(200, bytes));
    return u;
  }

  HttpTestServer server_;
  MinisignKey key_;
};

TEST_F(UpdateServiceServerTest, ClassesTheEndpointsAnswers) {
  // The version is compared before the platform is looked up: an empty platforms object is
  // harmless at the same version but an error for a newer one. Platform keys are case-sensitive,
  // so "Linux-x86_64" does not match. Build parts break ties, with b.9 below b.10 as numbers, and
  // a leading "v" is dropped from the reported version.
  struct Case {
    const char* name;
    TestHttpResponse response;
    std::string running;
    std::string result;  // "none", "update VERSION" or "error TEXT"
  } cases[] = {
      {"204", TestHttpResponse::text(204, ""), "0.3.0", "none"},
      {"same version, no entry for us", TestHttpResponse::text(200, R"({"version":"0.3.0","platforms":{}})"), "0.3.0",
       "none"},
      {"build part only", TestHttpResponse::text(200, manifest("0.3.0+b.9", "s")), "0.3.0", "update 0.3.0+b.9"},
      {"same build part", TestHttpResponse::text(200, R"({"version":"0.3.0+b.9","platforms":{}})"), "0.3.0+b.9",
       "none"},
      {"earlier build part", TestHttpResponse::text(200, R"({"version":"0.3.0+b.9","platforms":{}})"), "0.3.0+b.10",
       "none"},
      {"older", TestHttpResponse::text(200, manifest("0.2.9", "s")), "0.3.0", "none"},
      {"release after its pre-release", TestHttpResponse::text(200, manifest("0.3.0", "s")), "0.3.0-rc.2",
       "update 0.3.0"},
      {"newer with v and build", TestHttpResponse::text(200, manifest("v0.4.0+b.2", "s")), "0.3.0",
       "update 0.4.0+b.2"},
      {"500", TestHttpResponse::text(500, "oops"), "0.3.0", "error Could not fetch a valid release JSON from the remote"},
      {"not JSON", TestHttpResponse::text(200, "<html>"), "0.3.0", "error error decoding response body: "},
      {"not a manifest", TestHttpResponse::text(200, R"({"version":"0.4"})"), "0.3.0",
       "error invalid semantic version `0.4`: expected three dot-separated numbers"},
      {"newer without our platform",
       TestHttpResponse::text(200, R"({"version":"0.4.0","platforms":{"Linux-x86_64":{"url":"https://h/x","signature":"s"}}})"),
       "0.3.0", "error None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.respond("/latest.json", c.response);
    Result<std::optional<Update>> r = updater(c.running).check();
    // Folds the three outcomes into one string, so that a row can state its expectation as plain
    // text.
    std::string got = !r.ok() ? "error " + r.error() : r->has_value() ? "update " + (*r)->version : "none";
    // The first "error" is the tag added above and the second belongs to the message. What follows
    // is the JSON parser's own wording, so only the beginning is compared.
    if (c.result.rfind("error error decoding", 0) == 0) {
      EXPECT_EQ(got.rfind(c.result, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.result);
    }
  }
  std::vector<tr::testing::TestHttpRequest> seen = server_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent").rfind("tredaction-updater/", 0), 0u);

  // The table compares versions only, so one more check confirms that the other manifest fields
  // reach the Update unchanged.
  server_.respond("/latest.json", TestHttpResponse::text(200, manifest("0.4.0", "sig")));
  std::optional<Update> u = updater().check().value();
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->notes, "Fixes");
  EXPECT_EQ(u->download_url, server_.url("/installer"));
  EXPECT_EQ(u->signature, "sig");
}

TEST_F(UpdateServiceServerTest, PlainHttpIsRefusedUnlessAllowed) {
  server_.respond("/latest.json", TestHttpResponse::text(200, manifest("0.4.0", "s")));
  UpdaterSettings s = settings({server_.url("/latest.json")});
  // The other http switch stays on, so build() succeeds and the refusal has to come from check()
  // and download().
  s.allow_plain_http = false;
  Updater u = Updater::build(s, "0.3.0").value();
  Result<std::optional<Update>> r = u.check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refusing an address that does not use https: " + server_.url("/latest.json"));
  Update update = update_for("#!x", "t");
  Result<std::string> got = u.download(update, nullptr, nullptr);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "refusing an address that does not use https: " + server_.url("/installer"));
  // Both refusals must come before any request is sent, not after an answer has arrived.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateServiceServerTest, LaterEndpointsAndRememberedErrors) {
  uint16_t closed_port;
  {
    // Borrows a port from a server that is gone at the end of this block, which leaves an address
    // where nothing listens.
    HttpTestServer gone;
    closed_port = gone.port();
  }
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port) + "/latest.json";
  server_.respond("/bad.json", TestHttpResponse::text(200, R"({"version":"x"})"));
  server_.respond("/500.json", TestHttpResponse::text(500, ""));
  server_.respond("/good.json", TestHttpResponse::text(200, manifest("0.4.0", "s")));

  // A bad manifest is forgotten once a later endpoint answers well.
  Updater a = Updater::build(settings({server_.url("/bad.json"), server_.url("/good.json")}), "0.3.0").value();
  EXPECT_EQ(a.check().value()->version, "0.4.0");
  // An unreachable endpoint's error is what remains when the rest fail by status.
  Updater b = Updater::build(settings({unreachable, server_.url("/500.json")}), "0.3.0").value();
  Result<std::optional<Update>> r = b.check();
  ASSERT_FALSE(r.ok());
  // The port number identifies the connection error without fixing its wording. The general
  // message for a failed status would not contain it.
  EXPECT_NE(r.error().find(std::to_string(closed_port)), std::string::npos) << r.error();
  // An address that does not parse ends the check at once.
  Updater c = Updater::build(settings({"http://[::1", server_.url("/good.json")}), "0.3.0").value();
  // The second endpoint would have offered an update, so a failure here proves that it was not
  // tried.
  EXPECT_FALSE(c.check().ok());
}

TEST_F(UpdateServiceServerTest, AStalledEndpointEndsTheCheck) {
  TestHttpResponse stall;
  // The response head is held back, so the wait has to be ended by the one-second stall_timeout
  // from settings().
  stall.stall_before_head = true;
  server_.respond("/latest.json", stall);
  Result<std::optional<Update>> r = updater().check();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST_F(UpdateServiceServerTest, DownloadsVerifiesAndReportsProgress) {
  const std::string bytes(5000, 'i');
  Update u = update_for(bytes, "timestamp:1\tversion:v0.4.0");
  TestHttpResponse slow = TestHttpResponse::text(200, bytes);
  slow.chunk_size = 1000;
  // The plus sign is deliberate: the header must still be read as 5000 and reach the progress
  // callback as the total.
  slow.content_length = "+5000";
  server_.respond("/installer", slow);

  uint64_t seen = 0;
  std::optional<uint64_t> total;
  int finished = 0;
  Result<std::string> got = updater().download(
      u,
      [&](uint64_t n, std::optional<uint64_t> t) {
        EXPECT_EQ(finished, 0);
        // The callback receives the size of the newest piece, not a running total, so the pieces
        // have to add up to 5000.
        seen += n;
        total = t;
      },
      [&] { ++finished; });
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, bytes);
  EXPECT_EQ(seen, 5000u);
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(server_.requests().back().header("Accept"), "application/octet-stream");
}

TEST_F(UpdateServiceServerTest, DownloadFailures) {
  const std::string bytes = "#!/bin/sh\nexit 0\n";
  MinisignKey other;
  struct Case {
    const char* name;
    // Runs after a valid update and its settings are made, and spoils one thing in the update, the
    // settings or the server's response.
    std::function<void(Update&, UpdaterSettings&)> arrange;
    std::string error;
  } cases[] = {
      {"404", [&](Update& u, UpdaterSettings&) { server_.respond("/installer", TestHttpResponse::text(404, "")); },
       "`Download request failed with status: 404 Not Found`"},
      {"bad signature", [&](Update& u, UpdaterSettings&) { u.signature = key_.sign_base64("other bytes", "t"); },
       "the signature does not verify: the file was altered or not signed with this key"},
      {"another key", [&](Update& u, UpdaterSettings&) { u.signature = other.sign_base64(bytes, "t"); },
       "the signature was made with another key than the configured public key"},
      {"version mismatch",
       [&](Update& u, UpdaterSettings&) { u.signature = key_.sign_base64(bytes, "timestamp:1\tversion:0.4.1"); },
       "The update was signed for version 0.4.1 but the update endpoint announced version 0.4.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"build part differs",
       [&](Update& u, UpdaterSettings&) { u.signature = key_.sign_base64(bytes, "version:0.4.0+b.1"); },
       "The update was signed for version 0.4.0+b.1 but the update endpoint announced version 0.4.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"no signed version but required",
       [&](Update& u, UpdaterSettings& s) {
         u.signature = key_.sign_base64(bytes, "timestamp:1");
         s.require_signed_version = true;
       },
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
       "Re-sign and re-publish this release, or disable `requireSignedVersion`."},
      {"signature not base64", [&](Update& u, UpdaterSettings&) { u.signature = "***"; },
       "failed to decode the signature as base64: "},
      {"signature not text", [&](Update& u, UpdaterSettings&) { u.signature = "/w=="; },
       "the signature could not be decoded: it must be the base64 text of the file that the packaging tool made"},
      {"announced too large",
       [&](Update& u, UpdaterSettings& s) { s.max_installer_bytes = 8; }, "the installer is larger than the limit of 8 bytes"},
      {"too large without a length",
       [&](Update& u, UpdaterSettings& s) {
         TestHttpResponse r = TestHttpResponse::text(200, bytes);
         // With no announced length the limit can only be applied to the bytes as they arrive. The
         // script has 17 bytes, so it passes the limit of 8.
         r.omit_content_length = true;
         server_.respond("/installer", r);
         s.max_installer_bytes = 8;
       },
       "the installer is larger than the limit of 8 bytes"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, which also puts the good /installer response back after a row that
    // replaced it.
    Update u = update_for(bytes, "timestamp:1\tversion:0.4.0");
    UpdaterSettings s = settings({server_.url("/latest.json")});
    c.arrange(u, s);
    int finished = 0;
    Result<std::string> got = Updater::build(s, "0.3.0").value().download(u, nullptr, [&] { ++finished; });
    ASSERT_FALSE(got.ok());
    // Compares only as many characters as the row gives, because the base64 error goes on with the
    // decoder's own detail.
    EXPECT_EQ(got.error().substr(0, c.error.size()), c.error);
  }

  // Broken off part-way: the finish callback never runs.
  Update u = update_for(bytes, "t");
  TestHttpResponse cut = TestHttpResponse::text(200, bytes);
  // Promises 100 bytes but delivers 17, so the connection ends 83 bytes short.
  cut.content_length = "100";
  server_.respond("/installer", cut);
  int finished = 0;
  Result<std::string> got = updater().download(u, nullptr, [&] { ++finished; });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(finished, 0);
  // The signed version may carry a leading "v"; a legacy signature also works.
  u.signature = key_.sign_base64(bytes, "version:vv0.4.0", /*legacy=*/true);
  // verify() is handed the bytes directly, so the broken response still registered at /installer
  // plays no part.
  EXPECT_TRUE(updater().verify(u, bytes).ok());
}

}  // namespace
}  // namespace tr::updater
