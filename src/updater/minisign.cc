/*
 * Reads minisign key and signature files into fixed-size arrays and checks data against them with
 * libsodium. Both parsers split the text into lines, test the line count and comment prefixes,
 * decode the base64 and test the exact length before copying bytes out. Verification then needs a
 * parsed key and signature, and passes only if the data signature and the global signature both
 * hold.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.h"

namespace tr::updater {
namespace {

// True once libsodium is ready for use.
bool sodium_ready() {
  // `sodium_init` returns 1 when the library was already initialised, so only a negative result is
  // a failure. The static runs it once, and its outcome is kept for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a file, without line ends, blank lines skipped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // On the last line `nl` is npos, and `substr` then takes all the remaining text.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested after the carriage return is dropped, so a blank CRLF line is skipped as well. A line
    // of spaces still counts as a line.
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return Error("invalid minisign public key: expected an untrusted comment line and a key line");
  }
  Result<std::string> raw = base64_decode_strict(lines[1]);
  if (!raw.ok()) return Error("invalid minisign public key: " + raw.error());
  // 2 algorithm bytes + 8 key id bytes + 32 key bytes = 42, which keeps the fixed offsets 2 and 10
  // below within the buffer.
  if (raw->size() != 42) return Error("invalid minisign public key: wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return Error("invalid minisign public key: unsupported algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return Error(
        "invalid minisign signature: expected an untrusted comment, the signature, a trusted comment and the "
        "global signature");
  }
  Result<std::string> raw = base64_decode_strict(lines[1]);
  if (!raw.ok()) return Error("invalid minisign signature: " + raw.error());
  // 2 + 8 + 64 = 74 bytes; the signature starts at offset 10.
  if (raw->size() != 74) return Error("invalid minisign signature: wrong length");
  MinisignSignature sig;
  // Letter case alone separates the two schemes, so the comparison must stay case-sensitive.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return Error("invalid minisign signature: unsupported algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  Result<std::string> global = base64_decode_strict(lines[3]);
  if (!global.ok()) return Error("invalid minisign signature: global signature: " + global.error());
  if (global->size() != 64) return Error("invalid minisign signature: global signature has the wrong length");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  if (!sodium_ready()) return Error("the signature cannot be checked: libsodium failed to initialise");
  // Comparing ids first gives a mismatched key its own message instead of a general verification
  // failure. Equal ids prove nothing by themselves; the signature checks below decide.
  if (key.key_id != sig.key_id) {
    return Error("the signature was made with another key than the configured public key");
  }
  int rc;
  if (sig.prehashed) {
    // The maximum size is 64 bytes, the BLAKE2b-512 length. The output length enters into BLAKE2b
    // itself, so a shorter buffer would give a different hash, not a prefix of this one.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (rc != 0) return Error("the signature does not verify: the file was altered or not signed with this key");
  // The signed message is the 64 raw signature bytes followed directly by the comment, with no
  // separator. This ties the comment to this one signature, so it cannot be moved to another.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  rc = crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                   global.size(), key.key.data());
  if (rc != 0) return Error("the trusted comment's signature does not verify: the comment was altered");
  return Status::Ok();
}

}  // namespace tr::updater
