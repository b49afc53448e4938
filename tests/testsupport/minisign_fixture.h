// Minisign keys and signatures for tests, made with the minisign tool in a
// temporary folder (the tool is installed by scripts/install-deps.sh).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "testsupport/temp_dir.h"

namespace tr::testing {

class MinisignKey {
 public:
  // Generates a fresh key pair without a password; aborts the test on failure.
  MinisignKey();

  // Base64 of the public-key file's text (the form the updater is configured with).
  const std::string& pubkey_base64() const { return pubkey_base64_; }

  // Signs `data` with `trusted_comment`, pre-hashed unless `legacy`. Answers
  // the signature file's text.
  std::string sign(std::string_view data, std::string_view trusted_comment, bool legacy = false) const;
  // The same as base64, the form a release manifest carries.
  std::string sign_base64(std::string_view data, std::string_view trusted_comment, bool legacy = false) const;

 private:
  TempDir dir_;
  std::string pubkey_base64_;
};

}  // namespace tr::testing
