// The passphrase-protected mapping file (".qmap"): a pretty JSON envelope
// holding base64 salt, nonce and AES-256-GCM ciphertext of the compact JSON
// mapping list, keyed by Argon2id (v19, 19456 KiB, 2 passes, 1 lane, 32 bytes).
//
// Both operations are stateless, take no lock and touch no file. Their only
// failures are the five QmapError kinds; the error text of a failed Result is
// exactly qmap_error_text(kind), never a library message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/rules.h"

namespace tr::mapping_file {

enum class QmapError {
  kEmptyPassphrase,
  kKeyDerivation,
  kEncryption,
  kDecryption,
  kFormat,
};

// The user-facing text of each kind ("口令不能为空", ...).
std::string_view qmap_error_text(QmapError e);

inline constexpr size_t kQmapSaltBytes = 16;
inline constexpr size_t kQmapNonceBytes = 12;
inline constexpr size_t kQmapKeyBytes = 32;
inline constexpr size_t kQmapTagBytes = 16;

// Encrypts `mappings` under `passphrase` (its bytes as given; a passphrase of
// blanks is not empty) with a fresh random salt and nonce, and returns the
// file text. Errors: kEmptyPassphrase, kKeyDerivation, kEncryption.
Result<std::string> encrypt_qmap(const std::vector<model::MappingEntry>& mappings,
                                 std::string_view passphrase);

// Opens a file text. Format checks come first (envelope, version 1, canonical
// base64, 12-byte nonce), then the empty passphrase, the key derivation (any
// salt length; Argon2 refuses fewer than 8 bytes), the authentication, and the
// plaintext's decoding. `kdf` and `cipher` are carried but never compared.
Result<std::vector<model::MappingEntry>> decrypt_qmap(std::string_view text,
                                                      std::string_view passphrase);

// encrypt_qmap with a caller-chosen salt and nonce, for known-answer tests.
// REQUIRES: nonce.size() == kQmapNonceBytes.
Result<std::string> encrypt_qmap_with_for_testing(const std::vector<model::MappingEntry>& mappings,
                                                  std::string_view passphrase,
                                                  std::string_view salt, std::string_view nonce);

namespace qmap_internal {
// Seals an arbitrary plaintext into a file text; lets tests build files whose
// authentic content is not a mapping list. REQUIRES: nonce of kQmapNonceBytes.
Result<std::string> seal_plaintext_for_testing(std::string_view plaintext, std::string_view passphrase,
                                               std::string_view salt, std::string_view nonce);

// Argon2id memory and passes. Files always use 19456 KiB and 2 passes; the
// functions below take another cost only so that the fuzz targets can run the
// whole decryption path quickly. Nothing in the program calls them.
struct KdfCost {
  uint32_t memory_kib;
  uint32_t passes;
};
Result<std::string> seal_plaintext_with_cost(std::string_view plaintext, std::string_view passphrase,
                                             std::string_view salt, std::string_view nonce, const KdfCost& cost);
// decrypt_qmap with the given cost.
Result<std::vector<model::MappingEntry>> decrypt_with_cost(std::string_view text, std::string_view passphrase,
                                                           const KdfCost& cost);
}  // namespace qmap_internal

}  // namespace tr::mapping_file
