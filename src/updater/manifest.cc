/*
 * Turns the JSON text of a release manifest into a checked `ReleaseManifest`, then picks the
 * download entry for a machine from it. Parsing stops at the first misfit and returns its error,
 * so a caller never gets a half-filled manifest. Two layouts are accepted: a flat one with a
 * single URL and signature, and a keyed one with a pair per platform. The presence of `platforms`
 * decides which layout the later choice reads.
 */
#include "updater/manifest.h"

#include "model/json.h"
#include "platform/http_client.h"
#include "updater/update_service.h"

namespace tr::updater {
namespace {

using model::Value;

Result<std::string> read_url(const Value& v, std::string_view key) {
  if (!v.is_string()) {
    return Error("invalid type: " + model::describe_unexpected(v) + ", expected a URL for `" + std::string(key) + "`");
  }
  // The scheme is extracted only to prove that the text parses as a URL; the string is returned
  // exactly as written.
  Result<std::string> scheme = platform::url_scheme(v.as_string());
  if (!scheme.ok()) return Error("invalid value for `" + std::string(key) + "`: " + scheme.error());
  return v.as_string();
}

Result<std::optional<std::string>> optional_string(const Value* v, std::string_view key) {
  // An explicit JSON null counts as an absent field, while a value of another type is an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    return Error("invalid type: " + model::describe_unexpected(*v) + ", expected a string for `" + std::string(key) +
                 "`");
  }
  return std::optional<std::string>(v->as_string());
}

}  // namespace

Result<ReleaseManifest> parse_release_manifest(std::string_view json) {
  Result<Value> parsed = Value::parse(json);
  if (!parsed.ok()) return Error(parsed.error());
  const Value& root = *parsed;
  if (!root.is_object()) return Error("invalid type: " + model::describe_unexpected(root) + ", expected a map");
  ReleaseManifest m;

  const Value* version = root.find("version");
  // `name` is consulted only when `version` is absent. A `version` that is null or a number is not
  // replaced by it and fails the string test below.
  if (version == nullptr) version = root.find("name");
  if (version == nullptr) return Error("missing field `version`");
  if (!version->is_string()) {
    return Error("invalid type: " + model::describe_unexpected(*version) + ", expected a string for `version`");
  }
  Result<Version> v = parse_version(strip_leading_v(version->as_string()));
  if (!v.ok()) return Error(v.error());
  m.version = std::move(*v);

  Result<std::optional<std::string>> notes = optional_string(root.find("notes"), "notes");
  if (!notes.ok()) return Error(notes.error());
  m.notes = std::move(*notes);

  Result<std::optional<std::string>> pub_date = optional_string(root.find("pub_date"), "pub_date");
  if (!pub_date.ok()) return Error(pub_date.error());
  // The date is checked but kept as text, so the manifest carries the publisher's own spelling.
  if (*pub_date) {
    Status date = updater_internal::check_rfc3339(**pub_date);
    if (!date.ok()) return Error("invalid value for `pub_date`: " + date.error());
  }
  m.pub_date = std::move(*pub_date);

  // Read before the layout is known, so a malformed top-level URL rejects a keyed manifest too.
  if (const Value* url = root.find("url"); url != nullptr && !url->is_null()) {
    Result<std::string> u = read_url(*url, "url");
    if (!u.ok()) return Error(u.error());
    m.url = std::move(*u);
  }
  Result<std::optional<std::string>> signature = optional_string(root.find("signature"), "signature");
  if (!signature.ok()) return Error(signature.error());
  m.signature = std::move(*signature);

  const Value* platforms = root.find("platforms");
  // Without platforms the flat pair is the sole source of a download, so both halves become
  // mandatory here.
  if (platforms == nullptr || platforms->is_null()) {
    if (!m.url) return Error("the `url` field was not set on the updater response");
    if (!m.signature) return Error("the `signature` field was not set on the updater response");
    return m;
  }
  if (!platforms->is_object()) {
    return Error("invalid type: " + model::describe_unexpected(*platforms) + ", expected a map for `platforms`");
  }
  std::map<std::string, PlatformEntry> entries;
  // Each entry is checked, including those for platforms this machine will not ask for: one bad
  // entry rejects the whole manifest.
  for (const model::JsonMember& member : platforms->as_object()) {
    const Value& e = member.value;
    if (!e.is_object()) {
      return Error("invalid type: " + model::describe_unexpected(e) + ", expected a map for platform `" +
                   member.key + "`");
    }
    const Value* url = e.find("url");
    const Value* sig = e.find("signature");
    if (url == nullptr) return Error("missing field `url` in platform `" + member.key + "`");
    Result<std::string> u = read_url(*url, "url");
    if (!u.ok()) return Error(u.error());
    if (sig == nullptr) return Error("missing field `signature` in platform `" + member.key + "`");
    if (!sig->is_string()) {
      return Error("invalid type: " + model::describe_unexpected(*sig) + ", expected a string for `signature`");
    }
    entries[member.key] = PlatformEntry{std::move(*u), sig->as_string()};
  }
  m.platforms = std::move(entries);
  return m;
}

Result<PlatformEntry> choose_platform_entry(const ReleaseManifest& m, const std::vector<std::string>& candidates) {
  // Candidates are tried in order of preference: with keys "a" and "b" and a manifest holding just
  // "b", the first round misses and the second returns b's entry. A flat manifest ignores the
  // key's text and answers on the first round, but an empty candidate list yields the error even
  // then.
  for (const std::string& key : candidates) {
    if (!m.platforms) {
      if (m.url && m.signature) return PlatformEntry{*m.url, *m.signature};
      continue;
    }
    auto it = m.platforms->find(key);
    if (it != m.platforms->end()) return it->second;
  }
  std::string list = "[";
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + candidates[i] + "\"";
  }
  list += "]";
  return Error("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace tr::updater
