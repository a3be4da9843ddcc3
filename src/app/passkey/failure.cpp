/*
 * Builds the fixed JSON replies, in which only the error name or the availability flag varies.
 */
#include "app/passkey/failure.h"

#include <array>

namespace vimo::passkey {

std::string_view failure_name(Failure failure) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "NotAllowedError", "SecurityError", "InvalidStateError", "NotSupportedError", "TypeError"};
  // The checked at() throws std::out_of_range for a value outside the table, such as a cast 5,
  // instead of reading past its end.
  return kNames.at(static_cast<size_t>(failure));
}

std::string error_reply(Failure failure) {
  // Every name is plain ASCII without characters that need escaping.
  std::string text = R"({"error":")";
  text.append(failure_name(failure)).append(R"(","message":""})");
  return text;
}

std::string availability_reply(bool available) {
  return available ? R"({"available":true})" : R"({"available":false})";
}

std::string cancel_reply() {
  return "{}";
}

}  // namespace vimo::passkey
