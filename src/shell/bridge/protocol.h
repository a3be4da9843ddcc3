#pragma once

// The command bridge's messages between the relay in the shell's private script world and the
// native side. Everything here comes from the web process and is read as untrusted text.
//
//   page world -> relay:   request = {"id":<n>,"cmd":"<command>","args":"<argument record as
//   JSON>"} relay -> native:       {"href":"<address of the top document>","request":"<request
//   text>"} native -> relay:       {"id":<n>,"ok":true,"value":<JSON>} or
//   {"id":<n>,"ok":false,"error":"<text>"}
//
// The relay adds `href` from the private world, where page scripts cannot change it. The
// arguments travel as their own JSON text so that the command reads exactly what the page sent.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::bridge {

struct Message {
  std::string href;
  std::uint64_t id = 0;
  std::string command;
  std::string args = "{}";
};

// A message that cannot be read. `id` is set when the request's id could be read, so that the
// page's call can still be answered.
struct MessageError {
  std::string reason;
  std::uint64_t id = 0;
  bool has_id = false;
};

[[nodiscard]] Result<Message, MessageError> parse_message(std::string_view text);

// Reply texts. `value_json` must be one JSON value written by the native side.
[[nodiscard]] std::string reply_value(std::uint64_t id, std::string_view value_json);
[[nodiscard]] std::string reply_error(std::uint64_t id, std::string_view text);

}  // namespace vimo::bridge
