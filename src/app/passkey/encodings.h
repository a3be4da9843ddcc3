#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/passkey/bytes.h"
#include "app/passkey/failure.h"
#include "base/result.h"

namespace vimo::passkey {

// The origin of the main frame that sent a request, as the web view reports it: the scheme in
// lower case, the host unchanged, and the port (0 when none). The page cannot choose any of it.
struct PageOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

inline constexpr std::string_view kCreateType = "webauthn.create";
inline constexpr std::string_view kGetType = "webauthn.get";
inline constexpr std::int64_t kEs256 = -7;

[[nodiscard]] std::array<std::uint8_t, 32> sha256(const Bytes& bytes);
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view text);

// The client data JSON of a ceremony, byte for byte what the signature covers. A challenge that
// does not decode, or decodes to nothing, is a Failure::Type.
[[nodiscard]] Result<Bytes, Failure> client_data_json(std::string_view type,
                                                      std::string_view challenge,
                                                      const PageOrigin& origin);

// The EC2 COSE key (ES256, P-256) of a 65-byte uncompressed point: 77 bytes.
[[nodiscard]] Bytes cose_key(const Bytes& point);
// Registration authenticator data: rpIdHash, flags UP|AT (and UV when the user was verified), zero
// counter, zero AAGUID, the credential id and the COSE key (148 bytes for a 16-byte id).
[[nodiscard]] Bytes registration_auth_data(std::string_view rp_id, const Bytes& credential_id,
                                           const Bytes& point, bool user_verified);
// Assertion authenticator data: rpIdHash, flags UP (and UV when the user was verified), zero
// counter (37 bytes).
[[nodiscard]] Bytes assertion_auth_data(std::string_view rp_id, bool user_verified);
// The attestation object of format "none" around registration authenticator data.
[[nodiscard]] Bytes attestation_object(const Bytes& auth_data);
// The point as a DER SubjectPublicKeyInfo (id-ecPublicKey, prime256v1): 91 bytes.
[[nodiscard]] Bytes subject_public_key_info(const Bytes& point);
// What an assertion signs: the authenticator data followed by SHA-256 of the client data.
[[nodiscard]] Bytes assertion_message(std::string_view rp_id, const Bytes& client_data,
                                      bool user_verified);

// The success replies, compact JSON with keys in ascending byte order at every level.
enum class CredProps { NotAsked, Asked };

struct CreateReplyParts {
  std::string credential_id;  // base64url
  Bytes attestation_object;
  Bytes auth_data;
  Bytes client_data;
  Bytes public_key_info;
  CredProps cred_props = CredProps::NotAsked;
};
[[nodiscard]] std::string create_reply(const CreateReplyParts& parts);

struct GetReplyParts {
  std::string credential_id;  // the stored text, unchanged
  Bytes auth_data;
  Bytes client_data;
  Bytes signature;
  std::string user_handle;  // the stored base64url text, unchanged
};
[[nodiscard]] std::string get_reply(const GetReplyParts& parts);

}  // namespace vimo::passkey
