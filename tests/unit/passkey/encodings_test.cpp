/*
 * Pins the passkey encoders to exact bytes, from CBOR heads up to the JSON replies. The larger
 * structures are checked in slices: a size assertion comes first, so the iterator ranges after it
 * stay in bounds, then fixed prefixes are compared as hex and variable parts with their source
 * bytes. Nested structures are compared with the output of the inner encoder, which has its own
 * checks. A change in the layout of a key or of the authenticator data therefore shows up in more
 * than one test.
 */
#include "app/passkey/encodings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/passkey/cbor.h"

namespace vimo::passkey {
namespace {

using ::testing::ElementsAreArray;

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High half first, so 0x0a becomes "0a" and keeps its leading zero.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The first coordinate is 1 to 32 and the second 33 to 64, so swapped or shifted halves can't
// compare equal.
Bytes sample_point() {
  Bytes point{0x04};
  for (int i = 1; i <= 64; ++i)
    point.push_back(static_cast<uint8_t>(i));
  return point;
}

Bytes head(uint8_t major, uint64_t argument) {
  Bytes out;
  write_cbor_head(out, major, argument);
  return out;
}

TEST(CborHead, UsesTheShortestForm) {
  struct Case {
    uint8_t major;
    uint64_t argument;
    const char* hex;
  };
  // The arguments sit on both sides of each change of size. Up to 23 fits in the first byte; after
  // that 0x18, 0x19, 0x1a and 0x1b announce 1, 2, 4 and 8 bytes. The major type fills the top
  // three bits: 2 and 148 give 0x40 + 0x18 = 0x58, then 0x94.
  const Case cases[] = {
      {0, 0, "00"},
      {0, 23, "17"},
      {0, 24, "1818"},
      {0, 255, "18ff"},
      {0, 256, "190100"},
      {0, 65535, "19ffff"},
      {0, 65536, "1a00010000"},
      {0, 0xffffffff, "1affffffff"},
      {0, 0x100000000, "1b0000000100000000"},
      {2, 148, "5894"},
      {5, 3, "a3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(head(c.major, c.argument)), c.hex) << c.argument;
  }
}

TEST(Cbor, EncodesNegativesAsComplementAndKeepsMapOrder) {
  const Cbor map{Cbor::Map{{
      {Cbor{Cbor::Negative{-1}}, Cbor{Cbor::Negative{-7}}},
      {Cbor{Cbor::Text{"b"}}, Cbor{Cbor::Bytes{{0xaa}}}},
      {Cbor{Cbor::Unsigned{1}}, Cbor{Cbor::Negative{INT64_MIN}}},
  }}};
  // A negative n is written as -1 - n under major type 1: -1 becomes 0x20, -7 becomes 0x26, and
  // INT64_MIN becomes 0x3b with 0x7fffffffffffffff. The keys stay in the order given, -1, "b", 1,
  // and are not sorted.
  EXPECT_EQ(hex(map.to_bytes()), "a32026616241aa013b7fffffffffffffff");
}

TEST(ClientData, IsCompactWithFixedKeyOrderAndUnpaddedChallenge) {
  // Port 0 leaves the port out of the origin. The host keeps its capitals.
  const PageOrigin origin{"https", "Login.Example.com", 0};
  auto data = client_data_json(kCreateType, "AQID==", origin);
  ASSERT_TRUE(data);
  EXPECT_EQ(text(*data),
            R"({"type":"webauthn.create","challenge":"AQID","origin":"https://Login.Example.com",)"
            R"("crossOrigin":false})");

  auto with_port = client_data_json(kGetType, "AQID", PageOrigin{"http", "localhost", 8080});
  ASSERT_TRUE(with_port);
  EXPECT_EQ(text(*with_port),
            R"({"type":"webauthn.get","challenge":"AQID","origin":"http://localhost:8080",)"
            R"("crossOrigin":false})");

  // Quote, backslash and control character must be escaped, or the host could end the JSON string
  // early.
  auto escaped = client_data_json(kGetType, "AQID", PageOrigin{"https", "a\"b\\c\x01", 0});
  ASSERT_TRUE(escaped);
  EXPECT_NE(text(*escaped).find(R"("origin":"https://a\"b\\c\u0001")"), std::string::npos);
}

TEST(ClientData, RefusesChallengesThatDoNotDecodeOrAreEmpty) {
  // The first two decode to no bytes at all. The others fail on length, on leftover bits and on
  // "+", which is not in the URL alphabet.
  for (const char* challenge : {"", "==", "A", "AR", "AQ+D"}) {
    auto data = client_data_json(kCreateType, challenge, PageOrigin{"https", "example.com", 0});
    ASSERT_FALSE(data) << challenge;
    EXPECT_EQ(data.error(), Failure::Type);
  }
}

TEST(AuthenticatorData, RegistrationHasTheFixedLayout) {
  const Bytes id(16, 0xab);
  const Bytes data = registration_auth_data("example.com", id, sample_point(), true);
  // 32 hash + 1 flags + 4 counter + 16 AAGUID + 2 id length + 16 id + 77 key = 148.
  ASSERT_EQ(data.size(), 148u);
  const auto rp_hash = sha256(std::string_view("example.com"));
  EXPECT_TRUE(std::equal(rp_hash.begin(), rp_hash.end(), data.begin()));
  // 0x45 is user present (0x01), user verified (0x04) and attested data included (0x40).
  EXPECT_EQ(data[32], 0x45);
  // A user only present: UP and AT, no UV; nothing else changes.
  Bytes present = registration_auth_data("example.com", id, sample_point(), false);
  EXPECT_EQ(present[32], 0x41);
  // Once the flags byte is set to the verified value, the two results must be equal throughout.
  present[32] = 0x45;
  EXPECT_EQ(present, data);
  // The counter and the AAGUID, 4 + 16 bytes, are both zero.
  EXPECT_EQ(Bytes(data.begin() + 33, data.begin() + 53), Bytes(20, 0));
  // The id length is big-endian: 0x0010 is 16.
  EXPECT_EQ(data[53], 0x00);
  EXPECT_EQ(data[54], 0x10);
  EXPECT_EQ(Bytes(data.begin() + 55, data.begin() + 71), id);
  EXPECT_EQ(Bytes(data.begin() + 71, data.end()), cose_key(sample_point()));
}

TEST(AuthenticatorData, AssertionIsHashFlagsAndZeroCounter) {
  const Bytes data = assertion_auth_data("example.com", true);
  // 32 hash + 1 flags + 4 counter. There is no attested data here, so the flags are 0x05 or 0x01
  // without 0x40.
  ASSERT_EQ(data.size(), 37u);
  EXPECT_EQ(hex(Bytes(data.begin() + 32, data.end())), "0500000000");
  const Bytes present = assertion_auth_data("example.com", false);
  EXPECT_EQ(hex(Bytes(present.begin() + 32, present.end())), "0100000000");
  EXPECT_EQ(Bytes(present.begin(), present.begin() + 32), Bytes(data.begin(), data.begin() + 32));
  EXPECT_EQ(hex(Bytes(data.begin(), data.begin() + 32)),
            // SHA-256("example.com")
            "a379a6f6eeafb9a55e378c118034e2751e682fab9f2d30ab13d2125586ce1947");

  const Bytes client = {'x'};
  const Bytes message = assertion_message("example.com", client, false);
  // The bytes to be signed are the authenticator data and then the SHA-256 of the client data, not
  // the client data itself: 37 + 32 = 69.
  ASSERT_EQ(message.size(), 69u);
  EXPECT_EQ(Bytes(message.begin(), message.begin() + 37), present);
  const auto digest = sha256(client);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), message.begin() + 37));
}

TEST(PublicKeyForms, CoseKeyAttestationAndSpkiPrefixes) {
  const Bytes point = sample_point();
  const Bytes cose = cose_key(point);
  ASSERT_EQ(cose.size(), 77u);
  // A map of five: 1 is 2 (EC2 key), 3 is -7 (ES256), -1 is 1 (P-256). Then 0x21 is the key -2,
  // and 0x58 0x20 opens the 32 bytes of x.
  EXPECT_EQ(hex(Bytes(cose.begin(), cose.begin() + 10)),
            "a50102032620012158"
            "20");
  EXPECT_EQ(Bytes(cose.begin() + 10, cose.begin() + 42),
            Bytes(point.begin() + 1, point.begin() + 33));
  // 0x22 is the key -3, followed by the head for the 32 bytes of y. In all 10 + 32 + 3 + 32 = 77.
  EXPECT_EQ(hex(Bytes(cose.begin() + 42, cose.begin() + 45)), "225820");
  EXPECT_EQ(Bytes(cose.begin() + 45, cose.end()), Bytes(point.begin() + 33, point.end()));

  const Bytes auth_data = registration_auth_data("example.com", Bytes(16, 1), point, true);
  const Bytes object = attestation_object(auth_data);
  ASSERT_EQ(object.size(), 178u);
  // A map of three: "fmt" is "none", "attStmt" is an empty map, and "authData" is a byte string
  // whose head 0x58 0x94 gives its length, 148. The prefix is 30 bytes, so 30 + 148 = 178.
  EXPECT_EQ(hex(Bytes(object.begin(), object.begin() + 30)),
            "a363666d74646e6f6e656761747453746d74a06861757468446174615894");
  EXPECT_EQ(Bytes(object.begin() + 30, object.end()), auth_data);

  const Bytes spki = subject_public_key_info(point);
  ASSERT_EQ(spki.size(), 91u);
  // The DER header before the 65-byte point. The outer length 0x59 is 89, which with its own two
  // bytes makes 91. The bit string length 0x42 is 66, the point and one byte for the count of
  // unused bits.
  EXPECT_EQ(hex(Bytes(spki.begin(), spki.begin() + 26)),
            "3059301306072a8648ce3d020106082a8648ce3d030107034200");
}

TEST(Replies, FailureAvailabilityAndCancelRepliesAreByteExact) {
  const std::pair<Failure, const char*> cases[] = {
      {Failure::NotAllowed, R"({"error":"NotAllowedError","message":""})"},
      {Failure::Security, R"({"error":"SecurityError","message":""})"},
      {Failure::InvalidState, R"({"error":"InvalidStateError","message":""})"},
      {Failure::NotSupported, R"({"error":"NotSupportedError","message":""})"},
      {Failure::Type, R"({"error":"TypeError","message":""})"},
  };
  for (const auto& [failure, text] : cases)
    EXPECT_EQ(error_reply(failure), text);
  EXPECT_EQ(availability_reply(true), R"({"available":true})");
  EXPECT_EQ(availability_reply(false), R"({"available":false})");
  EXPECT_EQ(cancel_reply(), "{}");
}

TEST(Replies, CreateAndGetRepliesAreByteExact) {
  CreateReplyParts create{.credential_id = "AAEC",
                          .attestation_object = {1},
                          .auth_data = {2},
                          .client_data = {3},
                          .public_key_info = {4},
                          .cred_props = CredProps::NotAsked};
  // Both create replies share this end. Its last two braces close the response and the whole
  // reply, and the byte fields appear as unpadded base64url: {1} is "AQ".
  const std::string response =
      R"("response":{"attestationObject":"AQ","authenticatorData":"Ag","clientDataJSON":"Aw",)"
      R"("publicKey":"BA","publicKeyAlgorithm":-7,"transports":["internal"]}})";
  EXPECT_EQ(create_reply(create),
            R"({"authenticatorAttachment":"platform","clientExtensionResults":{},"id":"AAEC",)" +
                response);
  // When credProps was not asked for, the extension results stay an empty object instead of
  // reporting false.
  create.cred_props = CredProps::Asked;
  EXPECT_EQ(
      create_reply(create),
      R"({"authenticatorAttachment":"platform","clientExtensionResults":{"credProps":{"rk":true}},"id":"AAEC",)" +
          response);

  // The credential id and user handle are already text and pass through unchanged, while the byte
  // fields are encoded: {5} is "BQ".
  EXPECT_EQ(get_reply(GetReplyParts{.credential_id = "cred",
                                    .auth_data = {5},
                                    .client_data = {6},
                                    .signature = {7},
                                    .user_handle = "dXNlcg"}),
            R"({"authenticatorAttachment":"platform","clientExtensionResults":{},"id":"cred",)"
            R"("response":{"authenticatorData":"BQ","clientDataJSON":"Bg","signature":"Bw",)"
            R"("userHandle":"dXNlcg"}})");
}

}  // namespace
}  // namespace vimo::passkey
