/*
 * Checks the tray's menu, its icon clicks and its setup against fake windows and a fake tray.
 * Events are first passed straight to the handlers, with the effect read from the main window, and
 * later sent through the callbacks that set_system_tray stored in the tray's spec. The setup tests
 * cover a tray that is switched off, the choice of its icon and a tray that refuses to appear.
 */
#include "app/menu/system_tray.h"

#include <gtest/gtest.h>

#include "app/application/native_controls.h"
#include "app_fixture.h"

namespace vimo {
namespace {

using testing::AppHarness;

// Joins id and text with a space, so one comparison covers the order, the ids and the translation.
std::vector<std::string> texts(const std::vector<shell::TrayMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.id + " " + item.text);
  return out;
}

// Only the texts depend on the language; the ids stay the same, because events are matched by
// them. Multi-window adds a row at the top.
TEST(TrayMenu, ItemsPerLanguageAndMultiWindow) {
  using Lines = std::vector<std::string>;
  struct Case {
    UiLanguage language;
    bool multi_window;
    Lines expected;
  } cases[] = {
      {UiLanguage::English, false, {"hide_app Hide", "show_app Show", "quit Quit"}},
      {UiLanguage::English,
       true,
       {"tray_new_window New Window", "hide_app Hide", "show_app Show", "quit Quit"}},
      {UiLanguage::SimplifiedChinese,
       true,
       {"tray_new_window 新建窗口", "hide_app 隐藏", "show_app 显示", "quit 退出"}},
      {UiLanguage::TraditionalChinese, false, {"hide_app 隱藏", "show_app 顯示", "quit 結束"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(tray_menu_items(c.language, c.multi_window)), c.expected);
  }
}

struct TrayHarness : AppHarness {
  // The base is built first, so the controls can be taken from its parts. The false says that the
  // first window is not fullscreen; a test may change it before it sends events.
  TrayHarness()
      : AppHarness(), actions{app_controls(app, app.facilities, lifecycle, windows), false} {}
  TrayActions actions;
};

TEST(TrayIcon, OnlyTheReleaseOfALeftClickTogglesTheWindows) {
  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayEventKind;
  TrayHarness h;
  auto main = h.open_main();
  // Each of these differs from the accepted event, a left click with the button up, in exactly one
  // field. Reacting to the press as well would toggle twice for one click.
  const shell::TrayIconEvent ignored[] = {
      {TrayEventKind::Click, MouseButton::Left, ButtonState::Down},
      {TrayEventKind::Click, MouseButton::Right, ButtonState::Up},
      {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up},
      {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up},
      {TrayEventKind::Enter, MouseButton::Left, ButtonState::Up},
      {TrayEventKind::Move, MouseButton::Left, ButtonState::Up},
      {TrayEventKind::Leave, MouseButton::Left, ButtonState::Up},
  };
  for (const auto& event : ignored)
    handle_tray_icon_event(h.actions, event);
  EXPECT_EQ(main->shows + main->hides, 0);
  EXPECT_FALSE(h.lifecycle.revealed());

  const shell::TrayIconEvent click{TrayEventKind::Click, MouseButton::Left, ButtonState::Up};
  // Visible and minimized at once: judged by visibility alone, the click would hide a window that
  // the user cannot see.
  main->minimized = true;
  main->visible = true;
  handle_tray_icon_event(h.actions, click);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized) << "a minimized window counts as hidden: the click shows it";
  EXPECT_TRUE(h.lifecycle.revealed());
  // The window is now really on screen, so the same click hides it.
  handle_tray_icon_event(h.actions, click);
  EXPECT_FALSE(main->visible);
}

TEST(TrayMenu, ItemsShowHideOpenAndQuit) {
  // Fullscreen changes nothing but the flags saved on quitting, so the whole sequence runs with
  // both values.
  for (bool fullscreen : {false, true}) {
    TrayHarness h;
    h.actions.first_window_fullscreen = fullscreen;
    auto main = h.open_main();
    handle_tray_menu_event(h.actions, "show_app");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(h.lifecycle.revealed());
    handle_tray_menu_event(h.actions, "hide_app");
    EXPECT_FALSE(main->visible);
    handle_tray_menu_event(h.actions, "tray_new_window");
    EXPECT_TRUE(h.app.fake_window("vimo-1"));
    // Ids of the application menu are not the tray's.
    handle_tray_menu_event(h.actions, "reload");
    EXPECT_EQ(main->view.reloads, 0);
    EXPECT_FALSE(h.app.exit_status);

    handle_tray_menu_event(h.actions, "quit");
    // The list holds one entry, so the window state is saved once. Fullscreen adds the bit 32 to
    // the flags: 31 + 32 = 63.
    EXPECT_EQ(h.app.saved_state_flags, (std::vector<unsigned>{fullscreen ? 63u : 31u}));
    EXPECT_EQ(h.app.exit_status, 0);
  }
}

// Default options leave the tray disabled: an existing one is removed and no new spec is handed
// over.
TEST(SetSystemTray, DisabledTrayIsOnlyTakenDown) {
  TrayHarness h;
  ASSERT_TRUE(set_system_tray(h.actions, {}));
  EXPECT_EQ(h.app.fake_tray.removals, 1);
  EXPECT_FALSE(h.app.fake_tray.spec);
}

TEST(SetSystemTray, IconFromTheFileElseTheWindowIconElseNone) {
  // Pixels take four bytes each, so 2 by 1 needs 8 bytes and 1 by 1 needs 4. The different letters
  // show which image was used.
  shell::RgbaImage file_icon{2, 1, std::string(8, 'f')};
  shell::RgbaImage window_icon{1, 1, std::string(4, 'w')};
  struct Case {
    const char* name;
    std::string path;
    bool window_icon;
    std::optional<std::string> expected_pixels;
  } cases[] = {
      {"file", "tray.png", true, file_icon.pixels},
      {"missing file", "missing.png", true, window_icon.pixels},
      {"no path", "", true, window_icon.pixels},
      {"nothing", "missing.png", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayHarness h;
    // Only this name can be loaded; "missing.png" stands for a file that cannot be read.
    h.app.fake_tray.images["tray.png"] = file_icon;
    if (c.window_icon) h.app.icon = window_icon;
    TrayOptions options;
    options.enabled = true;
    options.icon_path = c.path;
    ASSERT_TRUE(set_system_tray(h.actions, options));
    // Even without an icon the tray is still shown, so the spec must be there.
    ASSERT_TRUE(h.app.fake_tray.spec);
    const auto& icon = h.app.fake_tray.spec->icon;
    EXPECT_EQ(icon ? std::optional<std::string>(icon->pixels) : std::nullopt, c.expected_pixels);
    EXPECT_EQ(texts(h.app.fake_tray.spec->menu).size(), 3u);
  }
}

TEST(SetSystemTray, TheShownTrayRoutesItsEventsAndAFailureEndsSetup) {
  TrayHarness h;
  auto main = h.open_main();
  TrayOptions options;
  options.enabled = true;
  options.multi_window = true;
  ASSERT_TRUE(set_system_tray(h.actions, options));
  // Refers to the spec inside the fake tray, so it is used only before the second set_system_tray
  // call.
  auto& spec = *h.app.fake_tray.spec;
  EXPECT_EQ(spec.menu.size(), 4u);
  // Leaves the window shown, which gives the "hide_app" below something to change.
  spec.on_icon_event({});
  EXPECT_TRUE(main->visible);
  spec.on_menu_event("hide_app");
  EXPECT_FALSE(main->visible);

  // A refusal by the tray must come back as a failed result, not be swallowed.
  h.app.fake_tray.refuse = true;
  EXPECT_FALSE(set_system_tray(h.actions, options));
}

}  // namespace
}  // namespace vimo
