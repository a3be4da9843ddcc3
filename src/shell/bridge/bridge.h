#pragma once

// The native end of the command bridge: every page call passes the access check, then goes to
// the command of that name in one table, whose argument record is read with the shell's texts,
// and is answered exactly once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "shell/bridge/arguments.h"
#include "shell/bridge/protocol.h"
#include "shell/bridge/responder.h"

namespace vimo::bridge {

// A call that passed the access check, as a command sees it.
struct Call {
  std::string command;
  std::string args;   // the argument record as the page sent it, JSON text
  std::string label;  // the calling web view's label, the native side's own record
  Responder responder;
  // The calling window; gone when it closed while the call was on the way.
  std::weak_ptr<shell::Window> window = {};
};

// Where a command runs: at once on the main thread, or as a task posted to the main loop (the
// commands that the shell runs asynchronously); a task reads its arguments when it first runs.
enum class RunsOn { Caller, Task };

// One command of the table. `run` reads the arguments and answers the call, now or later by
// moving the call into a task of its own.
struct Command {
  std::string name;
  RunsOn runs_on = RunsOn::Caller;
  std::function<void(Call& call)> run;
};

// A command whose arguments are the record `args` (which must outlive the command: a function's
// static): an argument error answers the call and runs nothing.
template <typename Args>
Command command(std::string name, RunsOn runs_on, const json::RecordType<Args>& args,
                std::function<void(Call&, Args&)> body) {
  return Command{std::move(name), runs_on, [&args, body = std::move(body)](Call& call) {
                   auto read = read_arguments(call.command, call.args, args);
                   if (!read) return call.responder.reject(read.error());
                   body(call, *read);
                 }};
}

// The argument record of a command that takes none: still one JSON object.
struct NoArgs {};
const json::RecordType<NoArgs>& no_args();

// "Command {} not found": the answer to a granted command that the table does not hold.
std::string not_found_text(std::string_view command);

// "Command {} not allowed by ACL": the answer to a command the access check refuses.
std::string not_allowed_text(std::string_view command);

// The commands of the program and of the shell, by name.
class CommandTable {
 public:
  CommandTable() = default;
  // The families in turn; a name already in the table keeps its first command.
  explicit CommandTable(std::vector<std::vector<Command>> families);

  [[nodiscard]] const Command* find(std::string_view name) const;

  // Starts the command `call.command` and returns true; returns false, with the call untouched,
  // when the table has no such command. Main thread only.
  bool dispatch(Call& call, Executor& executor) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, Command, Hash, std::equal_to<>> m_commands;
};

// May a page at `page_url` in the web view labelled `label` call `command`? Success, or the
// refusal text ("Command {} not allowed by ACL"). In the app this is the access control's check.
using AccessCheck = std::function<Status(std::string_view command, std::string_view label,
                                         std::string_view page_url)>;

class Bridge {
 public:
  // `executor` runs the commands that run as tasks; it must outlive the bridge.
  Bridge(AccessCheck access, CommandTable commands, Executor& executor);

  // One message from the top frame of the web view `message.label`. `view_url` is the address the
  // engine reports for that web view now. The call must be allowed for both that address and the
  // document address the web process saw: a message posted by a page that has since been navigated
  // away from is judged by the page that sent it, and a document whose address the engine no
  // longer shows gets nothing. Main thread only; `sink` may be called later from any thread.
  void on_message(Message message, std::optional<std::string_view> view_url, ReplySink sink) const;
  // The same for a message in its text form (parse_message), from the web view labelled `label`,
  // whose window is not known; a text that does not read is answered with the reason.
  void on_message(std::string_view label, std::optional<std::string_view> view_url,
                  std::string_view text, ReplySink sink) const;

 private:
  AccessCheck m_access;
  CommandTable m_commands;
  Executor& m_executor;
};

}  // namespace vimo::bridge
