/*
 * Seals mapping lists under a passphrase and opens them again, checking both the text of the file
 * and the error shown to the user. sample_mappings is the common plaintext; a frozen file ties the
 * format to an outside implementation, while the round trips use a fresh salt and nonce. The
 * failure tests start from a good envelope or from correctly sealed wrong content, so that a row
 * reaches the stage it is meant for: format, key derivation, decryption or list decoding.
 */
#include "mapping_file/qmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base64.h"
#include "model/qmap_envelope.h"
#include "testsupport/temp_dir.h"

namespace tr::mapping_file {
namespace {

using model::EntityCategory;
using model::MappingEntry;
using model::MatchSource;

// These texts are compared whole, so a changed word in the library fails here. The format text
// covers bad envelopes and also well-sealed content that is not a mapping list.
const char kFormat[] = "无效的 .qmap 密钥文件格式";
const char kDecrypt[] = "解密失败：口令错误或文件已损坏";
const char kEmpty[] = "口令不能为空";
const char kKdf[] = "密钥派生失败";

// One entry has no confidence and the other has 0.5, which a binary float holds exactly, so
// comparing lists with == cannot fail through rounding.
std::vector<MappingEntry> sample_mappings() {
  return {
      {"〔企01〕", "华北某公司", EntityCategory::kOrg, MatchSource::kDict, std::nullopt},
      {"〔号01〕", "13800138000", EntityCategory::kPhone, MatchSource::kRegex, 0.5f},
  };
}

std::string known_answer_text() {
  return testing::read_test_file(std::string(TR_TESTDATA_DIR) + "/known_answer.qmap");
}
const char kKnownPassphrase[] = "correct horse 电池 staple";

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// one. After a parse failure the test is marked failed but goes on with an empty envelope.
model::QmapEnvelope parsed(const std::string& text) {
  auto env = model::parse_qmap_envelope_json(text);
  EXPECT_TRUE(env.ok()) << env.error();
  return env.ok() ? *env : model::QmapEnvelope{};
}

// The frozen vector was computed by libsodium's Argon2id and a separate AES-GCM
// binding (testdata/make_qmap_vector.py); the program must open it and, given
// the same salt and nonce, write exactly the same file.
TEST(QmapTest, KnownAnswerVectorFromIndependentImplementation) {
  const std::string text = known_answer_text();
  auto list = decrypt_qmap(text, kKnownPassphrase);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, sample_mappings());

  // The salt is the 16 bytes 00 to 0f and the nonce the 12 bytes a0 to ab. Both must match the
  // frozen file, since a change in either gives another ciphertext.
  std::string salt, nonce;
  for (int i = 0; i < 16; ++i) salt.push_back(static_cast<char>(i));
  for (int i = 0xa0; i < 0xac; ++i) nonce.push_back(static_cast<char>(i));
  auto written = encrypt_qmap_with_for_testing(sample_mappings(), kKnownPassphrase, salt, nonce);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, text);
}

TEST(QmapTest, RoundTripKeepsOrderAndMissingConfidence) {
  auto text = encrypt_qmap(sample_mappings(), "pass");
  ASSERT_TRUE(text.ok()) << text.error();
  auto list = decrypt_qmap(*text, "pass");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, sample_mappings());
  EXPECT_FALSE((*list)[0].confidence.has_value());

  // Eight lines, salt 24 characters ending "==", nonce 16 characters, no final line break.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 7);
  EXPECT_NE(text->back(), '\n');
  auto env = parsed(*text);
  EXPECT_EQ(env.version, 1);
  EXPECT_EQ(env.kdf, "argon2id");
  EXPECT_EQ(env.cipher, "aes-256-gcm");
  // Sixteen salt bytes make 24 base64 characters, two of them padding; twelve nonce bytes divide
  // evenly by three and make 16 with no padding.
  EXPECT_EQ(env.salt.size(), 24u);
  EXPECT_EQ(env.salt.substr(22), "==");
  EXPECT_EQ(env.nonce.size(), 16u);
}

TEST(QmapTest, FreshSaltAndNonceEveryTime) {
  auto a = encrypt_qmap(sample_mappings(), "pass");
  auto b = encrypt_qmap(sample_mappings(), "pass");
  ASSERT_TRUE(a.ok() && b.ok());
  auto ea = parsed(*a), eb = parsed(*b);
  // List and passphrase are the same in both calls, so the difference must come from the salt and
  // nonce. Repeating a nonce under one key would break the secrecy of AES-GCM.
  EXPECT_NE(ea.salt, eb.salt);
  EXPECT_NE(ea.nonce, eb.nonce);
  EXPECT_NE(ea.ciphertext, eb.ciphertext);
}

TEST(QmapTest, EmptyListIsEighteenBytesOfCiphertext) {
  auto text = encrypt_qmap({}, " ");  // blanks are a passphrase
  ASSERT_TRUE(text.ok()) << text.error();
  // The plaintext is the two bytes [] and the GCM tag adds 16; 18 bytes make 24 base64 characters.
  EXPECT_EQ(parsed(*text).ciphertext.size(), 24u);
  auto list = decrypt_qmap(*text, " ");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_TRUE(list->empty());
}

TEST(QmapTest, EmptyPassphrase) {
  auto enc = encrypt_qmap(sample_mappings(), "");
  ASSERT_FALSE(enc.ok());
  EXPECT_EQ(enc.error(), kEmpty);
  auto dec = decrypt_qmap(known_answer_text(), "");
  ASSERT_FALSE(dec.ok());
  EXPECT_EQ(dec.error(), kEmpty);
  // Format checks come first.
  auto damaged = decrypt_qmap("not json", "");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error(), kFormat);
}

// Each row edits the known-answer envelope and names the only text the user may see.
TEST(QmapTest, DamagedFilesGiveOneOfTheFixedTexts) {
  const model::QmapEnvelope good = parsed(known_answer_text());
  // The edit is a plain function pointer, so the lambdas must not capture. A null want means that
  // the edited file must still open.
  struct Case {
    const char* name;
    void (*edit)(model::QmapEnvelope&);
    const char* want;
  };
  const Case cases[] = {
      {"version 2", [](model::QmapEnvelope& e) { e.version = 2; }, kFormat},
      {"version 0", [](model::QmapEnvelope& e) { e.version = 0; }, kFormat},
      {"line break in ciphertext", [](model::QmapEnvelope& e) { e.ciphertext.insert(8, "\n"); }, kFormat},
      {"salt without padding", [](model::QmapEnvelope& e) { e.salt.resize(22); }, kFormat},
      {"16-byte nonce", [](model::QmapEnvelope& e) { e.nonce = base64_encode(std::string(16, 'n')); }, kFormat},
      {"salt of 4 bytes", [](model::QmapEnvelope& e) { e.salt = base64_encode("abcd"); }, kKdf},
      {"other salt", [](model::QmapEnvelope& e) { e.salt = base64_encode(std::string(16, 's')); }, kDecrypt},
      {"other nonce", [](model::QmapEnvelope& e) { e.nonce = base64_encode(std::string(12, 'n')); }, kDecrypt},
      {"first ciphertext character changed",
       [](model::QmapEnvelope& e) { e.ciphertext[0] = e.ciphertext[0] == 'A' ? 'B' : 'A'; }, kDecrypt},
      {"ciphertext shorter than a tag", [](model::QmapEnvelope& e) { e.ciphertext = base64_encode("short"); },
       kDecrypt},
      {"other kdf and cipher names",
       [](model::QmapEnvelope& e) {
         // Neither name is checked nor covered by the authentication tag, so the file still
         // decrypts to the same list.
         e.kdf = "scrypt";
         e.cipher = "";
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::QmapEnvelope env = good;
    c.edit(env);
    auto got = decrypt_qmap(model::serialize_qmap_envelope_pretty(env), kKnownPassphrase);
    if (c.want == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, sample_mappings());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want);
    }
  }

  // Only the case of the first letter differs. A failed GCM tag check cannot tell a wrong
  // passphrase from damaged data, so both share one text.
  auto wrong = decrypt_qmap(known_answer_text(), "Correct horse 电池 staple");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), kDecrypt);
}

TEST(QmapTest, EnvelopeShapeErrorsAreFormatErrors) {
  const char* texts[] = {
      "",
      "[]",
      "{\"version\":1,\"cipher\":\"aes-256-gcm\",\"salt\":\"AAECAwQFBgcICQoLDA0ODw==\","
      "\"nonce\":\"oKGio6Slpqeoqaqr\",\"ciphertext\":\"AAAA\"}",  // no kdf
      "{\"version\":256,\"kdf\":\"\",\"cipher\":\"\",\"salt\":\"\",\"nonce\":\"\",\"ciphertext\":\"\"}",
      "{\"version\":\"1\",\"kdf\":\"\",\"cipher\":\"\",\"salt\":\"\",\"nonce\":\"\",\"ciphertext\":\"\"}",
      "{\"token\":\"〔企01〕\"}",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto got = decrypt_qmap(t, "pass");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), kFormat);
  }
}

TEST(QmapTest, AuthenticPlaintextThatIsNotAMappingListIsAFormatError) {
  const std::string salt(16, 's'), nonce(12, 'n');
  const char* plaintexts[] = {"{}", "[{\"token\":\"〔企01〕\"}]", "", "\"text\""};
  for (const char* p : plaintexts) {
    SCOPED_TRACE(p);
    // Sealing with the right passphrase makes the tag valid, so decryption succeeds and the error
    // has to come from decoding the list.
    auto text = qmap_internal::seal_plaintext_for_testing(p, "pass", salt, nonce);
    ASSERT_TRUE(text.ok()) << text.error();
    auto got = decrypt_qmap(*text, "pass");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), kFormat);
  }
}

}  // namespace
}  // namespace tr::mapping_file
