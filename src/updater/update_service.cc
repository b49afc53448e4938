/*
 * Finds a newer release through a manifest, then downloads its installer and checks its signature.
 * Updater::build tests the settings and yields the object whose check, download and verify share
 * them. check turns the first usable manifest into an Update, and download fetches that Update's
 * URL and returns the bytes only after verify accepts them. Both requests run under a
 * RequestBounds that records why it ended them; that reason is read before the client's own error,
 * so the caller learns the real cause.
 */
#include "updater/update_service.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "base/base64.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "model/json.h"
#include "platform/http_client.h"
#include "platform/speed_floor.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace tr::updater {
namespace {

constexpr std::string_view kUserAgent = "tredaction-updater/1.0";
// A manifest is a few hundred bytes; anything near this is not one.
constexpr uint64_t kMaxManifestBytes = 1 << 20;

// Shared by manifest and installer requests, so the same timeouts and transport rule hold for
// both. https_only comes from allow_plain_http, which is a separate setting from the one build
// uses to test endpoint schemes.
platform::HttpRequest make_request(const UpdaterSettings& s, std::string url, std::string_view accept) {
  platform::HttpRequest r;
  r.url = std::move(url);
  r.headers = {{"Accept", std::string(accept)}, {"User-Agent", std::string(kUserAgent)}};
  r.connect_timeout = s.connect_timeout;
  r.low_speed_time = s.stall_timeout;
  r.https_only = !s.allow_plain_http;
  return r;
}

// Escapes control characters, the plus sign and all bytes outside ASCII: 1.2.0+7 becomes
// 1.2.0%2B7, since a plus in a query is often read as a space. The loop variable is unsigned so
// that high bytes do not turn into negative table indexes.
std::string percent_encode_version(std::string_view v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The search resumes behind the inserted text, so a value that contains the placeholder is not
// expanded again and the loop ends. `from` must not be empty, as an empty text is found at every
// position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Goes from the specific key to the general one: linux, x86_64 and deb give linux-x86_64-deb, then
// linux-x86_64. Without an installer kind only the second is offered.
std::vector<std::string> candidate_keys(const HostInfo& host) {
  std::vector<std::string> keys;
  if (host.installer_kind) keys.push_back(host.os + "-" + host.arch + "-" + *host.installer_kind);
  keys.push_back(host.os + "-" + host.arch);
  return keys;
}

// The public key and the signature are each stored as base64 around a whole text file. `what` only
// names the input in the error message.
Result<std::string> decode_file_text(std::string_view base64, std::string_view what) {
  Result<std::string> raw = base64_decode_strict(base64);
  if (!raw.ok()) return Error("failed to decode the " + std::string(what) + " as base64: " + raw.error());
  // Valid base64 can still hold arbitrary binary data; this test reports that before the text
  // reaches a minisign parser.
  if (!is_valid_utf8(*raw)) {
    return Error("the " + std::string(what) +
                 " could not be decoded: it must be the base64 text of the file that the packaging tool made");
  }
  return std::move(*raw);
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// A plain range test, defined for negative char values as well, which std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks nothing itself: the caller must have proved that both positions exist and hold digits.
int two_digits(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Uses seconds only when nothing is lost: 30000 ms reads "30 s", while 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// The bounds of one request besides the client's own: the caller's stop, a
// limit for the whole request, and a lowest average speed per window. The
// client asks should_stop() a few times a second and the body callback asks
// it with every piece, both on the thread that runs the request.
class RequestBounds {
 public:
  enum class Ended { kNo, kStopped, kTooLong, kTooSlow };

  RequestBounds(const StopRequested& stop, std::optional<std::chrono::milliseconds> limit, uint64_t min_speed,
                std::chrono::milliseconds window)
      : stop_(stop), limit_(limit), speed_(min_speed, window, start_) {}

  void add_bytes(size_t n) { speed_.add_bytes(n); }

  bool should_stop() {
    // The first reason sticks. The client may ask again while it winds down, and a later cause
    // must not replace the one that ended the request.
    if (ended_ != Ended::kNo) return true;
    // The caller's stop is asked before the clocks, so it is the reason reported when several
    // bounds are reached together.
    if (stop_ && stop_()) {
      ended_ = Ended::kStopped;
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (limit_ && now - start_ >= *limit_) {
      ended_ = Ended::kTooLong;
      return true;
    }
    if (speed_.too_slow(now)) {
      ended_ = Ended::kTooSlow;
      return true;
    }
    return false;
  }

  Ended ended() const { return ended_; }

 private:
  // Held by reference, so the function passed in must outlive this object.
  const StopRequested& stop_;
  const std::optional<std::chrono::milliseconds> limit_;
  // Must stay declared before speed_: members are initialized in declaration order, and the
  // constructor hands start_ to speed_.
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  platform::SpeedFloor speed_;
  Ended ended_ = Ended::kNo;
};

// The folder that the running executable lives in.
Status check_executable_folder() {
  // Only success or failure counts here; the path is not kept. Where the link cannot be read, for
  // example without a mounted /proc, no updater can be built.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(os_error_text(ec));
  if (!exe.has_parent_path() || exe.parent_path().empty()) {
    return Error("Failed to determine updater package extract path.");
  }
  return Status::Ok();
}

}  // namespace

namespace updater_internal {

// Placeholders are found with literal braces or with braces escaped in upper-case hex. For linux
// and 1.2.0, "/{{target}}/{{current_version}}" becomes "/linux/1.2.0". Only the version is
// percent-encoded; the other values go in unchanged, and a missing installer kind becomes
// "unknown".
std::string template_endpoint(std::string_view endpoint, std::string_view version, const HostInfo& host) {
  std::string out(endpoint);
  std::string v = percent_encode_version(version);
  std::string kind = host.installer_kind.value_or("unknown");
  replace_all(out, "%7B%7Bcurrent_version%7D%7D", v);
  replace_all(out, "%7B%7Btarget%7D%7D", host.os);
  replace_all(out, "%7B%7Barch%7D%7D", host.arch);
  replace_all(out, "%7B%7Bbundle_type%7D%7D", kind);
  replace_all(out, "{{current_version}}", v);
  replace_all(out, "{{target}}", host.os);
  replace_all(out, "{{arch}}", host.arch);
  replace_all(out, "{{bundle_type}}", kind);
  return out;
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  // from_chars accepts no plus sign, so one is dropped: "+42" gives 42, while "++42" fails the
  // digit test below.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
  }
  uint64_t n = 0;
  // A number too large for 64 bits, such as 18446744073709551616, sets ec and so yields no length
  // instead of a wrapped one.
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
  return n;
}

Status check_rfc3339(std::string_view s) {
  // YYYY-MM-DD(T|t| )HH:MM:SS[.frac](Z|z|(+|-)HH:MM)
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  // After this test all 19 positions of the shape can be indexed without further length checks.
  if (s.size() < kShape.size()) return Error("premature end of input");
  for (size_t i = 0; i < kShape.size(); ++i) {
    char want = kShape[i];
    char c = s[i];
    bool ok = want == 'd' ? is_digit(c) : want == 'T' ? (c == 'T' || c == 't' || c == ' ') : c == want;
    if (!ok) return Error("input contains invalid characters");
  }
  // The shape test has proved these positions to be digits; 2024 is read as 20 * 100 + 24.
  int year = two_digits(s, 0) * 100 + two_digits(s, 2);
  int month = two_digits(s, 5), day = two_digits(s, 8);
  int hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
  size_t i = kShape.size();
  // A fraction may have any number of digits but needs at least one, so a bare dot is refused.
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return Error(i == s.size() ? "premature end of input" : "input contains invalid characters");
  }
  if (i == s.size()) return Error("premature end of input");
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    // An offset takes six characters counted from its sign, as in +08:00; the length is tested
    // before any of them is read.
    if (s.size() < i + 6) return Error("premature end of input");
    if (!is_digit(s[i + 1]) || !is_digit(s[i + 2]) || s[i + 3] != ':' || !is_digit(s[i + 4]) || !is_digit(s[i + 5])) {
      return Error("input contains invalid characters");
    }
    if (two_digits(s, i + 1) > 23 || two_digits(s, i + 4) > 59) return Error("input is out of range");
    i += 6;
  } else {
    return Error("input contains invalid characters");
  }
  if (i != s.size()) return Error("trailing input");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years divisible by 100 are leap years only when 400 divides them too: 2000 is one, 1900 is
  // not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Must come before the table lookup, since month 0 or 13 would index outside kDays.
  if (month < 1 || month > 12) return Error("input is out of range");
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // Second 60 is accepted for leap seconds, at whatever minute it appears.
  if (day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return Error("input is out of range");
  return Status::Ok();
}

std::string status_with_reason(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

}  // namespace updater_internal

// Missing keys keep the defaults of UpdaterSettings and unknown keys are ignored. An explicit null
// counts as missing for the three flags, but is a type error for `endpoints` and `pubkey`.
Result<UpdaterSettings> parse_updater_settings(std::string_view json) {
  Result<model::Value> parsed = model::Value::parse(json);
  if (!parsed.ok()) return Error("updater settings: " + parsed.error());
  if (!parsed->is_object()) return Error("updater settings: expected an object");
  UpdaterSettings s;
  if (const model::Value* eps = parsed->find("endpoints")) {
    if (!eps->is_array()) return Error("updater settings: `endpoints` must be a list of texts");
    for (const model::Value& e : eps->as_array()) {
      if (!e.is_string()) return Error("updater settings: `endpoints` must be a list of texts");
      s.endpoints.push_back(e.as_string());
    }
  }
  if (const model::Value* key = parsed->find("pubkey")) {
    if (!key->is_string()) return Error("updater settings: `pubkey` must be a text");
    s.pubkey = key->as_string();
  }
  // Pairs each key with the field it fills, so a further flag needs only a row here. The pointers
  // lead into the local `s` and must not outlive it.
  struct Flag {
    std::string_view key;
    bool* out;
  } flags[] = {{"dangerousInsecureTransportProtocol", &s.dangerous_insecure_transport_protocol},
               {"requireSignedVersion", &s.require_signed_version},
               {"allowDowngrades", &s.allow_downgrades}};
  for (const Flag& f : flags) {
    const model::Value* v = parsed->find(f.key);
    if (v == nullptr || v->is_null()) continue;
    if (!v->is_bool()) return Error("updater settings: `" + std::string(f.key) + "` must be true or false");
    *f.out = v->as_bool();
  }
  return s;
}

// Every test runs before the settings are moved into the Updater, so a failure leaves no
// half-filled object. Schemes are tested on the endpoints as configured, before placeholders are
// filled in.
Result<Updater> Updater::build(UpdaterSettings settings, std::string current_version, HostInfo host) {
  if (!settings.dangerous_insecure_transport_protocol) {
    for (const std::string& e : settings.endpoints) {
      Result<std::string> scheme = platform::url_scheme(e);
      // An endpoint whose scheme cannot be read is refused with the same message as one that is
      // not https.
      if (!scheme.ok() || *scheme != "https") {
        return Error("The configured updater endpoint must use a secure protocol like `https`.");
      }
    }
  }
  if (settings.endpoints.empty()) return Error("Updater does not have any endpoints set.");
  TR_RETURN_IF_ERROR(check_executable_folder());
  Updater u;
  u.settings_ = std::move(settings);
  u.current_version_ = std::move(current_version);
  u.host_ = std::move(host);
  return u;
}

// Asks the endpoints in order. No answer, a status outside 2xx or JSON that is not a release
// manifest leads on to the next one. A stop, the time limit, an oversized or broken transfer, or a
// body that is not JSON ends the whole check with an error. Status 204 ends it with no update.
Result<std::optional<Update>> Updater::check(const StopRequested& stop) const {
  // Holds the latest failure that led on to another endpoint. A bad status is not recorded, so if
  // every endpoint answers 404 the result is kNoValidReleaseJson; a usable manifest clears it.
  std::optional<std::string> remembered;
  std::optional<ReleaseManifest> manifest;
  for (const std::string& endpoint : settings_.endpoints) {
    std::string url = updater_internal::template_endpoint(endpoint, current_version_, host_);
    Result<std::string> scheme = platform::url_scheme(url);
    if (!scheme.ok()) return Error(scheme.error());
    if (stop && stop()) return Error(std::string(kStoppedByCaller));

    std::string body;
    long status = 0;  // stays 0 when no answer arrived
    bool too_large = false;
    // Created anew for each endpoint, so the time limit starts over: a first endpoint that fails
    // after 9 s takes nothing from the second one's time.
    RequestBounds bounds(stop, settings_.manifest_timeout, 0, std::chrono::milliseconds(0));
    platform::HttpRequest request = make_request(settings_, url, "application/json");
    request.abort_requested = [&] { return bounds.should_stop(); };
    Result<platform::HttpResponseHead> head = platform::http_get(
        request,
        [&](const platform::HttpResponseHead& h) {
          status = h.status;
          // Declining the body also covers 204. The status is kept outside the callback, so the
          // code below can judge it before looking at `head`.
          return status >= 200 && status <= 299 && status != 204;
        },
        [&](std::string_view chunk) {
          if (bounds.should_stop()) return false;
          // Tested before the append, so the body never grows past the limit; exactly 1048576
          // bytes still pass.
          if (body.size() + chunk.size() > kMaxManifestBytes) {
            too_large = true;
            return false;
          }
          body.append(chunk);
          return true;
        });
    switch (bounds.ended()) {
      case RequestBounds::Ended::kNo:
      case RequestBounds::Ended::kTooSlow:
        break;
      case RequestBounds::Ended::kStopped:
        return Error(std::string(kStoppedByCaller));
      case RequestBounds::Ended::kTooLong:
        return Error("the release manifest did not arrive within " + duration_text(settings_.manifest_timeout) +
                     ", the limit for the whole request; it was stopped");
    }
    if (status == 0) {
      remembered = head.error();
      continue;
    }
    if (status == 204) return std::optional<Update>();
    // Must stay ahead of the head.ok() test, so that an endpoint whose body was declined for its
    // status leads on to the next instead of ending the check.
    if (status < 200 || status > 299) continue;
    if (too_large) return Error("error decoding response body: the release manifest is larger than 1 MiB");
    if (!head.ok()) return Error(head.error());
    // The body is parsed here only to tell the two failures apart: text that is not JSON ends the
    // check, while JSON of another form lets the next endpoint try.
    Result<model::Value> json = model::Value::parse(body);
    if (!json.ok()) return Error("error decoding response body: " + json.error());
    Result<ReleaseManifest> m = parse_release_manifest(body);
    if (!m.ok()) {
      remembered = m.error();
      continue;
    }
    remembered.reset();
    manifest = std::move(*m);
    break;
  }
  if (remembered) return Error(*remembered);
  if (!manifest) return Error(std::string(kNoValidReleaseJson));

  Result<Version> current = parse_version(current_version_);
  if (!current.ok()) return Error(current.error());
  int order = compare_versions(manifest->version, *current);
  // With 2.0.0 running and 1.9.0 announced, `order` is negative: an update when downgrades are
  // allowed, none otherwise. Equal versions never count.
  bool newer = settings_.allow_downgrades ? order != 0 : order > 0;
  if (!newer) return std::optional<Update>();

  // Chosen only after the version test, so a manifest without an entry for this platform causes no
  // error while nothing newer is offered.
  Result<PlatformEntry> entry = choose_platform_entry(*manifest, candidate_keys(host_));
  if (!entry.ok()) return Error(entry.error());
  Update u;
  u.version = manifest->version.to_string();
  u.notes = std::move(manifest->notes);
  u.pub_date = std::move(manifest->pub_date);
  u.download_url = std::move(entry->url);
  u.signature = std::move(entry->signature);
  return std::optional<Update>(std::move(u));
}

// Collects the whole installer in memory, which is why its size is capped both by the announced
// length and by the bytes received.
Result<std::string> Updater::download(const Update& update, const ChunkCallback& on_chunk,
                                      const FinishCallback& on_finish, const StopRequested& stop) const {
  if (stop && stop()) return Error(std::string(kStoppedByCaller));
  const uint64_t limit = settings_.max_installer_bytes;
  // There is no limit on the total time, so a large installer may take long as long as it keeps
  // above the lowest average speed.
  RequestBounds bounds(stop, std::nullopt, settings_.min_download_bytes_per_second, settings_.download_speed_window);
  std::string buffer;
  std::optional<uint64_t> total;
  long status = 0;
  bool too_large = false;
  // An unreadable Content-Length ("-5", "abc") announces no total; it does
  // not fail the download. The client leaves the header to us, so a body
  // that ends short of a valid announced length is caught below.
  platform::HttpRequest request = make_request(settings_, update.download_url, "application/octet-stream");
  request.ignore_content_length = true;
  request.abort_requested = [&] { return bounds.should_stop(); };
  Result<platform::HttpResponseHead> head = platform::http_get(
      request,
      [&](const platform::HttpResponseHead& h) {
        status = h.status;
        if (status < 200 || status > 299) return false;
        if (std::optional<std::string_view> cl = h.header("Content-Length")) {
          total = updater_internal::parse_content_length(*cl);
        }
        // An announced length above the limit is refused before any of the body is taken. Without
        // a readable length, only the running count below enforces the limit.
        too_large = total && *total > limit;
        return !too_large;
      },
      [&](std::string_view chunk) {
        // Counted before the bounds are asked, so the piece that just arrived is part of the
        // measured speed.
        bounds.add_bytes(chunk.size());
        if (bounds.should_stop()) return false;
        if (buffer.size() + chunk.size() > limit) {
          too_large = true;
          return false;
        }
        // Reached only by pieces that passed the stop and size tests, so the reported sizes add up
        // to what the buffer holds.
        if (on_chunk) on_chunk(chunk.size(), total);
        buffer.append(chunk);
        return true;
      });
  // The causes recorded by the callbacks are tested first; the client's error comes after them
  // because it could not name the speed or size limit that was reached.
  if (bounds.ended() == RequestBounds::Ended::kStopped) return Error(std::string(kStoppedByCaller));
  if (bounds.ended() == RequestBounds::Ended::kTooSlow) {
    return Error("the installer download was stopped: it averaged less than " +
                 std::to_string(settings_.min_download_bytes_per_second) + " bytes per second over " +
                 duration_text(settings_.download_speed_window) + ", the lowest speed allowed");
  }
  // Status 0 means that no answer arrived; it is passed over here so that the client's own error
  // is returned below.
  if (status != 0 && (status < 200 || status > 299)) {
    return Error("`Download request failed with status: " + updater_internal::status_with_reason(status) + "`");
  }
  if (too_large) {
    return Error("the installer is larger than the limit of " + std::to_string(limit) + " bytes");
  }
  if (!head.ok()) return Error(head.error());
  // The client was told to ignore Content-Length, so this is the comparison that catches a cut-off
  // body: 900 bytes received of 1000 announced fail here.
  if (total && buffer.size() != *total) {
    return Error("the installer's transfer ended after " + std::to_string(buffer.size()) + " of the " +
                 std::to_string(*total) + " bytes its Content-Length announced");
  }
  // Marks the end of the transfer, not acceptance: the signature check comes next and can still
  // fail.
  if (on_finish) on_finish();
  TR_RETURN_IF_ERROR(verify(update, buffer));
  return buffer;
}

Status Updater::verify(const Update& update, std::string_view bytes) const {
  Result<std::string> key_text = decode_file_text(settings_.pubkey, "public key");
  if (!key_text.ok()) return Error(key_text.error());
  Result<MinisignPublicKey> key = parse_minisign_public_key(*key_text);
  if (!key.ok()) return Error(key.error());
  Result<std::string> sig_text = decode_file_text(update.signature, "signature");
  if (!sig_text.ok()) return Error(sig_text.error());
  Result<MinisignSignature> sig = parse_minisign_signature(*sig_text);
  if (!sig.ok()) return Error(sig.error());
  // The trusted comment is read only after this succeeds, so no decision rests on the version text
  // of a rejected signature.
  TR_RETURN_IF_ERROR(minisign_verify(*key, *sig, bytes));

  // The version the signature was made for, when its trusted comment names one.
  std::optional<std::string_view> signed_version;
  std::string_view comment = sig->trusted_comment;
  // Walks the tab-separated fields and takes the first that starts with "version:". In
  // "timestamp:1", a tab and "version:1.4.2", the second turn yields 1.4.2. Without a further tab,
  // the field is the rest of the text and the loop ends.
  while (!signed_version) {
    size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.substr(0, 8) == "version:") signed_version = field.substr(8);
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  if (!signed_version) {
    if (!settings_.require_signed_version) return Status::Ok();
    return Error(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  }
  // A leading v is dropped on both sides, so v1.4.2 and 1.4.2 match. If either text is no valid
  // version, the two are compared exactly as written, prefix included.
  Result<Version> a = parse_version(strip_leading_v(*signed_version));
  Result<Version> b = parse_version(strip_leading_v(update.version));
  bool same = a.ok() && b.ok() ? *a == *b : *signed_version == update.version;
  if (same) return Status::Ok();
  // Reached with a valid signature: a genuine installer signed as 1.3.0 is refused when the
  // endpoint announces it as 1.4.0.
  return Error("The update was signed for version " + std::string(*signed_version) +
               " but the update endpoint announced version " + update.version +
               ". The endpoint response may have been tampered with to force installing a different release.");
}

}  // namespace tr::updater
