// Semantic versions (MAJOR.MINOR.PATCH, an optional "-" pre-release part and
// an optional "+" build part) as release manifests and signatures carry them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tr::updater {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers, empty when none
  std::vector<std::string> build;  // dot-separated identifiers, empty when none

  // The canonical text ("1.2.3-rc.1+b5").
  std::string to_string() const;
  // Every part equal, the build part included.
  bool operator==(const Version&) const = default;
};

// Parses a version. Numbers and numeric pre-release identifiers have no
// leading zero; identifiers are non-empty ASCII letters, digits and "-".
// Error: "invalid semantic version `{text}`: {reason}".
Result<Version> parse_version(std::string_view text);

// `text` without its leading "v" characters.
std::string_view strip_leading_v(std::string_view text);

// Precedence: major, minor and patch numerically, then a version with a
// pre-release part before the same version without one, pre-release
// identifiers compared one by one (numeric ones numerically and before
// alphanumeric ones, those by ASCII order; fewer identifiers first when all
// shared ones are equal). The build part does not take part.
// Answers <0, 0 or >0.
int compare_precedence(const Version& a, const Version& b);

// The order in which releases follow each other: precedence first, then the
// build part, so "0.3.0+build.7" comes after "0.3.0". A version without a
// build part comes before the same version with one; build identifiers are
// compared one by one (numeric ones numerically and before alphanumeric ones,
// those by ASCII order; fewer identifiers first when all shared ones are
// equal). Answers 0 only for equal versions.
int compare_versions(const Version& a, const Version& b);

}  // namespace tr::updater
