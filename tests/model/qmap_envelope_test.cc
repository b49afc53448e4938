/*
 * Pins the text form of QmapEnvelope from both sides: the exact pretty JSON the writer gives, and
 * what the parser accepts or refuses. The sample() envelope goes out through the writer and back
 * through the parser, then is compared with the same values given as a bare array. The refusal
 * table checks whole error strings, line and column included, so a change of wording or of the
 * point where parsing stops fails a test.
 */
#include "model/qmap_envelope.h"

#include <string>

#include <gtest/gtest.h>

namespace tr::model {
namespace {

// Sets just the three base64 strings. Version, kdf and cipher keep the struct's defaults, which
// the writer test below sees as 1, argon2id and aes-256-gcm.
QmapEnvelope sample() {
  QmapEnvelope e;
  e.salt = "AAECAwQFBgcICQoLDA0ODw==";
  e.nonce = "AAECAwQFBgcICQoL";
  e.ciphertext = "3q2+7w==";
  return e;
}

TEST(QmapEnvelopeCodec, WritesEightLines) {
  // Two-space indent, one member per line in this fixed order, and no newline after the closing
  // brace.
  EXPECT_EQ(serialize_qmap_envelope_pretty(sample()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"kdf\": \"argon2id\",\n"
            "  \"cipher\": \"aes-256-gcm\",\n"
            "  \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
            "  \"nonce\": \"AAECAwQFBgcICQoL\",\n"
            "  \"ciphertext\": \"3q2+7w==\"\n"
            "}");
}

TEST(QmapEnvelopeCodec, ObjectAndArrayFormsDecodeAlike) {
  // The object text comes from the writer itself, so this half is a round trip; the array below is
  // spelled out by hand and depends on element order alone.
  auto obj = parse_qmap_envelope_json(serialize_qmap_envelope_pretty(sample()));
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_EQ(*obj, sample());
  auto arr = parse_qmap_envelope_json(
      R"([1,"argon2id","aes-256-gcm","AAECAwQFBgcICQoLDA0ODw==","AAECAwQFBgcICQoL","3q2+7w=="])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(*arr, sample());

  // Names and versions are carried, not judged, by the decoder.
  auto other = parse_qmap_envelope_json(
      R"({"comment":{"a":[1]},"version":0,"kdf":"scrypt","cipher":"","salt":"s","nonce":"n","ciphertext":"c"})");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->version, 0);
  EXPECT_EQ(other->kdf, "scrypt");
  EXPECT_EQ(other->cipher, "");
  // 255 is the top of the u8 range; 256 is refused in the table below.
  auto v255 = parse_qmap_envelope_json(R"([255,"","","","",""])");
  ASSERT_TRUE(v255.ok());
  EXPECT_EQ(v255->version, 255);
}

TEST(QmapEnvelopeCodec, RefusalsAreExact) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and name the last character read. In the first case the digits of 256
  // stand at columns 12 to 14, hence 14. A missing member is noticed at the closing brace, and
  // with salt and nonce both absent salt is named. A repeated key is refused at its own closing
  // quote, column 22, before its value is read. Five elements give a length error at the bracket,
  // whereas a seventh is reported as trailing characters where it begins.
  const Case cases[] = {
      {R"({"version":256,"kdf":"","cipher":"","salt":"","nonce":"","ciphertext":""})",
       "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 14"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {R"({"version":1,"kdf":"","cipher":"","ciphertext":""})", "missing field `salt` at line 1 column 50"},
      {R"({"version":1,"kdf":"","cipher":"","salt":"","ciphertext":""})",
       "missing field `nonce` at line 1 column 60"},
      {R"({"version":1,"kdf":"","cipher":"","salt":"","nonce":null,"ciphertext":""})",
       "invalid type: null, expected a string at line 1 column 56"},
      {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
      {R"([1,"","","","",])", "trailing comma at line 1 column 16"},
      {R"([1,"","","",""])", "invalid length 5, expected struct QmapEnvelope with 6 elements at line 1 column 15"},
      {R"([1,"","","","","",""])", "trailing characters at line 1 column 19"},
      {"null", "invalid type: null, expected struct QmapEnvelope at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_qmap_envelope_json(c.text);
    // Fatal, because error() is meaningful just for a refused text; the first text wrongly
    // accepted ends the test.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace tr::model
