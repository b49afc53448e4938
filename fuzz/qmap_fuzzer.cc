// Opens arbitrary text as a mapping file. Never crashes, and a failure is one
// of the four texts that opening can give, never a library's message. The key
// derivation runs with a tiny Argon2id cost so that envelopes that pass the
// format checks are still cheap; every check around it is the file path's own.
// Input: one byte choosing the passphrase, then the file text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mapping_file/qmap.h"
#include "model/rules.h"

namespace {

namespace mf = tr::mapping_file;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr mf::qmap_internal::KdfCost kCheapCost{8, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view passphrase = data[0] == 0 ? "" : (data[0] & 1) != 0 ? "pass" : "other";
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto got = mf::qmap_internal::decrypt_with_cost(text, passphrase, kCheapCost);
  if (got.ok()) {
    check(!passphrase.empty());
    // An authentic list seals again and opens to the same entries.
    const std::string salt(16, 's'), nonce(12, 'n');
    auto sealed = mf::qmap_internal::seal_plaintext_with_cost(tr::model::serialize_mapping_list_json(*got),
                                                              passphrase, salt, nonce, kCheapCost);
    check(sealed.ok());
    auto reopened = mf::qmap_internal::decrypt_with_cost(*sealed, passphrase, kCheapCost);
    check(reopened.ok() && reopened->size() == got->size());
    return 0;
  }
  const std::string& e = got.error();
  check(e == mf::qmap_error_text(mf::QmapError::kFormat) ||
        e == mf::qmap_error_text(mf::QmapError::kEmptyPassphrase) ||
        e == mf::qmap_error_text(mf::QmapError::kKeyDerivation) ||
        e == mf::qmap_error_text(mf::QmapError::kDecryption));
  return 0;
}
