#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace tr {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto back = base64_decode_strict(c.encoded);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.plain);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t len = 0; len <= all.size(); len += 37) {
    SCOPED_TRACE(len);
    std::string part = all.substr(all.size() - len);
    auto back = base64_decode_strict(base64_encode(part));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, part);
  }
  // The two characters beyond the letters and digits are "+" and "/", not "-" and "_".
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64Test, RejectsNonCanonicalText) {
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zh==",      // trailing bits set (h = 33)
      "Zm9=",      // trailing bits set with one "="
      "Zm9v\n",    // line break
      "Zm 9v",     // blank
      " Zm9v",     // leading blank
      "Zm9vYg==\n",
      "-_8=",      // URL-safe alphabet
      "Zg==Zg==",  // padding in the middle
      "=Zg=",
      "====",
      "Z===",
      "Zm9v====",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode_strict(text).ok());
  }
}

}  // namespace
}  // namespace tr
