#pragma once

// The command bridge's messages between a page and the native side. Everything here comes from
// the web process and is read as untrusted text.
//
// One call takes one message and its reply:
//
//   1. page -> native: the shell's bridge object in the top frame's page world calls the native
//      function that the bridge's web-process module put there for that document only; the
//      module sends the web view a message "(sss)": the document's address as the web process
//      knows it, the command and the argument record as JSON. The GTK side hands them to the
//      bridge as one Message, with the label and the window of the web view the engine delivered
//      it to.
//   2. native -> page, that message's reply:
//        {"ok":true,"value":<JSON>}   or   {"ok":false,"error":"<text>"}
//
// The engine pairs each message with its reply and names the web view it came from, so neither a
// call id nor a web view's token travels. The page cannot write `href`: the module reads it in a
// private script world, where page scripts cannot change what `location` says. The arguments
// travel as their own JSON text so that the command reads exactly what the page sent.
//
// A message can also be read from one JSON text,
//   {"href":"<address of the top document>","cmd":"<command>","args":"<record>"}
// (parse_message), the form in which tests and the fuzz target hand the bridge their calls.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::shell {
class Window;
}

namespace vimo::bridge {

struct Message {
  // What the web process sends: the calling document's address, the command and its arguments.
  std::string href;
  std::string command;
  std::string args = "{}";
  // The native side's own record of the calling web view: its label, for the access check and
  // the commands that name their source, and its window, held weakly as the window may close
  // while the call is under way.
  std::string label;
  std::weak_ptr<shell::Window> window;
};

// The message, or why it cannot be read ("invalid bridge message: ...").
[[nodiscard]] Result<Message> parse_message(std::string_view text);
// The message of one call, as parse_message reads it back.
[[nodiscard]] std::string write_message(std::string_view href, std::string_view command,
                                        std::string_view args);

// Reply texts. `value_json` must be one JSON value written by the native side.
[[nodiscard]] std::string reply_value(std::string_view value_json);
[[nodiscard]] std::string reply_error(std::string_view text);

}  // namespace vimo::bridge
