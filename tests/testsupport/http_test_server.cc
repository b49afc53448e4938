/*
 * Serves HTTP over plain sockets: an acceptor thread takes connections, and each one served gets a
 * thread that reads a single request head, looks up a handler by path and sends its response. The
 * mutex guards the handlers, the recorded requests, the connection threads and their count, and is
 * not held while a handler runs or a response is sent. Stopping works through a flag and a pipe
 * that the waits poll; the byte written there is not read, so one write wakes present and later
 * waits alike. The destructor joins all threads before it closes the pipe they poll.
 */
#include "testsupport/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>

#include "base/ascii.h"

namespace tr::testing {
namespace {

// Ends a request whose blank line does not come, so `head` cannot grow without limit.
constexpr size_t kMaxHeadBytes = 16 * 1024;
// Compared with the connections being served, not with the threads kept for joining.
constexpr size_t kMaxConnections = 16;
// Applies to each wait for more of the head, not to the head as a whole: a client that sends a
// byte now and then starts the time anew.
constexpr int kIdleReadMs = 5000;

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // An unlisted status still gives a well-formed first line, such as "HTTP/1.1 418 Status".
    default: return "Status";
  }
}

// The result is a view into `s`, so callers copy it before the text behind it goes away. A '\r' is
// dropped at the end only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Expects the head without its closing blank line. "GET /a?b=1 HTTP/1.1" gives the method GET, the
// target "/a?b=1" and the path "/a". A first line with fewer than two spaces is refused; header
// lines without a colon are skipped, and the HTTP version is not looked at.
std::optional<TestHttpRequest> parse_head(std::string_view head) {
  TestHttpRequest req;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // Without a '?' find gives npos, and substr then takes the whole target.
  req.path = req.target.substr(0, req.target.find('?'));
  size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view h = head.substr(pos, next - pos);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      req.headers.emplace_back(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
    }
    // After the last header this lies two past the end; the loop condition ends the loop before
    // `pos` is used again.
    pos = next + 2;
  }
  return req;
}

}  // namespace

std::string TestHttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return v;
  }
  return {};
}

TestHttpResponse TestHttpResponse::text(int status, std::string body) {
  TestHttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TestHttpResponse TestHttpResponse::redirect(int status, std::string location) {
  TestHttpResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

TestHttpHandler serve_file_with_ranges(std::string body) {
  // The handler owns the body and only reads it, so several connection threads can call it at
  // once.
  return [body = std::move(body)](const TestHttpRequest& req) {
    std::string range = req.header("Range");
    // A missing header reads as an empty string and ends here too, with the whole file.
    if (range.rfind("bytes=", 0) != 0) return TestHttpResponse::text(200, body);
    std::string_view spec = std::string_view(range).substr(6);
    size_t dash = spec.find('-');
    uint64_t first = 0;
    auto [p, ec] = std::from_chars(spec.data(), spec.data() + (dash == std::string_view::npos ? spec.size() : dash),
                                   first);
    // "bytes=-5" has no digits before the dash, so from_chars reports an error, and "bytes=5" has
    // no dash: both get 400.
    if (ec != std::errc() || dash == std::string_view::npos) return TestHttpResponse::text(400, "bad range");
    // size() - 1 would wrap round for an empty body. The 0 used instead has no effect, because
    // `first` >= 0 then leads to 416.
    uint64_t last = body.empty() ? 0 : body.size() - 1;
    if (dash + 1 < spec.size()) {
      uint64_t want = 0;
      std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), want);
      // An end past the body is cut to its last byte. For a body of 10 bytes "bytes=4-99" gives
      // last = 9, so 9 - 4 + 1 = 6 bytes are sent as "bytes 4-9/10".
      last = std::min<uint64_t>(last, want);
    }
    if (first >= body.size()) {
      TestHttpResponse r = TestHttpResponse::text(416, "");
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
      return r;
    }
    TestHttpResponse r = TestHttpResponse::text(206, body.substr(first, last - first + 1));
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(body.size()));
    return r;
  };
}

struct HttpTestServer::Impl {
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // written once to stop every wait
  std::atomic<bool> stopping{false};
  // Set before the acceptor starts and only read afterwards, so it needs no lock.
  std::chrono::steady_clock::time_point deadline;

  mutable std::mutex mu;
  std::map<std::string, TestHttpHandler> handlers;
  std::vector<TestHttpRequest> requests;
  // Connections being served now. `connections` also holds threads that have finished, until
  // stop() joins them.
  size_t active = 0;
  std::list<std::thread> connections;
  std::thread acceptor;
  std::once_flag stop_once;

  // Called by stop() and by the acceptor at its deadline, so the pipe may get two bytes, which
  // changes nothing for those who poll it. The flag is set first, so a woken thread finds it set.
  void signal_stop() {
    stopping = true;
    char c = 1;
    (void)!::write(wake[1], &c, 1);
  }

  // Waits until `fd` is readable (or, with fd < 0, only for the time).
  // Returns 1 readable, 0 timed out, -1 stopping.
  int wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    int n = fd >= 0 ? 2 : 1;
    for (;;) {
      int r = ::poll(fds, n, timeout_ms);
      // The wait starts again with the full timeout.
      if (r < 0 && errno == EINTR) continue;
      // Checked before timeout and data, so a stopping server ends the wait even when `fd` has
      // something to read.
      if (stopping || (fds[0].revents & POLLIN)) return -1;
      if (r == 0) return 0;
      // Also the answer when `fd` reports a hang-up or an error; the recv or accept that follows
      // finds out.
      return 1;
    }
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, writing to a client that has left would raise SIGPIPE and end the
      // whole test process. send may take only part of the data, hence the loop.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Holds the connection until the client closes it or the server stops.
  void hold(int fd) {
    char buf[256];
    for (;;) {
      int w = wait_readable(fd, 1000);
      if (w < 0) return;
      if (w == 0) continue;
      // What the client sends is read and dropped, because its leaving can only be seen as recv
      // returning 0 or an error.
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    // The whole head is searched after each read, since the blank line may arrive split over two
    // reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxHeadBytes || wait_readable(fd, kIdleReadMs) <= 0) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    std::optional<TestHttpRequest> req = parse_head(std::string_view(head).substr(0, head.find("\r\n\r\n")));
    if (!req) return;
    TestHttpHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before the handler is looked up, so requests() also shows those that end in 404.
      requests.push_back(*req);
      auto it = handlers.find(req->path);
      // A copy, so the handler can run without the lock: it may itself call handle() or
      // requests(), and replacing it meanwhile does not pull it away.
      if (it != handlers.end()) handler = it->second;
    }
    TestHttpResponse resp = handler ? handler(*req) : TestHttpResponse::text(404, "not found");
    if (resp.stall_before_head) return hold(fd);

    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + std::string(reason_of(resp.status)) + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    // A 204 has no body and so no length either, while an answer to HEAD still announces the
    // length of the body it leaves out.
    if (!resp.omit_content_length && resp.status != 204) {
      out += "Content-Length: " + resp.content_length.value_or(std::to_string(resp.body.size())) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!send_all(fd, out)) return;

    std::string_view body = resp.body;
    if (req->method == "HEAD" || resp.status == 204) body = {};
    // With a body of 10 bytes, stall_after 4 and chunk_size 3, the limit is 4: pieces of 3 and 1
    // bytes go out, then the connection is held with 10 bytes announced.
    size_t limit = resp.stall_after ? std::min(*resp.stall_after, body.size()) : body.size();
    // A limit of 0 gives a step of 0, but then the loop does not run at all.
    size_t step = resp.chunk_size == 0 ? limit : resp.chunk_size;
    for (size_t sent = 0; sent < limit; sent += step) {
      // Waits on the pipe instead of sleeping, so stop() can cut a slow body short.
      if (sent > 0 && resp.chunk_delay.count() > 0 && wait_readable(-1, static_cast<int>(resp.chunk_delay.count())) < 0) {
        return;
      }
      if (!send_all(fd, body.substr(sent, std::min(step, limit - sent)))) return;
    }
    if (resp.stall_after) hold(fd);
  }

  void accept_loop() {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Wakes the connection threads as well. They are still joined by stop(), which the
        // destructor calls.
        signal_stop();
        return;
      }
      int w = wait_readable(listen_fd, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
      if (w < 0) return;
      if (w == 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      // A client that stops reading would fill the socket's buffer and block send for good. With
      // the time limit send fails, send_all gives up and stop() can join the thread.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // The new thread needs this lock before it can end, so it is in `connections` by then.
      std::lock_guard<std::mutex> lock(mu);
      if (active >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      ++active;
      connections.emplace_back([this, fd] {
        // The connection gives back its place only after its socket is closed.
        serve(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        std::lock_guard<std::mutex> l(mu);
        --active;
      });
    }
  }
};

HttpTestServer::HttpTestServer(std::chrono::seconds lifetime) : impl_(std::make_unique<Impl>()) {
  if (::pipe(impl_->wake) != 0) std::abort();
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below; servers running
  // side by side do not collide.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  impl_->deadline = std::chrono::steady_clock::now() + lifetime;
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  stop();
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

void HttpTestServer::stop() {
  // A test may call stop() and the destructor calls it again; a thread can be joined only once. A
  // second caller waits until the first has finished.
  std::call_once(impl_->stop_once, [this] {
    impl_->signal_stop();
    // The acceptor goes first: after that nothing adds to `connections`, so the swap below gets
    // every thread, and the listening socket is no longer polled when it is closed.
    impl_->acceptor.join();
    ::close(impl_->listen_fd);
    std::list<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      threads.swap(impl_->connections);
    }
    // Joined without the lock, because each thread takes it at its end to lower `active`; holding
    // it here would be a deadlock.
    for (std::thread& t : threads) t.join();
  });
}

void HttpTestServer::handle(const std::string& path, TestHttpHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handlers[path] = std::move(handler);
}

void HttpTestServer::respond(const std::string& path, TestHttpResponse response) {
  handle(path, [response = std::move(response)](const TestHttpRequest&) { return response; });
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<TestHttpRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

}  // namespace tr::testing
