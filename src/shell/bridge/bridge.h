#pragma once

// The native end of the command bridge: every page call passes the access check, then goes to
// the first handler that knows its name, and is answered exactly once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/bridge/responder.h"

namespace vimo::bridge {

// A call that passed the access check, as a handler sees it.
struct Call {
  std::string command;
  std::string args;   // the argument record as the page sent it, JSON text
  std::string label;  // the calling web view's label, the native side's own record
  Responder responder;
};

// Returns true when it knows `call.command`; it then answers the call (now, or later by moving
// the call into a task). Returns false without touching the call otherwise.
using Handler = std::function<bool(Call& call)>;

// May a page at `page_url` in the web view labelled `label` call `command`? Success, or the
// refusal text ("Command {} not allowed by ACL"). In the app this is the access control's check.
using AccessCheck = std::function<Status(std::string_view command, std::string_view label,
                                         std::string_view page_url)>;

// "Command {} not found": the answer to a granted command that no handler knows.
std::string not_found_text(std::string_view command);

class Bridge {
 public:
  Bridge(AccessCheck access, std::vector<Handler> handlers);

  // One message from the relay of the web view labelled `label`. `view_url` is the address the
  // engine reports for that web view now. The call must be allowed for both that address and the
  // document address the relay saw: a message posted by a page that has since been navigated
  // away from is judged by the page that sent it, and a document whose address the engine no
  // longer shows gets nothing. Main thread only; `sink` may be called later from any thread.
  void on_message(std::string_view label, std::optional<std::string_view> view_url,
                  std::string_view message, ReplySink sink) const;

 private:
  AccessCheck m_access;
  std::vector<Handler> m_handlers;
};

}  // namespace vimo::bridge
