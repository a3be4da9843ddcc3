/*
 * Builds the byte structures and JSON replies of WebAuthn registration and sign-in. Client data is
 * made first from the page's challenge and origin; authenticator data starts from a hash of the
 * relying party's id and, for a registration, also carries the credential id and public key.
 * Registration wraps that data in an attestation object, while sign-in joins it with a hash of the
 * client data to form the message to sign. The reply builders then put the finished pieces into
 * JSON as base64url. Apart from readying the hash library, the functions share no state.
 */
#include "app/passkey/encodings.h"

#include <gcrypt.h>

#include <algorithm>

#include "app/passkey/base64.h"
#include "app/passkey/cbor.h"
#include "app/passkey/gcrypt_library.h"
#include "base/json/value.h"

namespace vimo::passkey {
namespace {

// Bits of the flags byte. A registration has 0x41, or 0x45 with the user verified; an assertion
// has 0x01 or 0x05.
constexpr std::uint8_t kUserPresent = 0x01;
constexpr std::uint8_t kUserVerified = 0x04;
constexpr std::uint8_t kAttestedData = 0x40;

void append_digest(Bytes& out, std::string_view rp_id) {
  const auto digest = sha256(rp_id);
  out.insert(out.end(), digest.begin(), digest.end());
}

// Both key and value pass through the JSON quoting; commas between members are left to the caller.
void append_member(std::string& out, std::string_view key, std::string_view value) {
  out.append(json::quote(key));
  out.push_back(':');
  out.append(json::quote(value));
}

}  // namespace

std::array<std::uint8_t, 32> sha256(const Bytes& bytes) {
  std::array<std::uint8_t, 32> digest{};
  // Libgcrypt must be initialised before use, so both overloads see to it themselves and callers
  // need not.
  ready_gcrypt();
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  return digest;
}

std::array<std::uint8_t, 32> sha256(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  ready_gcrypt();
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), text.data(), text.size());
  return digest;
}

Result<Bytes, Failure> client_data_json(std::string_view type, std::string_view challenge,
                                        const PageOrigin& origin) {
  // The challenge is decoded and later encoded again, so the page's spelling is not copied: "AQ=="
  // is written as "AQ".
  const auto decoded = decode_base64url(challenge);
  if (!decoded || decoded->empty()) return fail(Failure::Type);
  std::string origin_text = origin.scheme + "://" + origin.host;
  // Port 0 stands for no port and is left out; 8443 would add ":8443" after the host.
  if (origin.port != 0) origin_text.append(":").append(std::to_string(origin.port));

  // Put together by hand so that the member order is fixed: type, challenge, origin, crossOrigin.
  // These exact bytes are hashed for the signature, so even added white space would change what is
  // signed.
  std::string text = "{";
  append_member(text, "type", type);
  text.push_back(',');
  append_member(text, "challenge", encode_base64url(*decoded));
  text.push_back(',');
  append_member(text, "origin", origin_text);
  text.append(R"(,"crossOrigin":false})");
  return bytes_of(text);
}

Bytes cose_key(const Bytes& point) {
  // Skips the leading format byte, then takes x from bytes 1 to 32 and y from 33 to 64. The size
  // is not checked here, so the caller must pass all 65 bytes.
  const Bytes x(point.begin() + 1, point.begin() + 33);
  const Bytes y(point.begin() + 33, point.begin() + 65);
  // The writer keeps this order of keys, so it must not be rearranged. The size is 1 byte for the
  // map head, 6 for the three short pairs and 2 * 35 for the coordinates, 77 in all.
  const Cbor key{Cbor::Map{{
      {Cbor{Cbor::Unsigned{1}}, Cbor{Cbor::Unsigned{2}}},       // kty: EC2
      {Cbor{Cbor::Unsigned{3}}, Cbor{Cbor::Negative{kEs256}}},  // alg: ES256
      {Cbor{Cbor::Negative{-1}}, Cbor{Cbor::Unsigned{1}}},      // crv: P-256
      {Cbor{Cbor::Negative{-2}}, Cbor{Cbor::Bytes{x}}},
      {Cbor{Cbor::Negative{-3}}, Cbor{Cbor::Bytes{y}}},
  }}};
  return key.to_bytes();
}

Bytes registration_auth_data(std::string_view rp_id, const Bytes& credential_id, const Bytes& point,
                             bool user_verified) {
  Bytes out;
  append_digest(out, rp_id);
  out.push_back(kUserPresent | (user_verified ? kUserVerified : 0) | kAttestedData);
  push_u32(out, 0);
  out.insert(out.end(), 16, 0);  // AAGUID: no attestation, so all zero
  // The length field has two bytes, so an id may be at most 65535 bytes long. With a 16-byte id
  // the total is 32 + 1 + 4 + 16 + 2 + 16 + 77 = 148.
  push_u16(out, static_cast<std::uint16_t>(credential_id.size()));
  out.insert(out.end(), credential_id.begin(), credential_id.end());
  const Bytes key = cose_key(point);
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

// Serves both the message to sign and the reply to the page, which keeps the two identical for
// equal arguments. The flag for attested data stays clear because no credential id or key follows.
Bytes assertion_auth_data(std::string_view rp_id, bool user_verified) {
  Bytes out;
  append_digest(out, rp_id);
  out.push_back(kUserPresent | (user_verified ? kUserVerified : 0));
  push_u32(out, 0);
  return out;
}

Bytes attestation_object(const Bytes& auth_data) {
  // The "none" format has an empty statement, but the key must still be there. The pairs are
  // written in the order listed.
  const Cbor object{Cbor::Map{{
      {Cbor{Cbor::Text{"fmt"}}, Cbor{Cbor::Text{"none"}}},
      {Cbor{Cbor::Text{"attStmt"}}, Cbor{Cbor::Map{}}},
      {Cbor{Cbor::Text{"authData"}}, Cbor{Cbor::Bytes{auth_data}}},
  }}};
  return object.to_bytes();
}

Bytes subject_public_key_info(const Bytes& point) {
  static constexpr std::uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                             0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                             0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  // The prefix is constant and fits only a 65-byte point: 26 + 65 = 91 bytes.
  Bytes out(sizeof kPrefix + point.size());
  std::copy(std::begin(kPrefix), std::end(kPrefix), out.begin());
  std::copy(point.begin(), point.end(), out.begin() + sizeof kPrefix);
  return out;
}

Bytes assertion_message(std::string_view rp_id, const Bytes& client_data, bool user_verified) {
  Bytes out = assertion_auth_data(rp_id, user_verified);
  // Only the 32-byte digest of the client data is appended, so the message is 37 + 32 = 69 bytes
  // whatever the length of the client data.
  const auto digest = sha256(client_data);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// The text is written in its final key order, so a new member has to go in at its sorted place.
// Base64url output is put between quotes as it is, since its alphabet has nothing to escape, while
// the id arrives as text and is quoted by the JSON helper.
std::string create_reply(const CreateReplyParts& parts) {
  std::string text = R"({"authenticatorAttachment":"platform","clientExtensionResults":)";
  text.append(parts.cred_props == CredProps::Asked ? R"({"credProps":{"rk":true}})" : "{}");
  text.append(R"(,"id":)");
  text.append(json::quote(parts.credential_id));
  text.append(R"(,"response":{"attestationObject":")")
      .append(encode_base64url(parts.attestation_object))
      .append(R"(","authenticatorData":")")
      .append(encode_base64url(parts.auth_data))
      .append(R"(","clientDataJSON":")")
      .append(encode_base64url(parts.client_data))
      .append(R"(","publicKey":")")
      .append(encode_base64url(parts.public_key_info))
      .append(R"(","publicKeyAlgorithm":-7,"transports":["internal"]}})");
  return text;
}

std::string get_reply(const GetReplyParts& parts) {
  std::string text = R"({"authenticatorAttachment":"platform","clientExtensionResults":{},"id":)";
  text.append(json::quote(parts.credential_id));
  text.append(R"(,"response":{"authenticatorData":")")
      .append(encode_base64url(parts.auth_data))
      .append(R"(","clientDataJSON":")")
      .append(encode_base64url(parts.client_data))
      .append(R"(","signature":")")
      .append(encode_base64url(parts.signature))
      .append(R"(","userHandle":)");
  // The handle is already base64url text from the store. Encoding it again would give the page a
  // different value, so it is only quoted.
  text.append(json::quote(parts.user_handle));
  text.append("}}");
  return text;
}

}  // namespace vimo::passkey
