/*
 * Checks how a release manifest is read and how the download for a platform is picked from it.
 * parse_release_manifest turns the JSON into a manifest or an error text, and
 * choose_platform_entry then takes the URL and signature for the first candidate name that
 * matches. A manifest may carry one pair at the top level or a map of platforms, and the map wins
 * when both are present. Error texts are mostly compared in full, because they end up in the
 * status shown to the user.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

namespace tr::updater {
namespace {

// Without a platforms map the top-level URL and signature are both required. With a map, even an
// empty one, they may be missing, but a value of the wrong type is still refused.
TEST(ManifestTest, RefusalsCarryTheReadersText) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"notes":"n"})", "missing field `version`"},
      {R"({"version":3})", "invalid type: integer `3`, expected a string for `version`"},
      {R"({"version":"1.0"})", "invalid semantic version `1.0`: expected three dot-separated numbers"},
      {R"({"version":"1.0.0","pub_date":"2026-12-17"})", "invalid value for `pub_date`: premature end of input"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":5,"platforms":{}})", "invalid type: integer `5`, expected a URL for `url`"},
      {R"({"version":"1.0.0","signature":5,"platforms":{}})",
       "invalid type: integer `5`, expected a string for `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "missing field `url` in platform `linux-x86_64`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})",
       "missing field `signature` in platform `linux-x86_64`"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence, expected a map for `platforms`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<ReleaseManifest> m = parse_release_manifest(c.json);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), c.error);
  }
  // Only the start of this message is compared; the reason given after it is left open.
  Result<ReleaseManifest> bad_url =
      parse_release_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"::","signature":"s"}}})");
  ASSERT_FALSE(bad_url.ok());
  EXPECT_EQ(bad_url.error().rfind("invalid value for `url`: ", 0), 0u) << bad_url.error();
}

TEST(ManifestTest, ReadsBothFormsAndTheNameKey) {
  // One input covers several allowances: the version under "name" with two leading v's, which are
  // dropped while the build part stays, null notes that count as absent, a date with a fraction
  // and an offset, and an unknown key.
  Result<ReleaseManifest> flat = parse_release_manifest(
      R"({"name":"vv1.2.0+b.1","notes":null,"pub_date":"2026-12-17T08:00:00.5+08:00","url":"https://h/i","signature":"s","other":1})");
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_EQ(flat->version.to_string(), "1.2.0+b.1");
  EXPECT_FALSE(flat->notes.has_value());
  EXPECT_FALSE(flat->platforms.has_value());

  // Candidates are tried in this order, so the more specific name comes first.
  const std::vector<std::string> candidates = {"linux-x86_64-deb", "linux-x86_64"};
  // The flat pair serves every candidate.
  EXPECT_EQ(choose_platform_entry(*flat, candidates).value().url, "https://h/i");

  Result<ReleaseManifest> keyed = parse_release_manifest(
      R"({"version":"1.2.0","url":"https://h/top","signature":"top","platforms":{
          "linux-x86_64":{"url":"https://h/linux","signature":"sl"},
          "windows-x86_64":{"url":"https://h/win","signature":"sw"}}})");
  ASSERT_TRUE(keyed.ok()) << keyed.error();
  PlatformEntry e = choose_platform_entry(*keyed, candidates).value();
  EXPECT_EQ(e.url, "https://h/linux");  // found after the first candidate missed; top-level pair ignored
  EXPECT_EQ(e.signature, "sl");

  // Differs from the second candidate only in the capital L: platform names are matched by exact
  // case, so nothing is found.
  Result<ReleaseManifest> other_case = parse_release_manifest(
      R"({"version":"1.2.0","platforms":{"Linux-x86_64":{"url":"https://h/l","signature":"s"}}})");
  ASSERT_TRUE(other_case.ok());
  Result<PlatformEntry> none = choose_platform_entry(*other_case, candidates);
  ASSERT_FALSE(none.ok());
  // The message lists the candidates in the order they were tried.
  EXPECT_EQ(none.error(),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

}  // namespace
}  // namespace tr::updater
