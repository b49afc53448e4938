/*
 * Answers page requests from a sorted table of brotli-compressed files. A request path becomes a
 * key, the key and its fallbacks are looked up by binary search, and the entry found is
 * decompressed and given a content type. An HTML entry also gets the policy text extended with its
 * script hashes. The table is only read, and nothing decoded is kept, so each request decompresses
 * its entry again.
 */
#include "app_context/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace tr::app_context {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are kept as they are.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The bound leaves room for both digits, so a final "%4" is copied as it stands. "%2F" gives 2
    // * 16 + 15 = 47, which is "/". Decoded characters are not scanned again: "%2541" becomes
    // "%41", not "A".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view key) {
  auto it = std::lower_bound(assets.entries.begin(), assets.entries.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // The search yields the first entry not less than key, which may be a larger neighbour, so
  // equality still has to be tested.
  if (it == assets.entries.end() || it->key != key) return nullptr;
  return &*it;
}

Result<std::string> decode_asset(const EmbeddedAsset& asset) {
  // One spare byte shows an entry that decodes to more than it should.
  std::string out(asset.served_size + 1, '\0');
  // Passed in as the buffer's capacity and overwritten with the number of bytes produced. For a
  // served_size of 10 the capacity is 11: a stream of 11 bytes decodes but fails the size
  // comparison, and a longer one does not fit.
  std::size_t decoded = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                                  reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.served_size) {
    return Error("embedded asset " + std::string(asset.key) + ": damaged compressed data");
  }
  out.resize(decoded);
  return out;
}

std::string_view content_type_of(std::string_view key, std::string_view body) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (body.size() >= 8 && body.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (body.size() >= 3 && body.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  return "application/octet-stream";
}

std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string_view>& sources) {
  std::vector<std::string> directives;
  bool has_script_src = false;
  while (!policy.empty()) {
    std::size_t semi = policy.find(';');
    std::string_view part = trim(policy.substr(0, semi));
    policy = semi == std::string_view::npos ? std::string_view() : policy.substr(semi + 1);
    if (part.empty()) continue;
    std::string directive(part);
    std::string_view name = part.substr(0, part.find(' '));
    if (name == "script-src") {
      has_script_src = true;
      for (std::string_view s : sources) directive += " " + std::string(s);
    }
    directives.push_back(std::move(directive));
  }
  // A script-src directive replaces default-src for scripts, so 'self' must be repeated or the
  // page's own script files would be blocked.
  if (!has_script_src) {
    std::string directive = "script-src 'self'";
    for (std::string_view s : sources) directive += " " + std::string(s);
    directives.push_back(std::move(directive));
  }
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

Result<ServedAsset> serve_page_request(const EmbeddedAssets& assets, std::string_view policy,
                                       std::string_view request_path) {
  std::string_view raw = request_path;
  // The slash goes before decoding, so an encoded one at the end stays part of the name. "/"
  // becomes empty and asks for index.html, while "/docs/" tries "/docs", "/docs.html",
  // "/docs/index.html" and then "/index.html".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string base = "/" + path;
  const EmbeddedAsset* asset = nullptr;
  for (const std::string& key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if ((asset = find_asset(assets, key)) != nullptr) break;
  }
  if (asset == nullptr) return Error("embedded assets: no entry document /index.html");

  Result<std::string> body = decode_asset(*asset);
  if (!body.ok()) return Error(body.error());
  ServedAsset served;
  served.key = std::string(asset->key);
  served.body = std::move(body).value();
  served.content_type = std::string(content_type_of(served.key, served.body));
  // Tests the entry that answered, not the requested path, so an unknown path that falls back to
  // "/index.html" still carries a policy.
  if (ends_with(served.key, ".html")) {
    std::vector<std::string_view> sources;
    if (!assets.global_script_hash.empty()) sources.push_back(assets.global_script_hash);
    if (!asset->script_hash.empty()) sources.push_back(asset->script_hash);
    served.csp = policy_with_script_sources(policy, sources);
  }
  return served;
}

}  // namespace tr::app_context
