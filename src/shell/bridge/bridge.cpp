/*
 * Takes a page's message from raw text to its one reply: parse it, ask the access check, then look
 * the command up and run it. Access is decided before the lookup, so a refused caller gets the
 * same kind of answer whether or not the command exists. The reply sink moves into a responder,
 * which travels with the call to wherever the command runs.
 */
#include "shell/bridge/bridge.h"

#include <memory>
#include <utility>

#include "base/main_thread.h"
#include "shell/bridge/protocol.h"

namespace vimo::bridge {

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

const json::RecordType<NoArgs>& no_args() {
  static const auto type = json::RecordType<NoArgs>("NoArgs");
  return type;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): clang-tidy 14 misses the moves below.
CommandTable::CommandTable(std::vector<std::vector<Command>> families) {
  for (auto& family : families) {
    for (auto& command : family) {
      std::string name = command.name;
      // The key is a copy because the command, its own name included, is moved into the map. When
      // two families share a name, the first one stays.
      m_commands.try_emplace(std::move(name), std::move(command));
    }
  }
}

const Command* CommandTable::find(std::string_view name) const {
  const auto found = m_commands.find(name);
  return found == m_commands.end() ? nullptr : &found->second;
}

bool CommandTable::dispatch(Call& call, Executor& executor) const {
  const Command* command = find(call.command);
  // False leaves `call` unmoved, so the caller can still reject through its responder.
  if (!command) return false;
  if (command->runs_on == RunsOn::Caller) {
    command->run(call);
    return true;
  }
  // The command stays in the table for as long as the task can run: the table lives as long as
  // the application's main loop.
  executor.post(
      [command, task_call = std::make_shared<Call>(std::move(call))] { command->run(*task_call); });
  // True means only that the task was posted; the command may not have replied yet.
  return true;
}

Bridge::Bridge(AccessCheck access, CommandTable commands, Executor& executor)
    : m_access(std::move(access)), m_commands(std::move(commands)), m_executor(executor) {}

void Bridge::on_message(std::string_view label, std::optional<std::string_view> view_url,
                        std::string_view text, ReplySink sink) const {
  expect_main_thread(m_executor);
  auto message = parse_message(text);
  if (!message) {
    // Our own scripts always send well-formed messages; only a forged one lands here.
    sink(reply_error(message.error()));
    return;
  }
  // Overwrites whatever label the message held, so the access check sees the one the caller passed
  // in.
  message->label = std::string(label);
  on_message(std::move(*message), view_url, std::move(sink));
}

void Bridge::on_message(Message message, std::optional<std::string_view> view_url,
                        ReplySink sink) const {
  expect_main_thread(m_executor);
  Responder responder(message.command, std::move(sink));

  Status allowed = m_access(message.command, message.label, message.href);
  // Both addresses must pass when they differ: a message from page A in a view now reporting page
  // B needs access for A and for B. Without a view address the call is refused, even if the first
  // check allowed it.
  if (allowed && (!view_url || *view_url != message.href)) {
    allowed = view_url ? m_access(message.command, message.label, *view_url)
                       : Status(fail(not_allowed_text(message.command)));
  }
  if (!allowed) {
    responder.reject(allowed.error());
    return;
  }

  Call call{std::move(message.command), std::move(message.args), std::move(message.label),
            std::move(responder), std::move(message.window)};
  if (!m_commands.dispatch(call, m_executor)) call.responder.reject(not_found_text(call.command));
}

}  // namespace vimo::bridge
