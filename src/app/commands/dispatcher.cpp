#include "app/commands/dispatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/download/download_command.h"
#include "app/download/download_file_params.h"
#include "app/notify/notify_commands.h"
#include "base/log.h"
#include "shell/bridge/arguments.h"

namespace vimo::commands {
namespace {

using bridge::Arguments;

constexpr std::string_view kMainWindowLabel = "vimo";

// The calling window, or an answer saying it is gone (it closed while its call was on the way).
std::shared_ptr<shell::Window> calling_window(const CommandContext& context, bridge::Call& call) {
  auto window = context.app->window(call.label);
  if (!window) call.responder.reject("window `" + call.label + "` not found");
  return window;
}

void download_file(const CommandContext& context, bridge::Call& call) {
  auto window = calling_window(context, call);
  if (!window) return;
  Arguments args(call.command, call.args);
  auto raw = args.raw("params");
  if (!raw) return call.responder.reject(raw.error());
  auto params = download::read_download_file_params(*raw);
  if (!params) {
    return call.responder.reject(bridge::invalid_args_text("params", call.command, params.error()));
  }
  // The folders are read here, on the main thread; the download itself runs on its own thread.
  download::DownloadServices services{&context.app->executor(), &context.app->http_transfer(),
                                      download::folder_paths(*context.app), context.download_dir,
                                      context.last_download};
  auto responder = std::make_shared<bridge::Responder>(std::move(call.responder));
  download::download_file(std::move(services), window, std::move(*params),
                          [responder](Status outcome) {
                            if (outcome) {
                              responder->resolve("null");
                            } else {
                              responder->reject(outcome.error());
                            }
                          });
}

void update_theme_mode(const CommandContext& context, bridge::Call& call) {
  Arguments args(call.command, call.args);
  auto mode = args.string("mode");
  if (!mode) return call.responder.reject(mode.error());
  // Exactly "dark"; any other text, "Dark" included, is light.
  const shell::Theme theme = *mode == "dark" ? shell::Theme::Dark : shell::Theme::Light;
  for (const auto& window : context.app->windows())
    window->set_theme(theme);
  call.responder.resolve("null");
}

void set_zoom(const CommandContext& context, bridge::Call& call) {
  Arguments args(call.command, call.args);
  auto percent = args.f64("percent");
  if (!percent) return call.responder.reject(percent.error());
  auto window = calling_window(context, call);
  if (!window) return;
  window->webview().set_zoom(zoom_factor(*percent));
  call.responder.resolve("null");
}

void webview_navigate(const CommandContext& context, bridge::Call& call) {
  Arguments args(call.command, call.args);
  auto action = args.string("action");
  if (!action) return call.responder.reject(action.error());
  auto window = calling_window(context, call);
  if (!window) return;
  // The helpers report their own failures; a known action always answers null.
  if (*action == "reload") {
    context.reload_webview(*window);
  } else if (*action == "back") {
    context.history_step(*window, shell::HistoryDirection::Back);
  } else if (*action == "forward") {
    context.history_step(*window, shell::HistoryDirection::Forward);
  } else if (*action == "home") {
    context.navigate_home(*window);
  } else {
    return call.responder.reject("Unknown webview_navigate action '" + *action +
                                 "' (expected reload|back|forward|home)");
  }
  call.responder.resolve("null");
}

void set_title_bar_color(const CommandContext& context, bridge::Call& call) {
  Arguments args(call.command, call.args);
  auto red = args.u8("red");
  if (!red) return call.responder.reject(red.error());
  auto green = args.u8("green");
  if (!green) return call.responder.reject(green.error());
  auto blue = args.u8("blue");
  if (!blue) return call.responder.reject(blue.error());
  auto window = calling_window(context, call);
  if (!window) return;
  const shell::Rgba color{*red, *green, *blue, 255};
  window->set_background_color(color);
  // Only the main window's colour is remembered for the next start.
  if (window->label() == kMainWindowLabel) {
    if (Status saved = remember_title_bar_color(*context.app, color); !saved) {
      log_line("Could not remember the title bar color: " + saved.error());
    }
  }
  call.responder.resolve("null");
}

void quit_app(const CommandContext& context, bridge::Call& call) {
  const bool fullscreen = context.first_window_fullscreen && context.first_window_fullscreen();
  context.app->save_window_state(fullscreen ? kQuitStateFlagsFullscreen : kQuitStateFlags);
  context.app->exit(0);
  // The process may end before this reaches the page.
  call.responder.resolve("null");
}

void reveal_download(const CommandContext& context, bridge::Call& call) {
  // The path is copied out of the memory, which stays as it is: revealing again works until
  // another download finishes.
  const std::optional<std::string> path =
      context.last_download ? context.last_download->get() : std::nullopt;
  if (!path) return call.responder.reject("No finished download to show");
  // The answer comes later, from the file manager; std::function needs a copyable holder.
  auto responder = std::make_shared<bridge::Responder>(std::move(call.responder));
  context.app->reveal_file(*path, [responder](Status shown) {
    if (!shown) return responder->reject(shown.error());
    responder->resolve("null");
  });
}

// The notification and badge commands, on the objects setup made.
template <void (*Body)(notify::Notifications&, bridge::Call&)>
void notification_command(const CommandContext& context, bridge::Call& call) {
  if (!context.notifications) return call.responder.reject("notifications are not set up");
  Body(*context.notifications, call);
}

template <void (*Body)(notify::DockBadge&, bridge::Call&)>
void badge_command(const CommandContext& context, bridge::Call& call) {
  if (!context.dock_badge) return call.responder.reject("the launcher badge is not set up");
  Body(*context.dock_badge, call);
}

enum class Runs { Now, AsTask };

struct Command {
  std::string_view name;
  Runs runs;
  void (*body)(const CommandContext&, bridge::Call&);
};

// In the order the names are tested.
constexpr Command kCommands[] = {
    {"download_file", Runs::AsTask, &download_file},
    {"send_notification", Runs::Now, &notification_command<&notify::send_notification>},
    {"close_notification", Runs::Now, &notification_command<&notify::close_notification>},
    {"increment_dock_badge", Runs::Now, &badge_command<&notify::increment_dock_badge>},
    {"set_dock_badge", Runs::Now, &badge_command<&notify::set_dock_badge>},
    {"set_dock_badge_label", Runs::Now, &badge_command<&notify::set_dock_badge_label>},
    {"clear_dock_badge", Runs::Now, &badge_command<&notify::clear_dock_badge>},
    {"update_theme_mode", Runs::AsTask, &update_theme_mode},
    {"set_zoom", Runs::Now, &set_zoom},
    {"webview_navigate", Runs::Now, &webview_navigate},
    {"set_title_bar_color", Runs::Now, &set_title_bar_color},
    {"quit_app", Runs::Now, &quit_app},
    {"reveal_download", Runs::Now, &reveal_download},
};

}  // namespace

double zoom_factor(double percent) {
  return std::min(std::max(0.3, percent / 100), 2.0);
}

bool dispatch_command(const CommandContext& context, bridge::Call& call) {
  const auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const Command& command) { return command.name == call.command; });
  if (found == std::end(kCommands)) return false;
  if (found->runs == Runs::Now) {
    found->body(context, call);
    return true;
  }
  // Tasks read their arguments when they first run, like the body they carry.
  auto task_call = std::make_shared<bridge::Call>(std::move(call));
  context.app->executor().post(
      [&context, body = found->body, task_call] { body(context, *task_call); });
  return true;
}

bridge::Handler command_handler(const CommandContext& context) {
  return [&context](bridge::Call& call) { return dispatch_command(context, call); };
}

}  // namespace vimo::commands
