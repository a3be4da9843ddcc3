#pragma once

// The command bridge's messages between the relay in the shell's private script world and the
// native side. Everything here comes from the web process and is read as untrusted text.
//
// One call takes four hops:
//
//   1. page world -> relay, a DOM event:
//        {"id":<n>,"cmd":"<command>","args":"<argument record as JSON>"}
//   2. relay -> native, a script message:
//        <token>\n{"href":"<address of the top document>","cmd":"<command>","args":"<record>"}
//   3. native -> relay, that message's reply:
//        {"ok":true,"value":<JSON>}   or   {"ok":false,"error":"<text>"}
//   4. relay -> page world, a DOM event: the reply with the call's id put in front,
//        {"id":<n>,"ok":...}
//
// The engine pairs each script message with its reply, so the call's id stays in the page's
// process: the relay keeps it with the pending message. The token names the web view the message
// comes from (see split_view_token); it is the native side's own, handed to the relay only.
//
// The relay adds `href` from the private world, where page scripts cannot change it. The
// arguments travel as their own JSON text so that the command reads exactly what the page sent.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::bridge {

struct Message {
  std::string href;
  std::string command;
  std::string args = "{}";
};

// The message, or why it cannot be read ("invalid bridge message: ...").
[[nodiscard]] Result<Message> parse_message(std::string_view text);

// Splits "<token>\n<message>" into the web view's token and the message; none without a break.
struct ViewMessage {
  std::string_view token;
  std::string_view message;
};
[[nodiscard]] std::optional<ViewMessage> split_view_token(std::string_view text);

// Reply texts. `value_json` must be one JSON value written by the native side.
[[nodiscard]] std::string reply_value(std::string_view value_json);
[[nodiscard]] std::string reply_error(std::string_view text);

}  // namespace vimo::bridge
