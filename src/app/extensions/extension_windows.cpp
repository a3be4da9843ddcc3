// windows.*: answers of the tab model (tab_model.h) about the one extension window.
#include "app/extensions/api_args.h"
#include "app/extensions/tab_helpers.h"
#include "app/extensions/tab_model.h"

namespace vimo::extensions {

namespace {

using json::Value;

std::string no_window(std::int64_t id) {
  return "No window with id: " + std::to_string(id) + ".";
}

}  // namespace

// Each path replies exactly once and returns. All app windows are presented as one window: update
// acts on the active tab's window, remove closes every live one, and get, getCurrent and
// getLastFocused change nothing and reach the window description at the end.
void TabModel::windows_request(const shell::HostedExtension& extension, const std::string& method,
                               const Value& args, shell::ExtensionReply& reply) {
  if (method == "windows.create") {
    return reply(
        error_reply("windows.create is not supported: extensions cannot open windows in this app"));
  }
  if (method == "windows.getAll") {
    const bool populate = flag(arg_at(args, 0), "populate").value_or(false);
    Value list = Value::array();
    // With no window to describe the answer is an empty list, not an error as for the methods
    // below.
    if (auto window = window_value(extension, populate)) list.push_back(std::move(*window));
    return reply(value_reply(std::move(list)));
  }
  // get(windowId, getInfo), update(windowId, info), remove(windowId); getCurrent(getInfo),
  // getLastFocused(getInfo).
  const bool named =
      method == "windows.get" || method == "windows.update" || method == "windows.remove";
  // A missing or non-integer id is an invalid call; an integer must be the one window's id or the
  // "current window" constant.
  if (named) {
    auto id = integer_of(arg_at(args, 0));
    if (!id) return reply(error_reply(kInvalid));
    if (*id != kExtensionWindowId && *id != kWindowIdCurrent) {
      return reply(error_reply(no_window(*id)));
    }
  }
  // The info object sits after the id where there is one: windows.get(id, info) has it at index 1,
  // windows.getCurrent(info) at index 0.
  const Value* info = arg_at(args, named ? 1 : 0);
  const bool populate = flag(info, "populate").value_or(false);
  const Tab* active = active_tab();
  if (!active) return reply(error_reply(no_window(kExtensionWindowId)));
  auto window = live(*active);
  if (method == "windows.remove") {
    // Every app window closes as the user would close it: the app's own close rule may keep
    // a window and hide it instead.
    for (const Tab* tab : live_tabs())
      live(*tab)->close();
    return reply(value_reply(Value()));
  }
  if (method == "windows.update") {
    // A missing info is accepted and changes nothing; only a value of another kind is refused.
    if (info && info->kind() != Value::Kind::Object) return reply(error_reply(kInvalid));
    // The state comes first, so an unknown one is refused before size, position or focus has been
    // touched.
    if (auto state = text(info, "state")) {
      if (*state == "minimized") {
        window->minimize();
      } else if (*state == "maximized") {
        // The window is brought back from the minimized state before it is maximized.
        window->unminimize();
        window->maximize();
      } else if (*state == "fullscreen") {
        window->set_fullscreen(true);
      } else if (*state == "normal") {
        // Normal has to undo each of the three other states, since the window may be in any of
        // them.
        window->unminimize();
        window->set_fullscreen(false);
        window->unmaximize();
      } else {
        return reply(error_reply("Invalid value for state: " + *state));
      }
    }
    auto width = integer_of(member(info, "width"));
    auto height = integer_of(member(info, "height"));
    // A dimension that is absent, zero or negative keeps its present value: width 800 alone on a
    // 1200 by 700 window gives 800 by 700.
    if (width || height) {
      const shell::Size size = window->inner_size();
      window->set_inner_size(
          shell::Size{width && *width > 0 ? static_cast<unsigned>(*width) : size.width,
                      height && *height > 0 ? static_cast<unsigned>(*height) : size.height});
    }
    auto left = integer_of(member(info, "left"));
    auto top = integer_of(member(info, "top"));
    // Unlike sizes, negative coordinates are taken as given: left -50 alone on a window at 10, 20
    // moves it to -50, 20.
    if (left || top) {
      const shell::Position position = window->position();
      window->set_position(shell::Position{left ? static_cast<int>(*left) : position.x,
                                           top ? static_cast<int>(*top) : position.y});
    }
    // Only true acts; false does not take the focus away. The window is shown first because
    // closing may have hidden it rather than ended it.
    if (auto focused = flag(info, "focused"); focused && *focused) {
      window->show();
      window->set_focus();
    }
  }
  reply(value_reply(*window_value(extension, populate)));
}

}  // namespace vimo::extensions
