// The application-update service: reads the release manifest from the update
// endpoints, decides whether it offers a newer release for this platform,
// downloads the release's installer and checks its minisign signature.
//
// Requests go through platform/http_client.h with a connect time-out and a
// stall (low-speed) time-out, so no check or download can hang for ever, and
// only to https addresses unless `allow_plain_http` is set (tests only).
//
// Thread-safety: an Updater is immutable after build(); its methods may run on
// any thread, and each call is independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr::updater {

// The settings of the service, as the deployment configures them.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the text of a minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  // Lets requests use plain http. Never set by the program itself; the test
  // tools set it to reach their local servers.
  bool allow_plain_http = false;
  std::chrono::milliseconds connect_timeout{30000};
  // A request fails when nothing arrives for this long.
  std::chrono::seconds stall_timeout{60};
  // The manifest request as a whole (connection, answer and body) is
  // stopped after this long, as the model list's fetch is.
  std::chrono::milliseconds manifest_timeout{10000};
  // The installer download is stopped when, over a window of this length
  // (counted from the request's start, then window after window), fewer
  // than `min_download_bytes_per_second` per second arrive on average: a
  // server that trickles a few bytes cannot hold a check for ever.
  std::chrono::milliseconds download_speed_window{30000};
  uint64_t min_download_bytes_per_second = 4096;
  // An installer larger than this is refused (it is held in memory).
  uint64_t max_installer_bytes = uint64_t{256} << 20;
};

// Reads the service's JSON settings object (keys "endpoints", "pubkey",
// "dangerousInsecureTransportProtocol", "requireSignedVersion",
// "allowDowngrades"). Error: what does not fit.
Result<UpdaterSettings> parse_updater_settings(std::string_view json);

// What this build runs on: the candidate platform keys derive from it.
struct HostInfo {
  std::string os = "linux";
  std::string arch = "x86_64";
  std::optional<std::string> installer_kind;  // none on this platform
};

// A release newer than the running version, as the manifest announced it.
struct Update {
  std::string version;  // canonical, without leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;  // of the chosen platform entry
  std::string signature;     // base64 of the minisign signature file text
};

// Chunk callback: the chunk's length and the announced total (Content-Length),
// before the chunk is kept. Finish callback: once after the last chunk,
// before the signature check.
using ChunkCallback = std::function<void(uint64_t chunk_len, std::optional<uint64_t> announced_total)>;
using FinishCallback = std::function<void()>;
// Asked before and, a few times a second, during every request: true stops
// the request, which then fails with kStoppedByCaller.
using StopRequested = std::function<bool()>;

inline constexpr std::string_view kStoppedByCaller = "the request was stopped before its end";

inline constexpr std::string_view kNoValidReleaseJson = "Could not fetch a valid release JSON from the remote";

class Updater {
 public:
  // Builds the service. Errors: "Updater does not have any endpoints set.",
  // "The configured updater endpoint must use a secure protocol like
  // `https`." (unless the insecure-transport setting is on), the system's
  // text when the running executable cannot be found, "Failed to determine
  // updater package extract path.".
  static Result<Updater> build(UpdaterSettings settings, std::string current_version, HostInfo host = {});

  // Asks the endpoints in order for the release manifest. Answers the newer
  // release, or nullopt when there is none. Error: the service's text; a
  // request that outlasted `manifest_timeout`, or that `stop` ended, ends
  // the check at once (later endpoints are not asked).
  Result<std::optional<Update>> check(const StopRequested& stop = nullptr) const;

  // Downloads the installer into memory, then verifies it. Error: the
  // service's text (also when it was too slow, or `stop` ended it); the
  // bytes received are dropped.
  Result<std::string> download(const Update& update, const ChunkCallback& on_chunk, const FinishCallback& on_finish,
                               const StopRequested& stop = nullptr) const;

  // Checks `bytes` against the update's signature with the configured key,
  // and the version the signature names against the update's version.
  Status verify(const Update& update, std::string_view bytes) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater() = default;
  UpdaterSettings settings_;
  std::string current_version_;
  HostInfo host_;
};

// Internals, exposed for tests.
namespace updater_internal {
// Replaces the version, target, arch and bundle-type placeholders.
std::string template_endpoint(std::string_view endpoint, std::string_view version, const HostInfo& host);
// The announced total of a Content-Length value, when it is a valid one.
std::optional<uint64_t> parse_content_length(std::string_view value);
// Checks an RFC 3339 date-time. Error: the parser's text.
Status check_rfc3339(std::string_view text);
// "404 Not Found"; "<unknown status code>" after the number when the code
// has no standard reason phrase.
std::string status_with_reason(long status);
}  // namespace updater_internal

}  // namespace tr::updater
