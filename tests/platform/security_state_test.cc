#include "platform/security_state.h"

#include <gtest/gtest.h>

#include <string>

namespace tr::platform {
namespace {

TEST(TargetDomainOf, Cases) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      // Host lower-cased, non-default port kept, path, query and credentials dropped.
      {"https://Models.Example.COM:8443/path/model.onnx?x=1#f", "models.example.com:8443"},
      {"https://models.example.com:443/a", "models.example.com"},
      {"http://example.com:80/", "example.com"},
      {"http://example.com:443/", "example.com:443"},
      {"ftp://files.example.com:21/x", "files.example.com"},
      {"https://user:pw@host.example.com/a", "host.example.com"},
      {"  https://example.com/a  ", "example.com"},
      {"\xe3\x80\x80https://example.com/\xe3\x80\x80", "example.com"},  // ideographic spaces trimmed
      // Blank input.
      {"", "unknown"},
      {"   \t ", "unknown"},
      // No scheme: the text before the first "/".
      {"mirror.example.com/models/x.zip", "mirror.example.com"},
      {"Mirror.Example.com/x", "Mirror.Example.com"},
      // IP addresses.
      {"http://[2001:DB8:0:0:0:0:0:1]:8080/x", "[2001:db8::1]:8080"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://192.168.001.010/", "192.168.1.8"},
      // Internationalised names become their ASCII form.
      {"https://\xe4\xbe\x8b\xe5\xad\x90.\xe6\xb5\x8b\xe8\xaf\x95/", "xn--fsqu00a.xn--0zwm56d"},
      // Special schemes ignore extra or missing slashes.
      {"https:example.com/a", "example.com"},
      {"https:\\\\example.com\\a", "example.com"},
      // Non-special schemes keep the host as written.
      {"custom://Host.Example:99/p", "Host.Example:99"},
      // Not parseable as a URL with a host: cut between "://" markers.
      {"http://exa mple.com/x", "exa mple.com"},
      {"https://example.com:99999/x", "example.com:99999"},
      {"file:///tmp/model.onnx", ""},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"http://a.com://b.com/x", "a.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(target_domain_of(c.address), c.want);
  }
}

TEST(SecurityState, KeepsTenNewestAndCountsAll) {
  reset_security_state_for_testing();
  for (int i = 1; i <= 11; ++i) {
    record_outbound_request(kPurposeModelDownload, "https://h" + std::to_string(i) + ".example.com/f");
  }
  SecurityStateSnapshot s = snapshot_security_state();
  EXPECT_EQ(s.outbound_request_count, 11u);
  ASSERT_EQ(s.recent_outbound_requests.size(), 10u);
  EXPECT_EQ(s.recent_outbound_requests.front().target_domain, "h11.example.com");
  EXPECT_EQ(s.recent_outbound_requests.back().target_domain, "h2.example.com");
  EXPECT_EQ(s.recent_outbound_requests.front().purpose, kPurposeModelDownload);
  EXPECT_EQ(s.recent_outbound_requests.front().timestamp.size(), 20u);
  EXPECT_FALSE(s.last_redact_duration_ms.has_value());

  record_redact_run(42, RunLayerCounts{5, 2, 4, 2}, "m", "CPU");
  s = snapshot_security_state();
  EXPECT_EQ(s.last_redact_duration_ms, 42u);
  EXPECT_EQ(s.last_layer_counts, (RunLayerCounts{5, 2, 4, 2}));
  EXPECT_EQ(s.active_model_name, "m");
  EXPECT_EQ(s.outbound_request_count, 11u);  // the run leaves the log alone
  reset_security_state_for_testing();
}

}  // namespace
}  // namespace tr::platform
