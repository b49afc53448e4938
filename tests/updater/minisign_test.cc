/*
 * Checks that minisign keys and signatures are parsed strictly and that verification ties together
 * the file, the trusted comment and the key. Text is first parsed into a key or a signature, and
 * minisign_verify then decides on the parsed values and the file's bytes. The tests make real
 * signatures and change one part at a time, so each refusal can be traced to that part.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "testsupport/minisign_fixture.h"

namespace tr::updater {
namespace {

using tr::testing::MinisignKey;

// The fixture gives the whole public key file in base64, so it is decoded once before the parser
// sees its comment line and key line.
MinisignPublicKey key_of(const MinisignKey& k) {
  return parse_minisign_public_key(base64_decode_strict(k.pubkey_base64()).value()).value();
}

TEST(MinisignTest, VerifiesPrehashedAndLegacySignatures) {
  MinisignKey key;
  const std::string data = "#!/bin/sh\necho installer\n";
  // A legacy signature covers the file's bytes themselves, a prehashed one their BLAKE2b hash.
  // Both must pass and fail alike.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    Result<MinisignSignature> sig = parse_minisign_signature(key.sign(data, "timestamp:1\tversion:0.4.0", legacy));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1\tversion:0.4.0");
    EXPECT_TRUE(minisign_verify(key_of(key), *sig, data).ok());

    Status altered = minisign_verify(key_of(key), *sig, data + " ");
    ASSERT_FALSE(altered.ok());
    EXPECT_EQ(altered.error(), "the signature does not verify: the file was altered or not signed with this key");

    // The file and its signature are left as they were, so only the separate signature over the
    // comment can fail here.
    MinisignSignature comment_changed = *sig;
    comment_changed.trusted_comment = "timestamp:1\tversion:9.9.9";
    Status c = minisign_verify(key_of(key), comment_changed, data);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), "the trusted comment's signature does not verify: the comment was altered");
  }
}

// A key id that differs gets its own message. Copying the signer's id onto the other key gets past
// that comparison and leaves the signature to be checked.
TEST(MinisignTest, AnotherKeyIsRefused) {
  MinisignKey signer, other;
  MinisignSignature sig = parse_minisign_signature(signer.sign("bytes", "t")).value();
  Status s = minisign_verify(key_of(other), sig, "bytes");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the signature was made with another key than the configured public key");
  // The same key bytes under the signer's id still fail on the signature.
  MinisignPublicKey forged = key_of(other);
  forged.key_id = key_of(signer).key_id;
  EXPECT_FALSE(minisign_verify(forged, sig, "bytes").ok());
}

TEST(MinisignTest, MalformedFilesAreRefused) {
  MinisignKey key;
  std::string sig = key.sign("x", "t");
  std::string pub = base64_decode_strict(key.pubkey_base64()).value();
  // The last two have all four lines but a bad signature line: the first is valid base64 that is
  // far too short, the second has the right length but characters outside the base64 alphabet.
  const std::string cases[] = {
      "",
      "untrusted comment: x\n",
      sig.substr(0, sig.find("trusted comment:")),  // no trusted part
      "untrusted comment: x\nRUQ=\ntrusted comment: t\nAAAA\n",
      "untrusted comment: x\n" + std::string(100, '*') + "\ntrusted comment: t\nAAAA\n",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(parse_minisign_signature(c).ok());
  }
  // The untouched key parses, so the refusals below come from the changes made to it.
  EXPECT_TRUE(parse_minisign_public_key(pub).ok());
  EXPECT_FALSE(parse_minisign_public_key(pub.substr(pub.find('\n') + 1)).ok());  // comment missing
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nRWQAAAA=\n").ok());
}

}  // namespace
}  // namespace tr::updater
