#pragma once

// The tray icon: its menu in the user's language, its handlers and its set-up.
#include <functional>
#include <string>
#include <vector>

#include "app/menu/controls.h"
#include "app/ui_language/ui_language.h"
#include "base/result.h"
#include "shell/tray.h"

namespace vimo {

// The menu in order: New Window (only with multi-window), Hide, Show, Quit.
std::vector<shell::TrayMenuItem> tray_menu_items(UiLanguage language, bool multi_window);

struct TrayActions {
  AppControls controls;
  // Quit then also saves whether the windows are full screen.
  bool first_window_fullscreen = false;
};

void handle_tray_menu_event(TrayActions& actions, const std::string& id);
// Only the release of a left click acts: it shows or hides all windows.
void handle_tray_icon_event(TrayActions& actions, const shell::TrayIconEvent& event);

struct TrayOptions {
  bool enabled = false;
  bool multi_window = false;
  // An image file for the icon; empty, or one that does not load, gives the window icon.
  std::string icon_path;
  UiLanguage language = UiLanguage::English;
  std::function<void(bool shown)> on_host_changed;
};

// Takes down any tray and, when enabled, puts up the app's own; `actions` must live as long as
// the tray. An error ends setup.
Status set_system_tray(TrayActions& actions, const TrayOptions& options);

}  // namespace vimo
