/*
 * Gathers the shell's facilities and callbacks for window operations into one value for the menu,
 * tray and shortcut handlers.
 */
#include "app/application/native_controls.h"

namespace vimo {

AppControls app_controls(shell::App& app, const shell::Facilities& facilities, Lifecycle& lifecycle,
                         Windows& windows) {
  // Values are matched by position, so their order must follow the fields of AppControls. The
  // lambdas capture by reference: app, lifecycle and windows must outlive every copy.
  return AppControls{
      app,
      facilities.clipboard,
      facilities.desktop,
      facilities.window_states,
      facilities.tray,
      facilities.global_shortcuts,
      lifecycle.revealed(),
      [&lifecycle] { lifecycle.hide_all_windows(); },
      [&lifecycle] { lifecycle.show_all_windows(); },
      [&lifecycle] { lifecycle.toggle_all_windows(); },
      [&windows] { windows.open_additional_window_safe(); },
      [&app] { return focused_window(app); },
  };
}

std::string project_page_url() {
  return VIMO_PROJECT_URL;
}

}  // namespace vimo
