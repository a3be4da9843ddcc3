/*
 * Tests both base64 alphabets against tables of accepted and refused texts, then sends growing
 * byte strings through encoder and decoder. The URL form takes text with or without "=", while the
 * standard form insists on exact padding. Both refuse leftover bits that are not zero.
 */
#include "app/passkey/base64.h"

#include <gtest/gtest.h>

#include <optional>

namespace vimo::passkey {
namespace {

struct DecodeCase {
  const char* text;
  // std::nullopt stands for refused text. Empty Bytes are a valid result, the one for "".
  std::optional<Bytes> bytes;
};

TEST(DecodeBase64Url, AcceptsOnlyCanonicalText) {
  // Q is 16, or 010000: its first two bits complete the byte 0x01 and four zero bits are left
  // over. R is 17 and sets the last of them, so "AR" is refused.
  const DecodeCase cases[] = {
      {"", Bytes{}},
      {"AQ", Bytes{0x01}},
      {"AQ==", Bytes{0x01}},
      {"AQ=", Bytes{0x01}},  // trailing "=" are dropped, whatever their number
      {"AR", std::nullopt},  // low bits of the last character not zero
      {"AQI", Bytes{0x01, 0x02}},
      {"AQJ", std::nullopt},
      {"AQID", Bytes{0x01, 0x02, 0x03}},
      {"-_8", Bytes{0xfb, 0xff}},
      {"A", std::nullopt},  // length 1 modulo 4
      {"AQIDB", std::nullopt},
      {"+_8", std::nullopt},  // standard alphabet
      {"-/8", std::nullopt},
      {"AQ ", std::nullopt},
      {"A=Q", std::nullopt},  // "=" before the end
      {"====", Bytes{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64url(c.text), c.bytes) << '"' << c.text << '"';
  }
}

TEST(DecodeBase64, RequiresPaddingAndCanonicalBits) {
  const DecodeCase cases[] = {
      {"", Bytes{}},          {"AQ==", Bytes{0x01}},       {"AQ", std::nullopt},
      {"AR==", std::nullopt}, {"AQI=", Bytes{0x01, 0x02}}, {"+/8=", Bytes{0xfb, 0xff}},
      {"-_8=", std::nullopt}, {"A===", std::nullopt},      {"AQ=A", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64(c.text), c.bytes) << '"' << c.text << '"';
  }
}

TEST(Base64, EncodingsRoundTripEveryTailLength) {
  Bytes bytes;
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(decode_base64url(encode_base64url(bytes)), bytes);
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
    EXPECT_EQ(encode_base64url(bytes).find('='), std::string::npos);
    // The push comes after the checks, so lengths 0 to 39 are tested. The cast wraps: 250, then
    // 287 - 256 = 31.
    bytes.push_back(static_cast<uint8_t>(n * 37 + 250));
  }
  EXPECT_EQ(encode_base64(Bytes{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(encode_base64url(Bytes{0xfb, 0xff}), "-_8");
}

}  // namespace
}  // namespace vimo::passkey
