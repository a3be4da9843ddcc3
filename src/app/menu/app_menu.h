#pragma once

// The application menu: its table, its installation and the handler of its own items.
#include <string>
#include <string_view>
#include <vector>

#include "app/menu/controls.h"
#include "app/window/multi_window_state.h"
#include "base/result.h"
#include "shell/menu.h"

namespace vimo {

// An installed web extension; only those with a settings page get a menu item.
struct InstalledExtension {
  std::string id;
  std::string name;
  bool has_page = false;
};

inline constexpr std::string_view kToolVersion = "3.21.0";
inline constexpr std::string_view kExtensionSettingsPrefix = "extension_settings:";

struct MenuOptions {
  bool multi_window = false;
  bool find_enabled = false;
  std::vector<InstalledExtension> extensions;
  // False: the items of the browser's keys (reload, zoom, history, home, copy address, close,
  // quit, full screen) stay in the menu without their keys, which then reach the page alone.
  bool web_keys = true;
};

// The menu bar as data, top to bottom. Fails only on an accelerator that does not read.
Result<shell::MenuBar> app_menu_table(const MenuOptions& options);

// What the program's own items need besides the controls.
struct MenuActions {
  AppControls controls;
  const MultiWindowState* window_state = nullptr;
  // The maker's page, opened by the Help item.
  std::string project_url;
  // Opens the settings page of an installed extension; unset while no extension host runs.
  std::function<void(const std::string& extension_id)> open_extension_settings;
};

// Carries out the item `id`; ids it does not know are ignored, and every failure of an action
// leaves things as they were.
void handle_menu_event(MenuActions& actions, const std::string& id);

// Builds the table and installs it with handle_menu_event as its handler; `actions` must live as
// long as the menu.
Status build_app_menu(shell::AppMenu& menu, const MenuOptions& options, MenuActions& actions);

}  // namespace vimo
