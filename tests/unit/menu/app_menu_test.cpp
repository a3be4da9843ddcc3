/*
 * Compares the application menu with its expected text and checks what choosing its items does.
 * The describe functions flatten the bar made by app_menu_table into lines per submenu, so that
 * order, texts and keys are compared in one go. The event tests pass item ids to handle_menu_event
 * with controls taken from a harness of fake windows, then read what the fake views, clipboard and
 * app recorded. One test joins the two halves by building the menu and firing the handler it
 * installed.
 */
#include "app/menu/app_menu.h"

#include <gtest/gtest.h>

#include "app/application/native_controls.h"
#include "app_fixture.h"

namespace vimo {
namespace {

using testing::AppHarness;
using testing::FakeWindow;

// One line per item: "-" for a separator, "[Name]" for a standard item (with its text), and
// "id 'text' accelerator" for the program's own, "(disabled)" when it cannot be chosen.
std::string describe(const shell::MenuItem& item) {
  // Indexed by the numeric value of item.standard, so the names must stay in the order of that
  // enumeration. A value added in the middle shifts the later names, and one past the end would
  // read outside the array.
  static const char* const kStandard[] = {
      "About", "HideAll", "ShowAll", "Quit",      "CloseWindow", "Undo",     "Redo",
      "Cut",   "Copy",    "Paste",   "SelectAll", "FullScreen",  "Minimize", "Maximize"};
  switch (item.kind) {
    case shell::MenuItem::Kind::Separator:
      return "-";
    case shell::MenuItem::Kind::Standard:
      // The text is quoted inside the brackets only when there is one, as in "[About 'Vimo']". A
      // switched-off key is noted after them, as in "[Quit] (no key)".
      return std::string("[") + kStandard[static_cast<int>(item.standard)] +
             (item.text.empty() ? "" : " '" + item.text + "'") + "]" +
             (item.key_enabled ? "" : " (no key)");
    case shell::MenuItem::Kind::Action:
      break;
  }
  std::string line = item.id + " '" + item.text + "'";
  // Modifiers are written in the fixed order Ctrl, Alt, Shift, Super, whatever order the table
  // used to combine them. Control, Shift and Alt with "V" therefore read "Ctrl+Alt+Shift+V". An
  // item without an accelerator gets no key text at all.
  if (item.accelerator) {
    const auto& combo = *item.accelerator;
    line += " ";
    if (combo.modifiers & shell::kModControl) line += "Ctrl+";
    if (combo.modifiers & shell::kModAlt) line += "Alt+";
    if (combo.modifiers & shell::kModShift) line += "Shift+";
    if (combo.modifiers & shell::kModSuper) line += "Super+";
    line += combo.key;
  }
  if (!item.enabled) line += " (disabled)";
  // The accelerator stays in the line even when it is switched off, as in "Ctrl+R (no key)", so a
  // test can tell a key that was disabled from one that was removed.
  if (!item.key_enabled) line += " (no key)";
  return line;
}

// The map sorts its submenus by title and so loses their order on the bar; titles receives them in
// bar order for that reason. It is appended to, not cleared, so pass an empty vector. The
// windows-menu mark goes into titles alone, which keeps "Window" the key of the map.
std::map<std::string, std::vector<std::string>> describe(const shell::MenuBar& bar,
                                                         std::vector<std::string>* titles) {
  std::map<std::string, std::vector<std::string>> menus;
  for (const auto& submenu : bar.submenus) {
    titles->push_back(submenu.title + (submenu.windows_menu ? " (windows menu)" : ""));
    for (const auto& item : submenu.items)
      menus[submenu.title].push_back(describe(item));
  }
  return menus;
}

// The result holds a pointer to the harness's state and controls made from its parts, so the
// harness has to outlive it. The callback for extension settings is left empty; a test that needs
// it sets it afterwards.
MenuActions menu_actions(AppHarness& h, std::string project_url) {
  return MenuActions{app_controls(h.app, h.app.facilities, h.lifecycle, h.windows),
                     &h.state,
                     std::move(project_url),
                     {}};
}

TEST(AppMenuTable, PlainMenuTopToBottom) {
  // Default options mean no New Window row, no Find rows and no Extensions submenu, but active
  // browser keys.
  auto bar = app_menu_table({});
  ASSERT_TRUE(bar) << bar.error();
  std::vector<std::string> titles;
  auto menus = describe(*bar, &titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"Vimo", "File", "Edit", "View", "Navigation",
                                              "Window (windows menu)", "Help"}));
  using Lines = std::vector<std::string>;
  // Indexing the map creates an empty list for a title that is not there, so a missing submenu
  // shows up as a failed comparison and not as a crash.
  EXPECT_EQ(menus["Vimo"], (Lines{"[About 'Vimo']", "-", "[HideAll]", "[ShowAll]", "-", "[Quit]"}));
  EXPECT_EQ(menus["File"],
            (Lines{"[CloseWindow]", "-",
                   "clear_cache_restart 'Clear Cache & Restart' Ctrl+Shift+Backspace"}));
  EXPECT_EQ(menus["Edit"], (Lines{"[Undo]", "[Redo]", "-", "[Cut]", "[Copy]", "[Paste]",
                                  "paste_and_match_style 'Paste and Match Style' Ctrl+Alt+Shift+V",
                                  "[SelectAll]", "-", "copy_url 'Copy URL' Ctrl+L"}));
  // The developer tools row is listed but cannot be chosen, and its key is still shown.
  EXPECT_EQ(menus["View"],
            (Lines{"reload 'Reload' Ctrl+R", "-",
                   "zoom_in 'Zoom In' Ctrl+=", "zoom_out 'Zoom Out' Ctrl+-",
                   "zoom_reset 'Actual Size' Ctrl+0", "-", "[FullScreen]", "-",
                   "toggle_devtools 'Toggle Developer Tools' Ctrl+Alt+I (disabled)"}));
  EXPECT_EQ(menus["Navigation"], (Lines{"go_back 'Back' Ctrl+[", "go_forward 'Forward' Ctrl+]",
                                        "go_home 'Go Home' Ctrl+Shift+H"}));
  // Close Window stands both here and under File; this is the submenu flagged as the windows menu.
  EXPECT_EQ(menus["Window"], (Lines{"[Minimize]", "[Maximize]", "-",
                                    "always_on_top 'Toggle Always on Top'", "-", "[CloseWindow]"}));
  EXPECT_EQ(menus["Help"], (Lines{"vimo_github_link 'Built with Vimo V3.21.0'"}));
}

// disabled_web_shortcuts: the browser's keys reach the page alone; the items stay, and the menu's
// other keys (new window, find, paste as plain text, clear cache) keep theirs.
TEST(AppMenuTable, WithoutWebKeysTheBrowserItemsLoseOnlyTheirKeys) {
  MenuOptions options;
  // Multi-window and find are switched on so that the rows whose keys must survive are on the menu
  // at all.
  options.multi_window = true;
  options.find_enabled = true;
  options.web_keys = false;
  auto bar = app_menu_table(options);
  ASSERT_TRUE(bar) << bar.error();
  std::vector<std::string> titles;
  auto menus = describe(*bar, &titles);
  using Lines = std::vector<std::string>;
  EXPECT_EQ(menus["Vimo"],
            (Lines{"[About 'Vimo']", "-", "[HideAll]", "[ShowAll]", "-", "[Quit] (no key)"}));
  EXPECT_EQ(menus["File"],
            (Lines{"new_window 'New Window' Ctrl+N", "-", "[CloseWindow] (no key)", "-",
                   "clear_cache_restart 'Clear Cache & Restart' Ctrl+Shift+Backspace"}));
  // Of these rows only Copy URL loses its key. The standard editing items, paste as plain text and
  // the three find items keep theirs.
  EXPECT_EQ(menus["Edit"],
            (Lines{"[Undo]", "[Redo]", "-", "[Cut]", "[Copy]", "[Paste]",
                   "paste_and_match_style 'Paste and Match Style' Ctrl+Alt+Shift+V", "[SelectAll]",
                   "-", "find 'Find' Ctrl+F", "find_next 'Find Next' Ctrl+G",
                   "find_previous 'Find Previous' Ctrl+Shift+G", "-",
                   "copy_url 'Copy URL' Ctrl+L (no key)"}));
  // Reload, the zoom items and full screen lose their keys. The developer tools row is disabled as
  // before but gets no "(no key)" mark.
  EXPECT_EQ(menus["View"],
            (Lines{"reload 'Reload' Ctrl+R (no key)", "-", "zoom_in 'Zoom In' Ctrl+= (no key)",
                   "zoom_out 'Zoom Out' Ctrl+- (no key)",
                   "zoom_reset 'Actual Size' Ctrl+0 (no key)", "-", "[FullScreen] (no key)", "-",
                   "toggle_devtools 'Toggle Developer Tools' Ctrl+Alt+I (disabled)"}));
  EXPECT_EQ(menus["Navigation"],
            (Lines{"go_back 'Back' Ctrl+[ (no key)", "go_forward 'Forward' Ctrl+] (no key)",
                   "go_home 'Go Home' Ctrl+Shift+H (no key)"}));
  EXPECT_EQ(menus["Window"],
            (Lines{"[Minimize]", "[Maximize]", "-", "always_on_top 'Toggle Always on Top'", "-",
                   "[CloseWindow] (no key)"}));
}

TEST(AppMenuTable, OptionalRowsFollowMultiWindowFindAndExtensions) {
  using Lines = std::vector<std::string>;
  // The flag tells whether an extension has a settings page. Alpha and Gamma get a row and Beta is
  // skipped, while a list with Beta alone yields no submenu at all, not an empty one.
  const std::vector<InstalledExtension> with_page = {
      {"a@x", "Alpha", true}, {"b@x", "Beta", false}, {"c@x", "Gamma", true}};
  const std::vector<InstalledExtension> without_page = {{"b@x", "Beta", false}};
  struct Case {
    const char* name;
    // Filled in the order multi-window, find, extensions; the web keys keep their default, so no
    // row here reads "(no key)".
    MenuOptions options;
    Lines file_start;                 // the first items of File
    Lines edit_tail;                  // Edit from Select All on
    std::optional<Lines> extensions;  // none: no Extensions submenu
  } cases[] = {
      {"multi-window",
       {true, false, {}},
       {"new_window 'New Window' Ctrl+N", "-", "[CloseWindow]"},
       {"[SelectAll]", "-", "copy_url 'Copy URL' Ctrl+L"},
       std::nullopt},
      {"find",
       {false, true, {}},
       {"[CloseWindow]"},
       {"[SelectAll]", "-", "find 'Find' Ctrl+F", "find_next 'Find Next' Ctrl+G",
        "find_previous 'Find Previous' Ctrl+Shift+G", "-", "copy_url 'Copy URL' Ctrl+L"},
       std::nullopt},
      {"extensions with pages",
       {false, false, with_page},
       {"[CloseWindow]"},
       {"[SelectAll]", "-", "copy_url 'Copy URL' Ctrl+L"},
       Lines{"extension_settings:a@x 'Alpha'", "extension_settings:c@x 'Gamma'"}},
      {"extensions without pages",
       {false, false, without_page},
       {"[CloseWindow]"},
       {"[SelectAll]", "-", "copy_url 'Copy URL' Ctrl+L"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bar = app_menu_table(c.options);
    ASSERT_TRUE(bar) << bar.error();
    std::vector<std::string> titles;
    auto menus = describe(*bar, &titles);
    // Takes just as many items as the case lists, so File needs at least that many. With
    // multi-window the first three are New Window, a separator and Close Window; without it Close
    // Window comes first.
    Lines file(menus["File"].begin(),
               menus["File"].begin() + static_cast<long>(c.file_start.size()));
    EXPECT_EQ(file, c.file_start);
    const auto& edit = menus["Edit"];
    // If Select All were missing, the search would return the end and leave an empty tail, which
    // fails the comparison below without reading past the list.
    Lines tail(std::find(edit.begin(), edit.end(), "[SelectAll]"), edit.end());
    EXPECT_EQ(tail, c.edit_tail);
    // Searched in titles because asking the map with square brackets would itself add an
    // "Extensions" entry.
    const bool has_extensions =
        std::find(titles.begin(), titles.end(), "Extensions") != titles.end();
    EXPECT_EQ(has_extensions, c.extensions.has_value());
    if (c.extensions) {
      EXPECT_EQ(menus["Extensions"], *c.extensions);
      // Extensions sit between Navigation and Window.
      EXPECT_EQ(titles[5], "Extensions");
    }
  }
}

// With default options the bar has seven submenus, the same ones as in the plain table. The event
// goes through the handler given to the fake menu, which shows that the installed menu and the
// event handling are connected.
TEST(AppMenuTable, BuildInstallsTheTableAndRoutesItsEvents) {
  AppHarness h;
  auto main = h.open_main();
  MenuActions actions = menu_actions(h, "https://maker.example/");
  ASSERT_TRUE(build_app_menu(h.app.fake_menu, {}, actions));
  ASSERT_TRUE(h.app.fake_menu.installed);
  EXPECT_EQ(h.app.fake_menu.installed->submenus.size(), 7u);
  h.app.fake_menu.handler("reload");
  EXPECT_EQ(main->view.reloads, 1);
}

// Pairs an item id with a check that receives the harness and the window that had the focus when
// the item was chosen.
struct MenuEventCase {
  const char* id;
  // What the item did to the focused window and the app.
  std::function<void(AppHarness&, FakeWindow&)> expect;
};

// Two windows are open and the second has the focus. Each item must act on that one and leave the
// main window alone, so a handler that simply took the main window would fail.
TEST(HandleMenuEvent, ProgramItemsActOnTheFocusedWindow) {
  const MenuEventCase cases[] = {
      {"reload", [](AppHarness&, FakeWindow& w) { EXPECT_EQ(w.view.reloads, 1); }},
      {"zoom_in", [](AppHarness&, FakeWindow& w) { EXPECT_EQ(w.view.scripts.back(), "zoomIn()"); }},
      {"zoom_out",
       [](AppHarness&, FakeWindow& w) { EXPECT_EQ(w.view.scripts.back(), "zoomOut()"); }},
      {"zoom_reset",
       [](AppHarness&, FakeWindow& w) { EXPECT_EQ(w.view.scripts.back(), "setZoom('100%')"); }},
      {"paste_and_match_style",
       [](AppHarness&, FakeWindow& w) {
         // Zoom, plain-text paste and find work by running a script in the page, so the last
         // recorded script is what shows that the item arrived.
         EXPECT_EQ(w.view.scripts.back(), "triggerPasteAsPlainText()");
       }},
      {"find", [](AppHarness&,
                  FakeWindow& w) { EXPECT_EQ(w.view.scripts.back(), "window.vimoFind?.open()"); }},
      {"find_next",
       [](AppHarness&, FakeWindow& w) {
         // The optional chaining in the find scripts makes them do nothing on a page that has no
         // vimoFind object.
         EXPECT_EQ(w.view.scripts.back(), "window.vimoFind?.next()");
       }},
      {"find_previous",
       [](AppHarness&, FakeWindow& w) {
         EXPECT_EQ(w.view.scripts.back(), "window.vimoFind?.previous()");
       }},
      {"go_back", [](AppHarness&, FakeWindow& w) { EXPECT_EQ(w.view.backs, 1); }},
      {"go_forward", [](AppHarness&, FakeWindow& w) { EXPECT_EQ(w.view.forwards, 1); }},
      {"go_home",
       [](AppHarness&, FakeWindow& w) {
         // Home is the app's start address, not the page the window is on, which the setup below
         // makes different.
         EXPECT_EQ(w.view.loads.back(), "https://app.example.com/app");
       }},
      {"copy_url",
       [](AppHarness& h, FakeWindow&) {
         // The whole current address is copied, with the path and the query.
         EXPECT_EQ(h.app.fake_clipboard.text, "https://app.example.com/app/page?q=1");
       }},
      {"always_on_top", [](AppHarness&, FakeWindow& w) { EXPECT_TRUE(w.always_on_top); }},
      {"clear_cache_restart",
       [](AppHarness& h, FakeWindow& w) {
         // The cache is cleared through the focused window's view, and the restart comes on top of
         // that.
         EXPECT_EQ(w.view.clears, 1);
         EXPECT_EQ(h.app.restarts, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Built anew for each case, so counters and scripts start empty and an exact count of 1 can be
    // expected.
    AppHarness h;
    auto main = h.open_main();
    // The extra window gets the label "vimo-1", by which it is fetched from the fake app on the
    // next line.
    h.windows.open_additional_window_safe();
    auto other = h.app.fake_window("vimo-1");
    ASSERT_TRUE(other);
    other->focused = true;
    // Unlike the start address, so that Copy URL and Go Home cannot pass by mixing up the two.
    other->view.current_url = "https://app.example.com/app/page?q=1";
    MenuActions actions = menu_actions(h, "");
    handle_menu_event(actions, c.id);
    h.app.clock.run_until_idle();  // the engine answers later (clearing)
    c.expect(h, *other);
    // Scripts cover the zoom, paste and find items; the sum below covers reload, back and forward.
    EXPECT_TRUE(main->view.scripts.empty());
    EXPECT_EQ(main->view.reloads + main->view.backs + main->view.forwards, 0);
  }
}

// The target is chosen in steps: the focused window, else the main window, else none. Items that
// need a window then do nothing, while the project link and New Window still work.
TEST(HandleMenuEvent, WithoutAFocusedWindowTheMainWindowActsAndWithoutThatNothing) {
  AppHarness h;
  auto main = h.open_main();
  MenuActions actions = menu_actions(h, "https://maker.example/");
  handle_menu_event(actions, "zoom_in");
  EXPECT_EQ(main->view.scripts, (std::vector<std::string>{"zoomIn()"}));

  // Marks the main window as gone, so that no fallback is left for the ids that follow.
  main->closed = true;
  for (const char* id : {"reload", "zoom_in", "copy_url", "always_on_top", "clear_cache_restart"})
    handle_menu_event(actions, id);
  // A closed window must not be acted on although the test still holds it. The clipboard stays
  // unset, not merely empty.
  EXPECT_EQ(main->view.reloads, 0);
  EXPECT_FALSE(h.app.fake_clipboard.text);
  EXPECT_EQ(h.app.restarts, 0);

  // These two need no window.
  handle_menu_event(actions, "vimo_github_link");
  // The address comes from the actions, and the exact comparison shows it was opened once and that
  // none of the earlier items opened anything.
  EXPECT_EQ(h.app.opened_urls, (std::vector<std::string>{"https://maker.example/"}));
  handle_menu_event(actions, "new_window");
  EXPECT_TRUE(h.app.fake_window("vimo-1"));
}

// Ids are compared exactly, so "Reload" with a capital is unknown. The extension id is well formed
// but has no effect while no callback is set.
TEST(HandleMenuEvent, ItemsThatDoNothing) {
  AppHarness h;
  auto main = h.open_main();
  main->view.fail_clear = true;
  std::vector<std::string> extension_pages;
  MenuActions actions = menu_actions(h, "");
  // A failed clear keeps the process; devtools, the tray's ids and unknown ids are ignored.
  for (const char* id : {"clear_cache_restart", "toggle_devtools", "hide_app", "quit", "Reload", "",
                         "extension_settings:a@x"})
    handle_menu_event(actions, id);
  EXPECT_EQ(h.app.restarts, 0);
  // Guards against the tray's "quit" being taken for a menu item; the next check does the same for
  // "hide_app".
  EXPECT_FALSE(h.app.exit_status);
  EXPECT_EQ(main->hides, 0);
  EXPECT_EQ(main->view.reloads, 0);
  EXPECT_TRUE(main->view.scripts.empty());

  // With the callback in place the prefix is cut off and the rest is passed on, so
  // "extension_settings:a@x" arrives as "a@x". The list is captured by reference and has to
  // outlive the call.
  actions.open_extension_settings = [&](const std::string& id) { extension_pages.push_back(id); };
  handle_menu_event(actions, "extension_settings:a@x");
  EXPECT_EQ(extension_pages, (std::vector<std::string>{"a@x"}));
}

}  // namespace
}  // namespace vimo
