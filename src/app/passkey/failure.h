#pragma once

#include <string>
#include <string_view>

namespace vimo::passkey {

// Why a passkey request failed, as the page learns it: the value indexes the table of WebAuthn
// error names, so the order is part of the protocol.
enum class Failure {
  NotAllowed = 0,
  Security = 1,
  InvalidState = 2,
  NotSupported = 3,
  Type = 4,
};

// "NotAllowedError", "SecurityError", "InvalidStateError", "NotSupportedError", "TypeError".
[[nodiscard]] std::string_view failure_name(Failure failure);

// The replies that are not success replies. All are compact JSON with keys in ascending byte
// order; the page supplies its own message, so "message" is always empty.
[[nodiscard]] std::string error_reply(Failure failure);
[[nodiscard]] std::string availability_reply(bool available);
[[nodiscard]] std::string cancel_reply();

}  // namespace vimo::passkey
