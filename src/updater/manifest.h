// The release manifest ("latest.json") that the update endpoint publishes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updater/version.h"

namespace tr::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  Version version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The keyed form; absent in the flat form.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // The flat form's pair (also read, but unused, in the keyed form).
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads a manifest from its JSON text. Error: the reader's text (a
// structure that does not fit, a bad version, "invalid value for
// `pub_date`: ...", the flat form's missing "url" or "signature").
Result<ReleaseManifest> parse_release_manifest(std::string_view json);

// The entry for the first candidate key that yields both a URL and a
// signature. Error: "None of the fallback platforms `[...]` were found in
// the response `platforms` object".
Result<PlatformEntry> choose_platform_entry(const ReleaseManifest& m, const std::vector<std::string>& candidates);

}  // namespace tr::updater
