// The envelope of a `.qmap` mapping file: key-derivation and cipher names,
// base64 salt, nonce and ciphertext. The decoder checks JSON types only; the
// mapping-file module checks the version, the base64 and the nonce length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/codec.h"
#include "model/json.h"

namespace tr::model {

inline constexpr uint8_t kQmapVersion = 1;
inline constexpr std::string_view kQmapKdf = "argon2id";
inline constexpr std::string_view kQmapCipher = "aes-256-gcm";

struct QmapEnvelope {
  uint8_t version = kQmapVersion;
  std::string kdf{kQmapKdf};
  std::string cipher{kQmapCipher};
  std::string salt;        // base64 of 16 bytes
  std::string nonce;       // base64 of 12 bytes
  std::string ciphertext;  // base64

  bool operator==(const QmapEnvelope&) const = default;
};

// Whole file content to envelope (object or array of six values). Every
// member is required.
Result<QmapEnvelope> parse_qmap_envelope_json(std::string_view text);
// Pretty form: eight lines, no line break after the closing brace.
std::string serialize_qmap_envelope_pretty(const QmapEnvelope& e);

}  // namespace tr::model

// Codec declarations (model/codec.h).
namespace tr::model::codec {

template <>
struct RecordDef<QmapEnvelope> {
  static constexpr std::string_view name = "QmapEnvelope";
  static constexpr auto fields = std::make_tuple(
      required("version", &QmapEnvelope::version),
      required("kdf", &QmapEnvelope::kdf),
      required("cipher", &QmapEnvelope::cipher),
      required("salt", &QmapEnvelope::salt),
      required("nonce", &QmapEnvelope::nonce),
      required("ciphertext", &QmapEnvelope::ciphertext));
};

}  // namespace tr::model::codec
