/*
 * Parses version text into its parts, prints it back and orders versions. parse_version cuts off
 * the build part, then the pre-release part, and reads the three numbers from what is left; its
 * helpers answer an empty string for success or a reason that it wraps into the error. The
 * comparisons rely on what parsing guarantees, such as numeric pre-release identifiers without
 * leading zeros. compare_versions looks at build parts only when compare_precedence finds a tie.
 */
#include "updater/version.h"

#include <charconv>

namespace tr::updater {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty string when `s` is a number without a leading zero; else the reason.
std::string read_number(std::string_view s, uint64_t& out, std::string_view what) {
  if (!is_digits(s)) return "the " + std::string(what) + " is not a number";
  if (s.size() > 1 && s[0] == '0') return "the " + std::string(what) + " has a leading zero";
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Only digits get this far, so the failure left is a value above 18446744073709551615.
  if (ec != std::errc() || p != s.data() + s.size()) return "the " + std::string(what) + " is too large";
  return {};
}

// For "rc.1" the loop stores "rc", then "1", and ends at the missing dot. Empty input or "a..b"
// yields an empty identifier and is refused; identifiers stored before a failure stay in `out`.
std::string split_identifiers(std::string_view s, bool pre, std::vector<std::string>& out) {
  for (;;) {
    size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (!is_identifier(id)) return pre ? "invalid pre-release identifier" : "invalid build identifier";
    // "1.0.0-01" is refused, while "1.0.0+01" passes because build identifiers skip this test.
    if (pre && is_digits(id) && id.size() > 1 && id[0] == '0') return "a numeric pre-release identifier has a leading zero";
    out.emplace_back(id);
    if (dot == std::string_view::npos) return {};
    s.remove_prefix(dot + 1);
  }
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '.';
    out += ids[i];
  }
  return out;
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Comparing lengths first orders digit strings of any size without converting them, so nothing
    // overflows: "9" comes before "10".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (an != bn) return an ? -1 : 1;
  return a.compare(b);
}

// Build identifiers may carry leading zeros: numbers compare by value, then
// the longer text (more zeros) last so that only equal texts compare equal.
int compare_build_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // "08" against "7" compares as 8 and 7. "007" against "7" ties by value, so the longer text
    // comes last. The loops keep one character, which turns "000" into "0".
    std::string_view av(a), bv(b);
    while (av.size() > 1 && av.front() == '0') av.remove_prefix(1);
    while (bv.size() > 1 && bv.front() == '0') bv.remove_prefix(1);
    if (av.size() != bv.size()) return av.size() < bv.size() ? -1 : 1;
    if (int c = av.compare(bv); c != 0) return c;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
  }
  if (an != bn) return an ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

Result<Version> parse_version(std::string_view text) {
  auto fail = [&](const std::string& reason) {
    return Error("invalid semantic version `" + std::string(text) + "`: " + reason);
  };
  Version v;
  std::string_view rest = text;
  // The build part goes first because it may contain "-": "1.2.3+a-b" has no pre-release part. A
  // second "+" lands in a build identifier and is refused there.
  size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    if (std::string why = split_identifiers(rest.substr(plus + 1), false, v.build); !why.empty()) return fail(why);
    rest = rest.substr(0, plus);
  }
  // Cutting at the first "-" keeps later ones in the identifiers: "1.2.3-rc-1" gives "rc-1".
  size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    if (std::string why = split_identifiers(rest.substr(dash + 1), true, v.pre); !why.empty()) return fail(why);
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* names[3] = {"major version", "minor version", "patch version"};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos) return fail("expected three dot-separated numbers");
    std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
    if (std::string why = read_number(part, *parts[i], names[i]); !why.empty()) return fail(why);
    if (i < 2) rest.remove_prefix(dot + 1);
  }
  return v;
}

// Strips repeated letters too, "vv1.2.3" becoming "1.2.3", but leaves a capital "V". The result
// points into the caller's text, which has to outlive it.
std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

int compare_precedence(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    int c = compare_identifier(a.pre[i], b.pre[i]);
    // std::string::compare may answer any negative or positive number, so the result is reduced to
    // -1 or 1. "rc.2" against "rc.10" gives -1 at the second identifier.
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

int compare_versions(const Version& a, const Version& b) {
  if (int c = compare_precedence(a, b); c != 0) return c;
  for (size_t i = 0; i < a.build.size() && i < b.build.size(); ++i) {
    // Ties by value are broken by length here, so "0.3.0+7" and "0.3.0+07" differ, in line with
    // operator==.
    int c = compare_build_identifier(a.build[i], b.build[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.build.size() == b.build.size()) return 0;
  return a.build.size() < b.build.size() ? -1 : 1;
}

}  // namespace tr::updater
