/*
 * Pins down how version texts are parsed and ordered. Parsed versions feed two comparisons:
 * compare_precedence() ignores the build part, while compare_versions() uses it to break ties. The
 * ordering tests compare neighbours in an ascending list, both ways round, so a new entry must be
 * put in at its right place.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace tr::updater {
namespace {

TEST(VersionTest, ParsesCanonicalFormsAndExplainsRefusals) {
  // Accepted texts must come back unchanged from to_string(). A leading "v" is refused here, so
  // callers strip it first, and a number too large for 64 bits is refused instead of wrapping.
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"0.3.0", "0.3.0"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      {"10.20.30-alpha-beta", "10.20.30-alpha-beta"},
      {"1.0.0+0.build", "1.0.0+0.build"},  // build identifiers may have leading zeros
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"01.2.3", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3-ä", nullptr},
      {"v1.2.3", nullptr},
      {"99999999999999999999.0.0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Version> v = parse_version(c.text);
    if (c.canonical == nullptr) {
      ASSERT_FALSE(v.ok());
      // The message must quote the refused text, while the reason after the colon is left open.
      EXPECT_EQ(v.error().rfind(std::string("invalid semantic version `") + c.text + "`: ", 0), 0u) << v.error();
    } else {
      ASSERT_TRUE(v.ok()) << v.error();
      EXPECT_EQ(v->to_string(), c.canonical);
    }
  }
  EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
}

// Numeric identifiers compare as numbers, so beta.2 is below beta.11, and they rank below words,
// so alpha.1 is below alpha.beta.
TEST(VersionTest, PrecedenceFollowsSemverAndIgnoresBuild) {
  // Each row is lower than the next.
  const char* ascending[] = {"0.3.0-alpha",  "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta",
                             "0.3.0-beta.2", "0.3.0-beta.11", "0.3.0-rc.1",       "0.3.0",
                             "0.3.1",        "0.10.0",        "1.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    Version a = parse_version(ascending[i]).value();
    Version b = parse_version(ascending[i + 1]).value();
    EXPECT_LT(compare_precedence(a, b), 0);
    EXPECT_GT(compare_precedence(b, a), 0);
  }
  Version plain = parse_version("0.3.0").value();
  Version built = parse_version("0.3.0+build.7").value();
  EXPECT_EQ(compare_precedence(plain, built), 0);
  EXPECT_FALSE(plain == built);  // equality keeps the build part
}

// Precedence decides first, so rc.1+build.9 stays below 0.3.0. On a tie, no build part is lowest,
// 7 is below 10, and 010 ranks just above 10 because equal numbers are split by their leading
// zeros.
TEST(VersionTest, ReleaseOrderTakesTheBuildPartLast) {
  // Each row is lower than the next.
  const char* ascending[] = {"0.3.0-rc.1+build.9", "0.3.0",         "0.3.0+build.7", "0.3.0+build.10",
                             "0.3.0+build.010",    "0.3.0+build.a", "0.3.0+build.a.1", "0.3.0+c",
                             "0.3.1-rc.1"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    Version a = parse_version(ascending[i]).value();
    Version b = parse_version(ascending[i + 1]).value();
    EXPECT_LT(compare_versions(a, b), 0);
    EXPECT_GT(compare_versions(b, a), 0);
  }
  Version v = parse_version("0.3.0+build.7").value();
  EXPECT_EQ(compare_versions(v, parse_version("0.3.0+build.7").value()), 0);
}

}  // namespace
}  // namespace tr::updater
