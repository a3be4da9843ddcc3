#include "app/application/native_controls.h"

namespace vimo {

AppControls app_controls(shell::App& app, Lifecycle& lifecycle, Windows& windows) {
  return AppControls{
      app,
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
