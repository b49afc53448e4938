// A small HTTP(S) client over libcurl: one GET per call, the body streamed to
// the caller.
//
// - Redirects are followed (at most `max_redirects`); the head and body the
//   caller sees are those of the final response.
// - The system proxy applies (libcurl reads http_proxy, https_proxy, no_proxy
//   and all_proxy from the environment); nothing sets a proxy of its own.
// - Server certificates and host names are always verified.
// - With `https_only` (the default), an address or a redirect target whose
//   scheme is not https is refused before anything is sent.
// - A connect time-out and a low-speed time-out bound every request, so a
//   server that stops sending cannot hold a caller for ever.
//
// Thread-safety: http_get may be called from any number of threads at once;
// each call has its own handle. libcurl's global set-up runs once, on first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tr::platform {

struct HttpRequest {
  std::string url;
  // Extra request headers, sent as given ("Name", "value").
  std::vector<std::pair<std::string, std::string>> headers;
  // Asks for the bytes from this offset on ("Range: bytes=N-").
  std::optional<uint64_t> range_start;
  std::chrono::milliseconds connect_timeout{30000};
  // The request fails when fewer than `low_speed_bytes` arrive per second
  // during `low_speed_time` (whole seconds, at least one).
  std::chrono::seconds low_speed_time{60};
  uint32_t low_speed_bytes = 1;
  int max_redirects = 10;
  bool https_only = true;
  // A limit for the whole request (answer and body); none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Polled a few times a second during the whole request, also while no
  // answer has arrived yet; returning true aborts the transfer as a callback
  // returning false does.
  std::function<bool()> abort_requested;
  // Leaves the response's Content-Length to the caller: the client neither
  // fails on a value it cannot read (a negative or non-numeric one) nor
  // stops the body at it, and asks the server to close the connection after
  // the response, so the body ends where the server ends it. The caller
  // checks the length it received against the header itself.
  bool ignore_content_length = false;
};

// Status line and headers of the final response.
struct HttpResponseHead {
  long status = 0;
  // Every header line in arrival order, the value without the surrounding
  // blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  // The URL that answered, after redirects.
  std::string effective_url;

  // The value of the first header called `name` (compared case-insensitively).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Called once with the final response's head, before any of its body. Return
// false to abort the transfer.
using HttpHeadCallback = std::function<bool(const HttpResponseHead&)>;
// Called for every piece of the body in arrival order. Return false to abort.
using HttpBodyCallback = std::function<bool(std::string_view chunk)>;

// The error text of a transfer that a callback aborted.
inline constexpr std::string_view kHttpAbortedByCaller = "the transfer was aborted by the caller";

// Sends a GET request and streams the answer. Returns the final head once the
// whole body has been delivered, whatever the status. Fails with the
// client's error text (connection, name resolution, TLS, refused scheme,
// time-outs, a body cut short), or with kHttpAbortedByCaller when a callback
// returned false. `on_head` is called before failing only when a head arrived.
Result<HttpResponseHead> http_get(const HttpRequest& request, const HttpHeadCallback& on_head,
                                  const HttpBodyCallback& on_body);

// The scheme of an absolute URL, lower-cased, when the URL parses; otherwise
// the parser's error text. Only parses, nothing is sent.
Result<std::string> url_scheme(std::string_view url);

}  // namespace tr::platform
