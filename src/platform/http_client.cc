/*
 * Runs one GET through libcurl's blocking easy interface and turns its callbacks into a single
 * head followed by body chunks. http_get checks the scheme, sets the options and calls
 * curl_easy_perform, which calls the static callbacks on the same thread; they share one Transfer
 * on http_get's stack. Header lines are collected but held back, because a later response may
 * replace them, until the first body bytes or the end of the transfer prove the head final. A
 * caller's refusal is kept in the aborted flag, which outranks libcurl's own result code.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/ascii.h"

namespace tr::platform {
namespace {

void global_init_once() {
  // Concurrent first callers wait here until the set-up has finished, so no handle is created on a
  // half-initialised library.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // CR and LF are trimmed at this end too, because libcurl passes each header line with its line
  // ending.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  const std::function<bool()>* abort_requested = nullptr;
  const HttpHeadCallback* on_head = nullptr;
  const HttpBodyCallback* on_body = nullptr;
  CURL* handle = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  bool aborted = false;

  // Hands the head over once; false when the caller aborts.
  bool deliver_head() {
    // A repeated call gives the first answer again, so on_head runs at most once and a refusal
    // stays a refusal.
    if (head_delivered) return !aborted;
    head_delivered = true;
    char* effective = nullptr;
    // Asked for only now, since redirects change it during the transfer. The string belongs to the
    // handle, hence the copy into head.
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      head.effective_url = effective;
    }
    if (*on_head && !(*on_head)(head)) aborted = true;
    return !aborted;
  }
};

// Returns the full byte count on every path; libcurl fails the transfer on any other value.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new response (a redirect, an interim 1xx, then the final one): the
    // head collected so far belonged to an earlier response.
    t->head.headers.clear();
    t->head.status = 0;
    size_t sp = line.find(' ');
    // "HTTP/1.1 206 Partial Content" has its first space at 8, so the digits from 9 on give 2, 20,
    // 206. Without a space or digits the status stays 0.
    if (sp != std::string_view::npos) {
      long code = 0;
      size_t i = sp + 1;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') code = code * 10 + (line[i++] - '0');
      t->head.status = code;
    }
    return n;
  }
  // Only the first colon splits the line, so "X: a:b" gives the name "X" and the value "a:b".
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // the blank line that ends a head
  t->head.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                               std::string(trim_blanks(line.substr(colon + 1))));
  return n;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // libcurl does not pass on the body of a redirect it follows, so the first bytes to arrive here
  // belong to the final response.
  if (!t->deliver_head()) return 0;
  if (n == 0) return 0;
  if (*t->on_body && !(*t->on_body)(std::string_view(data, n))) {
    // libcurl would report the short count as a write error; the flag lets http_get tell a refusal
    // from a real failure.
    t->aborted = true;
    return 0;
  }
  return n;
}

int on_transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (*t->abort_requested && (*t->abort_requested)()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

}  // namespace

// The view points into this object's headers and is valid only while they are unchanged.
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Result<std::string> url_scheme(std::string_view url) {
  global_init_once();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return Error("out of memory");
  std::string text(url);
  // The flag lets schemes unknown to this libcurl parse, so http_get can reject them with its own
  // message. The copy in text supplies the terminating null that a string_view may lack.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Error(curl_url_strerror(rc));
  char* scheme = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK) return Error(curl_url_strerror(rc));
  std::string out(scheme);
  curl_free(scheme);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

Result<HttpResponseHead> http_get(const HttpRequest& request, const HttpHeadCallback& on_head,
                                  const HttpBodyCallback& on_body) {
  global_init_once();
  Result<std::string> scheme = url_scheme(request.url);
  if (!scheme.ok()) return Error(scheme.error());
  if (request.https_only && *scheme != "https") {
    return Error("refusing an address that does not use https: " + request.url);
  }
  if (*scheme != "https" && *scheme != "http") return Error("unsupported URL scheme: " + *scheme);

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return Error("failed to set up the HTTP client");
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  std::vector<std::pair<std::string, std::string>> headers = request.headers;
  if (request.ignore_content_length) headers.emplace_back("Connection", "close");
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return Error("failed to set up the HTTP client");
    (void)header_list.release();
    // From the second append on, grown is the same list head as before. Without the release above,
    // reset would free the very list it is about to own.
    header_list.reset(grown);
  }

  // Transfer points at the caller's request and callbacks, and libcurl gets the address of t; all
  // of them stay alive until curl_easy_perform has returned.
  Transfer t;
  t.abort_requested = &request.abort_requested;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.handle = h;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const char* protocols = request.https_only ? "https" : "http,https";
  // An offset of 500 becomes "500-", open-ended. An offset of 0 still sends a range, "0-"; only an
  // unset one leaves the option out.
  std::string range = request.range_start ? std::to_string(*request.range_start) + "-" : std::string();
  // Zero would switch libcurl's low-speed check off, so the time is raised to at least one second.
  long low_speed_time = std::max<long>(1, static_cast<long>(request.low_speed_time.count()));

  // The chain stops at the first option that fails, and nothing is sent then. Both protocol lists
  // are needed: one covers the first address, the other redirect targets. NOSIGNAL keeps libcurl
  // from using signals, which suits calls from many threads. SUPPRESS_CONNECT_HEADERS keeps a
  // proxy's tunnel reply out of on_header_line. Optional settings are written as "not wanted, or
  // set successfully", and the progress callback runs only with NOPROGRESS at 0.
  bool set_up = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                                 static_cast<long>(request.connect_timeout.count())) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes)) ==
                    CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, low_speed_time) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_bytes) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
                (!header_list || curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK) &&
                (range.empty() || curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()) == CURLE_OK) &&
                (!request.ignore_content_length ||
                 curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L) == CURLE_OK) &&
                (!request.total_timeout ||
                 curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count())) ==
                     CURLE_OK) &&
                (!request.abort_requested ||
                 (curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK));
  if (!set_up) return Error("failed to set up the HTTP client");

  CURLcode rc = curl_easy_perform(h);
  // Tested before rc, which after an abort holds only a generic libcurl error.
  if (t.aborted) return Error(std::string(kHttpAbortedByCaller));
  if (rc != CURLE_OK) {
    // The buffer holds the more detailed text, but libcurl may leave it empty.
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Error(text);
  }
  // A response without a body (204, an empty 200) reaches the caller here.
  if (!t.deliver_head()) return Error(std::string(kHttpAbortedByCaller));
  return std::move(t.head);
}

}  // namespace tr::platform
