// A small HTTP/1.1 server for tests, on 127.0.0.1 and an ephemeral port.
//
// Each request is answered from a handler table keyed by path (the target
// without its query); paths without a handler get 404. Every response closes
// its connection. The server records the requests it received, can send a
// body in slow pieces, stall part-way, announce a length it does not send or
// none at all, and answer byte ranges.
//
// Bounds: a request head larger than 16 KiB is refused, at most 16
// connections are served at once, and the server stops by itself after
// `lifetime` (default 60 s) so that a forgotten server never outlives its
// test for long; the destructor stops it at once. Stalled responses end when
// the client goes away or the server stops.
//
// Thread-safety: handlers run on the server's connection threads; the
// public methods may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tr::testing {

struct TestHttpRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header called `name` (case-insensitive), empty when absent.
  std::string header(std::string_view name) const;
};

struct TestHttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Content-Length is written from the body unless `omit_content_length`;
  // `content_length` overrides the written value (a short body, odd texts).
  bool omit_content_length = false;
  std::optional<std::string> content_length;
  // Send the body in pieces of `chunk_size` bytes (0: all at once), waiting
  // `chunk_delay` before each piece after the first.
  size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // Send this many body bytes, then hold the connection open without sending
  // anything until the client leaves or the server stops.
  std::optional<size_t> stall_after;
  // Hold the connection open before sending anything at all.
  bool stall_before_head = false;

  static TestHttpResponse text(int status, std::string body);
  static TestHttpResponse redirect(int status, std::string location);
};

using TestHttpHandler = std::function<TestHttpResponse(const TestHttpRequest&)>;

// Answers `body` as a file: 200 with the whole body, 206 for a satisfiable
// "Range: bytes=N-" (or "N-M"), 416 with "Content-Range: bytes */size" for an
// offset at or past the end.
TestHttpHandler serve_file_with_ranges(std::string body);

class HttpTestServer {
 public:
  explicit HttpTestServer(std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Answers requests for `path` with `handler` (replacing an earlier one).
  void handle(const std::string& path, TestHttpHandler handler);
  // Answers requests for `path` with a fixed response.
  void respond(const std::string& path, TestHttpResponse response);

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;

  // The requests received so far, in arrival order.
  std::vector<TestHttpRequest> requests() const;

  // Stops accepting, ends stalled responses and joins every thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace tr::testing
