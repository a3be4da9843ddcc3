/*
 * Keeps the sink of one page call until its first answer. Both answer methods build a reply text
 * for send, which empties m_sink; that marks the call as answered.
 */
#include "shell/bridge/responder.h"

#include <utility>

#include "shell/bridge/protocol.h"

namespace vimo::bridge {

Responder::Responder(std::string command, ReplySink sink)
    : m_command(std::move(command)), m_sink(std::move(sink)) {}

// A moved-from std::function may still hold its target, so the source is emptied explicitly.
Responder::Responder(Responder&& other) noexcept
    : m_command(std::move(other.m_command)), m_sink(std::exchange(other.m_sink, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (m_sink) reject("command " + m_command + " was not answered");
    m_command = std::move(other.m_command);
    m_sink = std::exchange(other.m_sink, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (m_sink) reject("command " + m_command + " was not answered");
}

void Responder::resolve(std::string_view value_json) {
  if (m_sink) send(reply_value(value_json));
}

void Responder::reject(std::string_view text) {
  if (m_sink) send(reply_error(text));
}

void Responder::send(std::string reply) {
  // Emptied first, so an answer from inside the sink is ignored.
  ReplySink sink = std::exchange(m_sink, nullptr);
  sink(std::move(reply));
}

}  // namespace vimo::bridge
