// The page's files, compiled into the program, and how the shell answers the
// window's requests for them.
//
// The table itself is generated at build time (tools/gen_assets.mjs) from the
// page build in ui/; each file is stored brotli-compressed and decoded when it
// is served. Every HTML document is served with a Content-Security-Policy
// header that adds a "script-src" holding 'self', the bundle's hash and the
// document's own inline-script hash to the configured policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr::app_context {

struct EmbeddedAsset {
  std::string_view key;         // absolute path in the page, e.g. "/index.html"
  const unsigned char* data;    // brotli-compressed bytes
  std::size_t size;             // stored size
  std::size_t served_size;      // size after decoding
  std::string_view script_hash; // this document's own CSP source ('sha256-…'), or empty
};

struct EmbeddedAssets {
  std::span<const EmbeddedAsset> entries;  // sorted by key
  std::string_view global_script_hash;     // CSP source of the bundle, for every HTML document
};

// The table generated from ui/. Lives for the whole process.
const EmbeddedAssets& embedded_page_assets();

// The entry with exactly `key`, or null.
const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view key);

// Decodes a stored entry. Fails when the data is damaged or does not decode to
// exactly `served_size` bytes (which also bounds the output).
Result<std::string> decode_asset(const EmbeddedAsset& asset);

// "text/html", "text/javascript", "text/css" by extension; "image/png",
// "image/jpeg" by the content's signature; else "application/octet-stream".
std::string_view content_type_of(std::string_view key, std::string_view body);

// `policy` ("a b; c d") with `sources` added to its "script-src" directive; a
// policy without one gets "script-src 'self'" followed by the sources.
std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string_view>& sources);

struct ServedAsset {
  std::string key;                 // the entry that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // only for HTML documents
};

// Answers a request of the window for `request_path` (the URL's path, without
// query or fragment): one trailing "/" removed, percent-escapes decoded, then
// the path itself, the path + ".html", the path + "/index.html" and finally
// "/index.html" are tried in that order. Fails only when the table has no
// entry document or an entry cannot be decoded.
Result<ServedAsset> serve_page_request(const EmbeddedAssets& assets, std::string_view policy,
                                       std::string_view request_path);

}  // namespace tr::app_context
