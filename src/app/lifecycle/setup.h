#pragma once

#include <memory>
#include <string_view>

#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/lifecycle/lifecycle.h"
#include "app/lifecycle/native_controls.h"
#include "app/notify/dock_badge.h"
#include "app/notify/notifications.h"
#include "app/window/multi_window_state.h"
#include "app/window/windows.h"
#include "base/result.h"
#include "shell/acl/access_control.h"
#include "shell/app.h"

namespace vimo {

// What setup leaves for the rest of the process.
struct AppState {
  std::unique_ptr<MultiWindowState> multi_window_state;
  std::unique_ptr<Windows> windows;
  SteadyClock clock;
  std::unique_ptr<notify::Notifications> notifications;
  std::unique_ptr<notify::DockBadge> dock_badge;
  std::unique_ptr<NativeControls> controls;
};

struct SetupInputs {
  const config::ShellConfig& shell_config;
  const config::VimoConfig& wrapper_config;
  acl::AccessControl& access_control;
  std::string_view capability_document;
};

// Runs once on the main thread when the event loop is ready, before any window exists: grants
// the configured origins their capability, makes the application-wide window state, connects to
// the desktop's notification service and launcher badge, installs the application menu, opens
// the main window (hidden), puts up the tray icon, binds the activation shortcut and arms the
// fallback that reveals the main window. An error ends the application.
Status setup_app(shell::App& app, const SetupInputs& inputs, Lifecycle& lifecycle, AppState& state);

}  // namespace vimo
