/*
 * Puts up the tray icon and answers its menu and its clicks. set_system_tray fills a TraySpec with
 * the items from tray_menu_items and two callbacks, which lead to handle_tray_menu_event and
 * handle_tray_icon_event. The ids in kTrayItems are what the menu handler compares, so both must
 * change together.
 */
#include "app/menu/system_tray.h"

#include <array>
#include <string_view>

#include "base/log.h"
#include "shell/window_state.h"

namespace vimo {

namespace {

struct TrayText {
  std::string_view id;
  std::array<std::string_view, 3> texts;  // indexed by UiLanguage
};

constexpr std::array<TrayText, 4> kTrayItems{{
    {"tray_new_window", {"New Window", "新建窗口", "新增視窗"}},
    {"hide_app", {"Hide", "隐藏", "隱藏"}},
    {"show_app", {"Show", "显示", "顯示"}},
    {"quit", {"Quit", "退出", "結束"}},
}};

}  // namespace

std::vector<shell::TrayMenuItem> tray_menu_items(UiLanguage language, bool multi_window) {
  std::vector<shell::TrayMenuItem> items;
  for (const auto& item : kTrayItems) {
    if (item.id == "tray_new_window" && !multi_window) continue;
    // The enum value is used directly as the index, so every UiLanguage value needs its text at
    // that position in each row.
    items.push_back({std::string(item.id), std::string(item.texts[static_cast<size_t>(language)])});
  }
  return items;
}

void handle_tray_menu_event(TrayActions& actions, const std::string& id) {
  AppControls& controls = actions.controls;
  if (id == "tray_new_window") {
    if (controls.open_additional_window) controls.open_additional_window();
  } else if (id == "hide_app") {
    // The flag is raised before the windows change, so there is no moment when they are hidden and
    // the flag still says the user has not chosen.
    controls.revealed.store(true);
    if (controls.hide_all_windows) controls.hide_all_windows();
  } else if (id == "show_app") {
    controls.revealed.store(true);
    if (controls.show_all_windows) controls.show_all_windows();
  } else if (id == "quit") {
    unsigned flags = shell::kStateSize | shell::kStatePosition | shell::kStateMaximized |
                     shell::kStateVisible | shell::kStateDecorations;
    // Full screen is added to the saved parts only when the option asks for it. The save comes
    // before exit(), so it is done before the app is told to end.
    if (actions.first_window_fullscreen) flags |= shell::kStateFullscreen;
    controls.window_states.save(flags);
    controls.app.exit(0);
  }
}

void handle_tray_icon_event(TrayActions& actions, const shell::TrayIconEvent& event) {
  // Acting on the press as well would toggle twice in one click and leave the windows as they
  // were.
  if (event.kind != shell::TrayEventKind::Click || event.button != shell::MouseButton::Left ||
      event.state != shell::ButtonState::Up) {
    return;
  }
  actions.controls.revealed.store(true);
  if (actions.controls.toggle_all_windows) actions.controls.toggle_all_windows();
}

Status set_system_tray(TrayActions& actions, const TrayOptions& options) {
  shell::App& app = actions.controls.app;
  shell::Tray& tray = actions.controls.tray;
  // Comes before the test of `enabled`, so calling with the tray disabled also takes down one that
  // is showing.
  tray.remove();
  if (!options.enabled) return {};

  shell::TraySpec spec;
  spec.menu = tray_menu_items(options.language, options.multi_window);
  if (!options.icon_path.empty()) {
    if (auto loaded = tray.load_image(options.icon_path)) spec.icon = std::move(*loaded);
  }
  // Reached without an icon when no path is set or the image did not load. A window icon with no
  // width or height counts as none, and the tray is then shown without one.
  if (!spec.icon) {
    const shell::RgbaImage& fallback = app.default_window_icon();
    if (fallback.width > 0 && fallback.height > 0) {
      spec.icon = fallback;
    } else {
      log_line("No tray icon available; tray will build without an icon.");
    }
  }
  spec.on_menu_event = [&actions](const std::string& id) { handle_tray_menu_event(actions, id); };
  spec.on_icon_event = [&actions](const shell::TrayIconEvent& event) {
    handle_tray_icon_event(actions, event);
  };
  spec.on_host_changed = options.on_host_changed;
  return tray.show(std::move(spec));
}

}  // namespace vimo
