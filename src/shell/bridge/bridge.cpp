#include "shell/bridge/bridge.h"

#include <utility>

#include "shell/bridge/protocol.h"

namespace vimo::bridge {

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Bridge::Bridge(AccessCheck access, std::vector<Handler> handlers)
    : m_access(std::move(access)), m_handlers(std::move(handlers)) {}

void Bridge::on_message(std::string_view label, std::optional<std::string_view> view_url,
                        std::string_view text, ReplySink sink) const {
  auto message = parse_message(text);
  if (!message) {
    // Our own scripts always send well-formed messages; only a forged one lands here.
    if (message.error().has_id) sink(reply_error(message.error().id, message.error().reason));
    return;
  }
  Responder responder(message->id, message->command, std::move(sink));

  Status allowed = m_access(message->command, label, message->href);
  if (allowed && (!view_url || *view_url != message->href)) {
    allowed = view_url ? m_access(message->command, label, *view_url)
                       : Status(fail("Command " + message->command + " not allowed by ACL"));
  }
  if (!allowed) {
    responder.reject(allowed.error());
    return;
  }

  Call call{std::move(message->command), std::move(message->args), std::string(label),
            std::move(responder)};
  for (const Handler& handler : m_handlers) {
    if (handler(call)) return;
  }
  call.responder.reject(not_found_text(call.command));
}

}  // namespace vimo::bridge
