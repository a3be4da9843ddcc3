#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/passkey/bytes.h"

namespace vimo::passkey {

// Base64url (RFC 4648 section 5) without "=" padding: how every binary value reaches the page.
[[nodiscard]] std::string encode_base64url(const Bytes& bytes);

// Reads base64url the page sent. Trailing "=" are dropped; everything else must be canonical:
// only the url alphabet, no length of 1 modulo 4, and zero unused bits in the last character, so
// one byte string has exactly one accepted spelling apart from its padding. Empty text gives
// empty bytes; whether that is allowed is the caller's decision.
[[nodiscard]] std::optional<Bytes> decode_base64url(std::string_view text);

// Standard base64 (RFC 4648 section 4) with "=" padding: the store's form of the key blob.
[[nodiscard]] std::string encode_base64(const Bytes& bytes);

// The strict inverse of encode_base64: padding required, unused bits zero, nothing else allowed.
[[nodiscard]] std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace vimo::passkey
