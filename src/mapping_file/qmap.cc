/*
 * Turns a mapping list into passphrase-encrypted file text and back. Encryption serialises the
 * list to JSON, derives a key from passphrase and salt, seals the JSON with AES-256-GCM and stores
 * salt, nonce and sealed bytes as base64 in an envelope. Decryption checks the envelope and then
 * undoes these steps. Both directions pass kFileCost to the functions ending in _with_cost and so
 * arrive at the same key. Nothing is kept between calls.
 */
#include "mapping_file/qmap.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "base/base64.h"
#include "model/qmap_envelope.h"

namespace tr::mapping_file {
namespace {

constexpr uint32_t kArgonLanes = 1;
// Decryption takes the cost from here and not from the file. Changing either number gives another
// key, so existing files would fail to open as if the passphrase were wrong.
constexpr qmap_internal::KdfCost kFileCost{19456, 2};

Error fail(QmapError e) { return Error(std::string(qmap_error_text(e))); }

// Key material that is wiped when it goes out of scope, whatever the path.
struct SecretKey {
  std::array<unsigned char, kQmapKeyBytes> bytes{};
  SecretKey() = default;
  // Copying is forbidden so that no second copy of the key is left to wipe.
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // die.
  ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// A string whose contents are wiped before its memory is released.
struct WipedString {
  std::string s;
  ~WipedString() {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  }
};

// Fills `key` with Argon2id output for exactly these inputs; a different passphrase, salt or cost
// gives a different key. Returns false when Argon2 refuses the parameters or cannot run.
bool derive_key(std::string_view passphrase, std::string_view salt, const qmap_internal::KdfCost& cost,
                SecretKey& key) {
  argon2_context ctx{};
  ctx.out = key.bytes.data();
  ctx.outlen = static_cast<uint32_t>(key.bytes.size());
  // argon2_ctx never writes through pwd and salt unless the clear flags are set.
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(passphrase.data()));
  ctx.pwdlen = static_cast<uint32_t>(passphrase.size());
  ctx.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = cost.passes;
  ctx.m_cost = cost.memory_kib;
  // The lane count is part of the Argon2 result, while the thread count only affects how it is
  // computed.
  ctx.lanes = kArgonLanes;
  ctx.threads = kArgonLanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The lengths above were narrowed to 32 bits, so this must come before the hashing: a passphrase
  // of 2^32 + 5 bytes would otherwise be hashed as its first 5.
  if (passphrase.size() > UINT32_MAX || salt.size() > UINT32_MAX) return false;
  return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Returns ciphertext || tag, or false.
bool seal(const SecretKey& key, std::string_view nonce, std::string_view plain, std::string& out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // The EVP calls take lengths as int. The margin of 32 leaves room for the 16-byte tag, so
  // whatever is sealed here also passes the size limit in open().
  if (plain.size() > static_cast<size_t>(INT32_MAX) - 32) return false;
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce given, since the nonce is read at the length set before.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), iv) != 1) {
    return false;
  }
  // The tag follows the ciphertext directly, which in GCM is as long as the plaintext: 5 bytes in
  // give 21 out, with the tag at offset 5.
  out.assign(plain.size() + kQmapTagBytes, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // An empty plaintext skips the update but still gets a tag, so the result is the 16 tag bytes
  // alone.
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    return false;
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &fin) != 1) return false;
  if (static_cast<size_t>(len + fin) != plain.size()) return false;
  // The tag exists only once the final call has succeeded, so it is fetched last.
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kQmapTagBytes),
                             dst + plain.size()) == 1;
}

// Authenticates and decrypts ciphertext || tag into `plain`, or returns false.
bool open(const SecretKey& key, std::string_view nonce, std::string_view sealed, std::string& plain) {
  // Anything shorter than a tag cannot have come from seal(). Exactly 16 bytes is valid and means
  // an empty plaintext.
  if (sealed.size() < kQmapTagBytes || sealed.size() > static_cast<size_t>(INT32_MAX)) return false;
  const size_t body = sealed.size() - kQmapTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), iv) != 1) {
    return false;
  }
  plain.assign(body, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  int len = 0;
  if (body > 0 && EVP_DecryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                                    static_cast<int>(body)) != 1) {
    return false;
  }
  // The control call takes a non-const pointer, so the tag is copied out of the read-only view. It
  // must be set before the final call, which compares it.
  std::array<unsigned char, kQmapTagBytes> tag;
  std::copy(sealed.end() - kQmapTagBytes, sealed.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return false;
  }
  int fin = 0;
  // A wrong tag fails here; the caller then discards whatever was decrypted.
  if (EVP_DecryptFinal_ex(ctx.get(), dst + len, &fin) != 1) return false;
  return static_cast<size_t>(len + fin) == body;
}

bool random_bytes(std::string& out, size_t n) {
  out.assign(n, '\0');
  return RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) == 1;
}

}  // namespace

std::string_view qmap_error_text(QmapError e) {
  switch (e) {
    case QmapError::kEmptyPassphrase:
      return "口令不能为空";
    case QmapError::kKeyDerivation:
      return "密钥派生失败";
    case QmapError::kEncryption:
      return "加密失败";
    case QmapError::kDecryption:
      return "解密失败：口令错误或文件已损坏";
    case QmapError::kFormat:
      return "无效的 .qmap 密钥文件格式";
  }
  // Reached only by a value outside the enumeration. With no default case above, the compiler can
  // warn when a new kind has no text.
  return "无效的 .qmap 密钥文件格式";
}

namespace qmap_internal {

Result<std::string> seal_plaintext_with_cost(std::string_view plaintext, std::string_view passphrase,
                                             std::string_view salt, std::string_view nonce, const KdfCost& cost) {
  if (passphrase.empty()) return fail(QmapError::kEmptyPassphrase);
  SecretKey key;
  if (!derive_key(passphrase, salt, cost, key)) return fail(QmapError::kKeyDerivation);
  std::string sealed;
  // seal() would accept other nonce lengths, so the 12-byte rule is enforced here, as decryption
  // refuses any other length. A wrong length is reported as kEncryption, after the key has been
  // derived.
  if (nonce.size() != kQmapNonceBytes || !seal(key, nonce, plaintext, sealed)) {
    return fail(QmapError::kEncryption);
  }
  model::QmapEnvelope env;
  env.version = model::kQmapVersion;
  env.kdf = std::string(model::kQmapKdf);
  env.cipher = std::string(model::kQmapCipher);
  // Salt, nonce and sealed bytes are arbitrary binary, which a JSON string cannot hold directly.
  env.salt = base64_encode(salt);
  env.nonce = base64_encode(nonce);
  env.ciphertext = base64_encode(sealed);
  return model::serialize_qmap_envelope_pretty(env);
}

Result<std::string> seal_plaintext_for_testing(std::string_view plaintext, std::string_view passphrase,
                                               std::string_view salt, std::string_view nonce) {
  return seal_plaintext_with_cost(plaintext, passphrase, salt, nonce, kFileCost);
}

Result<std::vector<model::MappingEntry>> decrypt_with_cost(std::string_view text, std::string_view passphrase,
                                                           const KdfCost& cost) {
  // The cheap checks on the envelope run before the key derivation, so a malformed file is refused
  // without Argon2's memory and time.
  auto env = model::parse_qmap_envelope_json(text);
  if (!env.ok()) return fail(QmapError::kFormat);
  if (env->version != model::kQmapVersion) return fail(QmapError::kFormat);
  auto salt = base64_decode_strict(env->salt);
  if (!salt.ok()) return fail(QmapError::kFormat);
  auto nonce = base64_decode_strict(env->nonce);
  if (!nonce.ok() || nonce->size() != kQmapNonceBytes) return fail(QmapError::kFormat);
  auto sealed = base64_decode_strict(env->ciphertext);
  if (!sealed.ok()) return fail(QmapError::kFormat);
  if (passphrase.empty()) return fail(QmapError::kEmptyPassphrase);

  SecretKey key;
  if (!derive_key(passphrase, *salt, cost, key)) return fail(QmapError::kKeyDerivation);
  // Declared before open() fills it, so that bytes decrypted ahead of a failed tag check are wiped
  // as well.
  WipedString plain;
  // GCM gives the same failure for a wrong key and for altered bytes, which is why one error text
  // names both causes.
  if (!open(key, *nonce, *sealed, plain.s)) return fail(QmapError::kDecryption);
  auto list = model::parse_mapping_entries_json(plain.s);
  // The tag was right here, so the passphrase fits and the content is unaltered, but it is not a
  // mapping list.
  if (!list.ok()) return fail(QmapError::kFormat);
  return std::move(list).value();
}

}  // namespace qmap_internal

Result<std::string> encrypt_qmap_with_for_testing(const std::vector<model::MappingEntry>& mappings,
                                                  std::string_view passphrase, std::string_view salt,
                                                  std::string_view nonce) {
  // The empty passphrase is refused before the mapping list is serialised.
  if (passphrase.empty()) return fail(QmapError::kEmptyPassphrase);
  // The sealing function only views this text, so it has to stay alive until the call returns.
  WipedString plain{model::serialize_mapping_list_json(mappings)};
  return qmap_internal::seal_plaintext_for_testing(plain.s, passphrase, salt, nonce);
}

Result<std::string> encrypt_qmap(const std::vector<model::MappingEntry>& mappings,
                                 std::string_view passphrase) {
  // Drawn anew for each file, so the same list and passphrase give a different text each time.
  // Repeating a GCM nonce under one key would expose relations between plaintexts and weaken the
  // tag.
  std::string salt, nonce;
  if (!random_bytes(salt, kQmapSaltBytes) || !random_bytes(nonce, kQmapNonceBytes)) {
    // Without a random source no safe file can be made; the passphrase check
    // still answers first so an empty passphrase reads the same everywhere.
    if (passphrase.empty()) return fail(QmapError::kEmptyPassphrase);
    return fail(QmapError::kEncryption);
  }
  return encrypt_qmap_with_for_testing(mappings, passphrase, salt, nonce);
}

Result<std::vector<model::MappingEntry>> decrypt_qmap(std::string_view text, std::string_view passphrase) {
  return qmap_internal::decrypt_with_cost(text, passphrase, kFileCost);
}

}  // namespace tr::mapping_file
