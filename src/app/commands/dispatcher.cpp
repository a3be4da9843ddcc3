/*
 * Implements the page-callable commands and puts them in a table for the bridge. Each command
 * pairs a record type, which reads the JSON arguments into a small struct, with a function that
 * takes the shared context, the call and that struct. A function answers through the call's
 * responder, either before it returns or, for downloads and revealing a file, from a callback that
 * has taken the responder over. Commands that act on the calling window look it up first and stop
 * if it is gone.
 */
#include "app/commands/dispatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/download/download_command.h"
#include "app/download/download_file_params.h"
#include "app/notify/notify_commands.h"
#include "app/window/labels.h"
#include "base/json/record.h"
#include "base/log.h"
#include "shell/bridge/arguments.h"

namespace vimo::commands {
namespace {

// The calling window, or an answer saying it is gone (it closed while its call was on the way).
std::shared_ptr<shell::Window> calling_window(bridge::Call& call) {
  auto window = call.window.lock();
  if (window && !window->is_closed()) return window;
  // The call is answered here, so a caller that gets null must return without touching the
  // responder again.
  call.responder.reject("window `" + call.label + "` not found");
  return nullptr;
}

struct DownloadArgs {
  std::string params;  // read by the download's own reader, for its own texts
};
// The static is built on the first call and lives until the program ends, so the returned
// reference can be kept. The other argument types below work the same way.
const json::RecordType<DownloadArgs>& download_args() {
  static const auto type = json::RecordType<DownloadArgs>("DownloadArgs")
                               .field("params", &DownloadArgs::params, bridge::raw_json());
  return type;
}

// Arguments that do not read are rejected while the responder still belongs to the call. Once the
// download is started, only its callback answers: null on success, the error's text otherwise.
void download_file(const CommandContext& context, bridge::Call& call, DownloadArgs& args) {
  auto window = calling_window(call);
  if (!window) return;
  auto params = download::read_download_file_params(args.params);
  if (!params) {
    return call.responder.reject(bridge::invalid_args_text("params", call.command, params.error()));
  }
  // The folders are read here, on the main thread; the download itself runs on its own thread.
  download::DownloadServices services{&context.app->executor(), &context.http_transfer(),
                                      download::folder_paths(*context.paths), context.download_dir,
                                      context.last_download};
  // After this move call.responder must not be used. The callback shares ownership, so the
  // responder stays alive until the outcome arrives, even though this function has returned by
  // then.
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

struct ThemeArgs {
  std::string mode;
};
const json::RecordType<ThemeArgs>& theme_args() {
  static const auto type = json::RecordType<ThemeArgs>("ThemeArgs").field("mode", &ThemeArgs::mode);
  return type;
}

void update_theme_mode(const CommandContext& context, bridge::Call& call, ThemeArgs& args) {
  // Exactly "dark"; any other text, "Dark" included, is light.
  const shell::Theme theme = args.mode == "dark" ? shell::Theme::Dark : shell::Theme::Light;
  // The theme goes to every window of the application, not just the caller's. The calling window
  // is not looked up, so the command answers null even if that window has closed.
  for (const auto& window : context.app->windows())
    window->set_theme(theme);
  call.responder.resolve("null");
}

struct ZoomArgs {
  double percent = 0;
};
const json::RecordType<ZoomArgs>& zoom_args() {
  static const auto type =
      json::RecordType<ZoomArgs>("ZoomArgs").field("percent", &ZoomArgs::percent);
  return type;
}

void set_zoom(const CommandContext&, bridge::Call& call, ZoomArgs& args) {
  auto window = calling_window(call);
  if (!window) return;
  // The page sends a percentage and the web view takes a factor: 150 becomes 1.5. Values out of
  // range are clamped by zoom_factor and not rejected, so the page gets null for them too.
  window->webview().set_zoom(zoom_factor(args.percent));
  call.responder.resolve("null");
}

struct NavigateArgs {
  std::string action;
};
const json::RecordType<NavigateArgs>& navigate_args() {
  static const auto type =
      json::RecordType<NavigateArgs>("NavigateArgs").field("action", &NavigateArgs::action);
  return type;
}

// The window is looked up before the action is compared, so a call from a closed window is
// answered with "not found" even when its action is unknown.
void webview_navigate(const CommandContext& context, bridge::Call& call, NavigateArgs& args) {
  const std::string& action = args.action;
  auto window = calling_window(call);
  if (!window) return;
  // The helpers report their own failures; a known action always answers null.
  if (action == "reload") {
    context.reload_webview(*window);
  } else if (action == "back") {
    context.history_step(*window, shell::HistoryDirection::Back);
  } else if (action == "forward") {
    context.history_step(*window, shell::HistoryDirection::Forward);
  } else if (action == "home") {
    context.navigate_home(*window);
  } else {
    // Returns here so that the null answer below is not sent as a second reply to the same call.
    return call.responder.reject("Unknown webview_navigate action '" +
                                 bridge::quoted_prefix(action) +
                                 "' (expected reload|back|forward|home)");
  }
  call.responder.resolve("null");
}

struct ColorArgs {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
const json::RecordType<ColorArgs>& color_args() {
  static const auto type = json::RecordType<ColorArgs>("ColorArgs")
                               .field("red", &ColorArgs::red)
                               .field("green", &ColorArgs::green)
                               .field("blue", &ColorArgs::blue);
  return type;
}

void set_title_bar_color(const CommandContext& context, bridge::Call& call, ColorArgs& args) {
  auto window = calling_window(call);
  if (!window) return;
  // The page sends no alpha; 255 makes the colour fully opaque.
  const shell::Rgba color{args.red, args.green, args.blue, 255};
  window->set_background_color(color);
  // Only the main window's colour is remembered for the next start.
  if (window->label() == vimo::kMainWindowLabel) {
    // A failed save is only logged. The window already shows the new colour, so the page still
    // gets null; what is lost is the colour at the next start.
    if (Status saved = remember_title_bar_color(*context.paths, color); !saved) {
      log_line("Could not remember the title bar color: " + saved.error());
    }
  }
  call.responder.resolve("null");
}

void quit_app(const CommandContext& context, bridge::Call& call, bridge::NoArgs&) {
  // The function may be unset, and calling an empty std::function throws, so it is tested first.
  // Unset counts as not full screen.
  const bool fullscreen = context.first_window_fullscreen && context.first_window_fullscreen();
  // The state is saved before exit is requested, while the application is still running and its
  // windows can be asked for their state.
  context.window_states->save(fullscreen ? kQuitStateFlagsFullscreen : kQuitStateFlags);
  context.app->exit(0);
  // The process may end before this reaches the page.
  call.responder.resolve("null");
}

void reveal_download(const CommandContext& context, bridge::Call& call, bridge::NoArgs&) {
  // The path is copied out of the memory, which stays as it is: revealing again works until
  // another download finishes.
  const std::optional<std::string> path =
      context.last_download ? context.last_download->get() : std::nullopt;
  // A context without a download memory and a memory that holds no path yet give the same answer.
  if (!path) return call.responder.reject("No finished download to show");
  // The answer comes later, from the file manager; std::function needs a copyable holder.
  auto responder = std::make_shared<bridge::Responder>(std::move(call.responder));
  // The callback captures the responder alone, not the call or the context, so it can run after
  // this function has returned. Each of its paths answers once.
  context.desktop->reveal_file(*path, [responder](Status shown) {
    if (!shown) return responder->reject(shown.error());
    responder->resolve("null");
  });
}

}  // namespace

double zoom_factor(double percent) {
  // The lower bound is applied first, then the upper: 25 gives 0.3, 80 gives 0.8 and 500 gives
  // 2.0. With 0.3 as the first argument of std::max, a NaN would also come out as 0.3, because the
  // comparison with it is false.
  return std::min(std::max(0.3, percent / 100), 2.0);
}

std::vector<bridge::Command> app_commands(const CommandContext& context) {
  using bridge::RunsOn;
  // Binds a command's body to the context.
  auto bound = [&context](auto body) {
    // The context is held by reference and the body by copy, so the commands see later changes to
    // the context, such as pointers filled in after the table was made. The generic args parameter
    // lets one wrapper serve every argument struct.
    return [&context, body](bridge::Call& call, auto& args) { body(context, call, args); };
  };
  // In the order the shell tests the names.
  std::vector<bridge::Command> commands;
  // RunsOn is chosen for each command: the download and the theme change are registered as Task,
  // the commands below that use the calling window, quit or reveal a file as Caller.
  commands.push_back(bridge::command<DownloadArgs>("download_file", RunsOn::Task, download_args(),
                                                   bound(&download_file)));
  // They read the context's pointers at each call.
  std::ranges::move(notify::notification_commands(context.notifications),
                    std::back_inserter(commands));
  std::ranges::move(notify::badge_commands(context.dock_badge), std::back_inserter(commands));
  commands.push_back(bridge::command<ThemeArgs>("update_theme_mode", RunsOn::Task, theme_args(),
                                                bound(&update_theme_mode)));
  commands.push_back(
      bridge::command<ZoomArgs>("set_zoom", RunsOn::Caller, zoom_args(), bound(&set_zoom)));
  commands.push_back(bridge::command<NavigateArgs>("webview_navigate", RunsOn::Caller,
                                                   navigate_args(), bound(&webview_navigate)));
  commands.push_back(bridge::command<ColorArgs>("set_title_bar_color", RunsOn::Caller, color_args(),
                                                bound(&set_title_bar_color)));
  commands.push_back(bridge::command<bridge::NoArgs>("quit_app", RunsOn::Caller, bridge::no_args(),
                                                     bound(&quit_app)));
  commands.push_back(bridge::command<bridge::NoArgs>("reveal_download", RunsOn::Caller,
                                                     bridge::no_args(), bound(&reveal_download)));
  return commands;
}

}  // namespace vimo::commands
