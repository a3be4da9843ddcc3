#pragma once

// The program's own commands, called by page scripts through the command bridge once the access
// control has admitted the call.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/download/toast.h"
#include "app/notify/dock_badge.h"
#include "app/notify/notifications.h"
#include "app/window/title_bar_color.h"
#include "shell/app.h"
#include "shell/bridge/bridge.h"
#include "shell/facilities.h"
#include "shell/types.h"
#include "shell/window_state.h"

namespace vimo::commands {

// What the commands use besides the shell; set up once when the application is assembled and
// kept for its whole life.
struct CommandContext {
  shell::App* app = nullptr;
  // The facilities the commands use.
  const shell::Paths* paths = nullptr;
  shell::Desktop* desktop = nullptr;
  shell::WindowStates* window_states = nullptr;
  std::function<shell::HttpTransfer&()> http_transfer;
  // The navigation helpers of the window subsystem.
  std::function<void(shell::Window&)> reload_webview;
  std::function<void(shell::Window&, shell::HistoryDirection)> history_step;
  std::function<void(shell::Window&)> navigate_home;
  // True when the application's window state is registered and its first configured window is
  // full screen: quitting then also saves the full-screen state.
  std::function<bool()> first_window_fullscreen;
  // Downloads: the `download_dir` setting (none without a configuration) and where finished
  // downloads are remembered.
  std::optional<std::string> download_dir;
  download::LastDownload* last_download = nullptr;
  // Notifications and the launcher badge, made by setup.
  notify::Notifications* notifications = nullptr;
  notify::DockBadge* dock_badge = nullptr;
};

// The program's own commands, for the command table; `context` must outlive them. The
// notification and badge commands come from app/notify; while the context's pointer to their
// object is null they answer with an error.
std::vector<bridge::Command> app_commands(const CommandContext& context);

// ---- The rules of the small commands, for their callers and tests ----

// percent / 100, kept within 0.3 and 2.0.
double zoom_factor(double percent);

// Window-state flags saved on quit: size, position, maximized, visible and decorations, plus full
// screen when the first window is configured full screen.
inline constexpr unsigned kQuitStateFlags = shell::kStateSize | shell::kStatePosition |
                                            shell::kStateMaximized | shell::kStateVisible |
                                            shell::kStateDecorations;
inline constexpr unsigned kQuitStateFlagsFullscreen = kQuitStateFlags | shell::kStateFullscreen;

}  // namespace vimo::commands
