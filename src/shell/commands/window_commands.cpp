/*
 * Turns the window command names a page may call into calls on a Window. One table drives it:
 * window_commands() makes each row a bridge command whose handler captures the row's action, and
 * the handlers all end in run(), which finds the window, acts on it and answers. Each path through
 * run() answers the call once, with JSON text or a refusal.
 */
#include "shell/commands/window_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.h"

namespace vimo::shell {
namespace {

enum class Action {
  Close,
  IsFullscreen,
  SetFullscreen,
  ToggleMaximize,
  Maximize,
  Minimize,
  SetResizable,
  StartDragging,
  Theme,
  Print
};

struct WindowCommand {
  std::string_view name;
  Action action;
};

// A new command needs a row here and a case in run(); one that reads `value` must also join the
// `takes_value` test in window_commands().
constexpr WindowCommand kWindowCommands[] = {
    {"plugin:window|close", Action::Close},
    {"plugin:window|is_fullscreen", Action::IsFullscreen},
    {"plugin:window|set_fullscreen", Action::SetFullscreen},
    {"plugin:window|toggle_maximize", Action::ToggleMaximize},
    {"plugin:window|maximize", Action::Maximize},
    {"plugin:window|minimize", Action::Minimize},
    {"plugin:window|set_resizable", Action::SetResizable},
    {"plugin:window|start_dragging", Action::StartDragging},
    {"plugin:window|theme", Action::Theme},
    {"plugin:webview|print", Action::Print},
};

// Shared by both record types below: `value` stays false for a command whose record type does not
// list it.
struct WindowArgs {
  std::optional<std::string> label;
  bool value = false;
};

// Every window command names its window by `label` (none or null: the caller); the two setters
// also take `value`.
const json::RecordType<WindowArgs>& label_args() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const auto type =
      json::RecordType<WindowArgs>("WindowArgs").field("label", &WindowArgs::label);
  return type;
}

const json::RecordType<WindowArgs>& label_value_args() {
  static const auto type = json::RecordType<WindowArgs>("WindowArgs")
                               .field("label", &WindowArgs::label)
                               .field("value", &WindowArgs::value);
  return type;
}

void run(App& app, Action action, bridge::Call& call, const WindowArgs& args) {
  // A named window by its label; else the calling one, unless it closed meanwhile.
  auto window = args.label ? app.window(*args.label) : call.window.lock();
  // The pointer can be null, or still hold a window that has already closed, so both are tested
  // before any action.
  if (!window || window->is_closed()) return call.responder.reject("window not found");

  switch (action) {
    case Action::Close:
      // As the user would close it: the close-request hook decides (hide on close).
      window->close();
      break;
    case Action::IsFullscreen:
      return call.responder.resolve(window->is_fullscreen() ? "true" : "false");
    case Action::SetFullscreen:
      window->set_fullscreen(args.value);
      break;
    case Action::ToggleMaximize:
      if (window->is_maximized()) {
        window->unmaximize();
      } else {
        window->maximize();
      }
      break;
    case Action::Maximize:
      window->maximize();
      break;
    case Action::Minimize:
      window->minimize();
      break;
    case Action::SetResizable:
      window->set_resizable(args.value);
      break;
    case Action::StartDragging:
      // A failed start must return here, or the shared resolve at the end would answer the call a
      // second time.
      if (auto started = window->start_dragging(); !started) {
        return call.responder.reject(started.error());
      }
      break;
    case Action::Theme:
      // The answer is JSON text, so a string carries its own quotes, unlike the bare true and
      // false above.
      return call.responder.resolve(window->effective_theme() == Theme::Dark ? "\"dark\""
                                                                             : "\"light\"");
    case Action::Print:
      // The dialog runs its own loop until the user is done: the page hears back first.
      call.responder.resolve("null");
      // The task's copy of `window` keeps the object alive until it runs, but the window may close
      // in between, hence the second check.
      app.executor().post([window] {
        if (!window->is_closed()) window->webview().print();
      });
      return;
  }
  call.responder.resolve("null");
}

}  // namespace

std::vector<bridge::Command> window_commands(App& app) {
  std::vector<bridge::Command> commands;
  for (const WindowCommand& entry : kWindowCommands) {
    // Picks the record type: "plugin:window|set_resizable" is read with `label` and `value`,
    // "plugin:window|close" with `label` alone.
    const bool takes_value =
        entry.action == Action::SetFullscreen || entry.action == Action::SetResizable;
    // The handler keeps a reference to `app`, which must outlive the commands, and its own copy of
    // the action.
    commands.push_back(bridge::command<WindowArgs>(
        std::string(entry.name), bridge::RunsOn::Caller,
        takes_value ? label_value_args() : label_args(),
        [&app, action = entry.action](bridge::Call& call, WindowArgs& args) {
          run(app, action, call, args);
        }));
  }
  return commands;
}

}  // namespace vimo::shell
