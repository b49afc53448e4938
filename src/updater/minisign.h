// Minisign public keys and signatures, and their verification (Ed25519
// through libsodium).
//
// Key file:        "untrusted comment: ..." line, then base64 of
//                  "Ed" + key id (8 bytes) + public key (32 bytes).
// Signature file:  "untrusted comment: ..." line, base64 of algorithm ("Ed":
//                  the file itself was signed; "ED": its BLAKE2b-512 hash
//                  was) + key id (8) + signature (64), a "trusted comment: "
//                  line, and base64 of the global signature (64) over the
//                  signature bytes followed by the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tr::updater {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Reads the text of a public-key file. Error: what is malformed.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// Reads the text of a signature file. Error: what is malformed.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `data` against `sig` with `key`: the key ids must match, the
// signature over the data (or its BLAKE2b-512 hash) and the global signature
// over the trusted comment must both verify. Error: which check failed.
Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

}  // namespace tr::updater
