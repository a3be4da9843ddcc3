#pragma once

// The menu, the tray and the activation shortcut as the application builds them, with what their
// handlers hold for the rest of the process.
#include <optional>
#include <string>

#include "app/lifecycle/lifecycle.h"
#include "app/menu/activation_shortcut.h"
#include "app/menu/app_menu.h"
#include "app/menu/system_tray.h"

namespace vimo {

// The controls' view of the windows: the lifecycle's show and hide operations, the window
// builder's additional windows and the focused window.
AppControls app_controls(shell::App& app, const shell::Facilities& facilities, Lifecycle& lifecycle,
                         Windows& windows);

// Lives as long as the application: the handlers given to the shell point into it.
struct NativeControls {
  std::optional<MenuActions> menu;
  std::optional<TrayActions> tray;
  std::optional<ActivationShortcut> shortcut;
  SteadyClock clock;
};

// The maker's page that the Help item opens, chosen when the program is built.
std::string project_page_url();

}  // namespace vimo
