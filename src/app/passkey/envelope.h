#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/passkey/encodings.h"

namespace vimo::passkey {

// A credential named by the page. Its id is compared as text, never decoded, so only the
// unpadded base64url form handed out here matches.
struct Descriptor {
  std::string id;
};

struct Parameter {
  std::string type;
  std::int64_t alg = 0;
};

struct RelyingParty {
  std::optional<std::string> id;
};

struct User {
  std::string id;  // base64url
  std::string name;
  std::string display_name;
};

struct Selection {
  std::optional<std::string> authenticator_attachment;
  std::optional<std::string> user_verification;
};

struct CreateOptions {
  std::string challenge;  // base64url
  RelyingParty rp;
  User user;
  std::vector<Parameter> pub_key_cred_params;
  std::vector<Descriptor> exclude_credentials;
  std::optional<Selection> authenticator_selection;
  // "extensions" is carried unread apart from this: an object whose "credProps" is true.
  CredProps cred_props = CredProps::NotAsked;
};

struct GetOptions {
  std::string challenge;  // base64url
  std::optional<std::string> rp_id;
  std::vector<Descriptor> allow_credentials;
  std::optional<std::string> user_verification;
};

struct Available {};
struct Cancel {};
struct Create {
  CreateOptions options;
};
struct Get {
  GetOptions options;
};

// In the order of their index in the protocol: "kind" may also be 0 to 3.
using Request = std::variant<Available, Cancel, Create, Get>;

struct Envelope {
  std::uint64_t id = 0;
  Request request;
};

// The largest message read. Real requests are a few kilobytes; anything larger is refused before
// it is read, so that no page can keep the main thread reading.
inline constexpr std::size_t kMaxEnvelopeBytes = std::size_t{1024} * 1024;

// Reads one message the page posted. Any text that breaks a rule of the protocol, or is longer
// than kMaxEnvelopeBytes, gives none; the page is then answered "TypeError", and nothing about
// the text is kept or logged.
[[nodiscard]] std::optional<Envelope> read_envelope(std::string_view text);

}  // namespace vimo::passkey
