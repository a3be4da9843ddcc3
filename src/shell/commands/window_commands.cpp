#include "shell/commands/window_commands.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "shell/bridge/arguments.h"

namespace vimo::shell {
namespace {

enum class Action {
  Close,
  IsFullscreen,
  SetFullscreen,
  ToggleMaximize,
  Maximize,
  Minimize,
  SetResizable
};

struct WindowCommand {
  std::string_view name;
  Action action;
};

// start_dragging and theme are granted too, but this shell's windows offer neither a drag
// started by a page nor a theme query; the bridge answers them "Command {} not found".
constexpr WindowCommand kWindowCommands[] = {
    {"plugin:window|close", Action::Close},
    {"plugin:window|is_fullscreen", Action::IsFullscreen},
    {"plugin:window|set_fullscreen", Action::SetFullscreen},
    {"plugin:window|toggle_maximize", Action::ToggleMaximize},
    {"plugin:window|maximize", Action::Maximize},
    {"plugin:window|minimize", Action::Minimize},
    {"plugin:window|set_resizable", Action::SetResizable},
};

}  // namespace

bool dispatch_window_command(App& app, bridge::Call& call) {
  const auto found =
      std::find_if(std::begin(kWindowCommands), std::end(kWindowCommands),
                   [&](const WindowCommand& command) { return command.name == call.command; });
  if (found == std::end(kWindowCommands)) return false;

  bridge::Arguments args(call.command, call.args);
  auto label = args.optional_string("label");
  if (!label) {
    call.responder.reject(label.error());
    return true;
  }
  std::optional<bool> value;
  if (found->action == Action::SetFullscreen || found->action == Action::SetResizable) {
    auto flag = args.boolean("value");
    if (!flag) {
      call.responder.reject(flag.error());
      return true;
    }
    value = *flag;
  }
  auto window = app.window(label->value_or(call.label));
  if (!window) {
    call.responder.reject("window not found");
    return true;
  }

  switch (found->action) {
    case Action::Close:
      // As the user would close it: the close-request hook decides (hide on close).
      window->close();
      break;
    case Action::IsFullscreen:
      call.responder.resolve(window->is_fullscreen() ? "true" : "false");
      return true;
    case Action::SetFullscreen:
      window->set_fullscreen(*value);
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
      window->set_resizable(*value);
      break;
  }
  call.responder.resolve("null");
  return true;
}

}  // namespace vimo::shell
