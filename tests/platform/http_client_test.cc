/*
 * Runs http_get against a local test server whose answers are scripted per path. The plain helper
 * builds a request that suits that server, and fetch performs it while recording what the head and
 * body callbacks received. The tests cover completed answers, request headers, refused addresses,
 * broken transfers and cancellation by a callback. An HTTP error status such as 404 still counts
 * as a completed transfer; a failed result means that no complete answer was delivered.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testsupport/http_test_server.h"

namespace tr::platform {
namespace {

using tr::testing::HttpTestServer;
using tr::testing::TestHttpResponse;
using tr::testing::serve_file_with_ranges;

// The head begins as an error, so a result that was not filled in cannot pass for a success. The
// counters tell a callback that did not run from one that ran with no data.
struct Fetched {
  Result<HttpResponseHead> head = Error("not run");
  std::string body;
  int head_calls = 0;
  size_t body_calls = 0;
};

// The test server speaks unencrypted HTTP, so the https requirement has to be switched off. The
// one-second low-speed time keeps the stalled transfers short.
HttpRequest plain(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.https_only = false;
  r.connect_timeout = std::chrono::milliseconds(5000);
  r.low_speed_time = std::chrono::seconds(1);
  return r;
}

// Both callbacks return true to let the transfer continue. They hold references to the local
// result, so http_get has to be done with them by the time it returns.
Fetched fetch(const HttpRequest& req) {
  Fetched f;
  f.head = http_get(
      req,
      [&](const HttpResponseHead&) {
        ++f.head_calls;
        return true;
      },
      [&](std::string_view chunk) {
        ++f.body_calls;
        f.body.append(chunk);
        return true;
      });
  return f;
}

TEST(HttpClientTest, AnswersReachTheCallerWithStatusHeadersAndBody) {
  HttpTestServer server;
  TestHttpResponse hello = TestHttpResponse::text(200, "hello");
  hello.headers.emplace_back("X-Thing", "  spaced value ");
  server.respond("/hello", hello);
  server.respond("/moved", TestHttpResponse::redirect(302, "/hello"));
  server.respond("/empty", TestHttpResponse::text(204, ""));
  server.handle("/file", serve_file_with_ranges("0123456789"));
  TestHttpResponse no_length = TestHttpResponse::text(200, "until close");
  // Without a length the end of the body is marked by the connection closing, which must not be
  // taken for a broken transfer.
  no_length.omit_content_length = true;
  server.respond("/nolength", no_length);
  TestHttpResponse slow = TestHttpResponse::text(200, "dribbled slowly");
  // The 15 bytes go out in pieces of 4, 4, 4 and 3 with pauses between them, so that the body
  // callback runs more than once.
  slow.chunk_size = 4;
  slow.chunk_delay = std::chrono::milliseconds(20);
  server.respond("/slow", slow);

  // A range start of 4 on the ten-byte file leaves "456789" with status 206. A start of 10 is one
  // past the last byte, which the server answers with 416.
  struct Case {
    std::string path;
    std::optional<uint64_t> range;
    long status;
    std::string body;
  } cases[] = {
      {"/hello", std::nullopt, 200, "hello"},
      {"/moved", std::nullopt, 200, "hello"},
      {"/missing", std::nullopt, 404, "not found"},
      {"/empty", std::nullopt, 204, ""},
      {"/file", 4, 206, "456789"},
      {"/file", 10, 416, ""},
      {"/nolength", std::nullopt, 200, "until close"},
      {"/slow", std::nullopt, 200, "dribbled slowly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest req = plain(server.url(c.path));
    req.range_start = c.range;
    Fetched f = fetch(req);
    ASSERT_TRUE(f.head.ok()) << f.head.error();
    EXPECT_EQ(f.head->status, c.status);
    EXPECT_EQ(f.body, c.body);
    // A followed redirect must not reach the head callback, so /moved also counts one call.
    EXPECT_EQ(f.head_calls, 1);
  }

  Fetched f = fetch(plain(server.url("/moved")));
  ASSERT_TRUE(f.head.ok());
  EXPECT_EQ(f.head->effective_url, server.url("/hello"));
  // Header lookup ignores case, and the spaces around the value sent by the server are gone.
  EXPECT_EQ(f.head->header("x-thing").value_or("?"), "spaced value");
  EXPECT_EQ(f.head->header("Content-Length").value_or("?"), "5");
  EXPECT_FALSE(f.head->header("Location").has_value());  // the redirect's head is gone
  EXPECT_GT(fetch(plain(server.url("/slow"))).body_calls, 1u);
}

// The range start becomes the open-ended "bytes=1-", which asks for the rest of the file. The
// query string stays in the request target but is not part of the server's path.
TEST(HttpClientTest, SendsTheRequestHeadersAndRange) {
  HttpTestServer server;
  server.handle("/file", serve_file_with_ranges("abc"));
  HttpRequest req = plain(server.url("/file?x=1"));
  req.headers = {{"Accept", "application/json"}, {"User-Agent", "tester/1.0"}};
  req.range_start = 1;
  Fetched f = fetch(req);
  ASSERT_TRUE(f.head.ok()) << f.head.error();
  std::vector<tr::testing::TestHttpRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/file?x=1");
  EXPECT_EQ(seen[0].path, "/file");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "tester/1.0");
  EXPECT_EQ(seen[0].header("Range"), "bytes=1-");
}

TEST(HttpClientTest, RefusesPlainHttpUnlessAllowed) {
  HttpTestServer server;
  server.respond("/x", TestHttpResponse::text(200, "x"));
  HttpRequest req = plain(server.url("/x"));
  req.https_only = true;
  Fetched f = fetch(req);
  ASSERT_FALSE(f.head.ok());
  EXPECT_EQ(f.head.error(), "refusing an address that does not use https: " + server.url("/x"));
  EXPECT_EQ(f.head_calls, 0);
  // The refusal comes before a request is sent, so the server has seen nothing.
  EXPECT_TRUE(server.requests().empty());

  EXPECT_FALSE(fetch(plain("ftp://127.0.0.1/x")).head.ok());
  Fetched bad = fetch(plain("not a url"));
  ASSERT_FALSE(bad.head.ok());
  EXPECT_FALSE(bad.head.error().empty());
}

// The three paths break at different stages: /short promises 10 bytes and delivers 5, /stall stops
// after 3 of 6, and /silent sends no head at all.
TEST(HttpClientTest, TransferFailuresCarryTheClientsText) {
  HttpTestServer server;
  TestHttpResponse short_body = TestHttpResponse::text(200, "12345");
  short_body.content_length = "10";
  server.respond("/short", short_body);
  TestHttpResponse stall = TestHttpResponse::text(200, "abcdef");
  stall.stall_after = 3;
  server.respond("/stall", stall);
  TestHttpResponse silent;
  silent.stall_before_head = true;
  server.respond("/silent", silent);

  for (const char* path : {"/short", "/stall", "/silent"}) {
    SCOPED_TRACE(path);
    Fetched f = fetch(plain(server.url(path)));
    ASSERT_FALSE(f.head.ok());
    EXPECT_FALSE(f.head.error().empty());
    // A caller has to be able to tell its own cancellation from a network failure by this text.
    EXPECT_NE(f.head.error(), kHttpAbortedByCaller);
  }

  uint16_t gone_port;
  {
    HttpTestServer gone;
    // The inner server is destroyed at the end of this block, which leaves a port number that
    // nothing should be listening on.
    gone_port = gone.port();
  }
  Fetched refused = fetch(plain("http://127.0.0.1:" + std::to_string(gone_port) + "/"));
  ASSERT_FALSE(refused.head.ok());
  EXPECT_NE(refused.head.error().find("127.0.0.1"), std::string::npos) << refused.head.error();
}

TEST(HttpClientTest, CallbacksCanAbort) {
  HttpTestServer server;
  TestHttpResponse big = TestHttpResponse::text(200, std::string(1 << 20, 'z'));
  big.chunk_size = 1024;
  server.respond("/big", big);
  server.respond("/empty", TestHttpResponse::text(204, ""));

  size_t received = 0;
  // The head callback may be null. The body callback adds the chunk before deciding, so the count
  // includes the chunk at which it stops, once 4096 bytes are reached.
  Result<HttpResponseHead> r = http_get(
      plain(server.url("/big")), nullptr, [&](std::string_view chunk) {
        received += chunk.size();
        return received < 4096;
      });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kHttpAbortedByCaller);
  EXPECT_LT(received, size_t{1} << 20);

  // The /empty answer has no body, so cancelling from the head callback must work even when no
  // body data follows.
  for (const char* path : {"/big", "/empty"}) {
    SCOPED_TRACE(path);
    bool body_seen = false;
    r = http_get(
        plain(server.url(path)), [](const HttpResponseHead& h) { return false; },
        [&](std::string_view) {
          body_seen = true;
          return true;
        });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kHttpAbortedByCaller);
    EXPECT_FALSE(body_seen);
  }
}

// The first fetch has to finish within the one-second lifetime; sleeping 1.5 seconds then leaves
// half a second of margin for the server to stop.
TEST(HttpTestServerTest, StopsByItselfAfterItsLifetime) {
  HttpTestServer server(std::chrono::seconds(1));
  server.respond("/x", TestHttpResponse::text(200, "x"));
  EXPECT_TRUE(fetch(plain(server.url("/x"))).head.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(fetch(plain(server.url("/x"))).head.ok());
}

// The scheme comes back in lower case whatever the input used, and text without a usable scheme
// gives an error.
TEST(UrlSchemeTest, ParsesOrExplains) {
  EXPECT_EQ(url_scheme("HTTPS://example.com/a").value(), "https");
  EXPECT_EQ(url_scheme("http://127.0.0.1:80/").value(), "http");
  EXPECT_FALSE(url_scheme("::nope").ok());
}

}  // namespace
}  // namespace tr::platform
