/*
 * Drives window lifecycle and application start against a fake app: when the main window is first
 * shown, what a close request does, how a second start and the show/hide toggle act on the
 * windows, and what the Extensions menu opens. Tests send events through the application's hooks
 * or call the lifecycle directly, then read the flags, counters and logs kept by the fake windows.
 * Time is a manual clock: delayed and queued work, such as the reveal, runs only when a test calls
 * advance or run_until_idle, so that call has to come before the result is checked.
 */
#include "app/lifecycle/lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/config/app_context.h"
#include "app/config/embedded.h"
#include "app_fixture.h"

namespace vimo {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;
using testing::read_text;
using testing::window_config;
using testing::wrapper_config;

TEST(Reveal, FirstFinishedLoadRevealsOnceAndTheFallbackFindsItDone) {
  AppHarness h;
  auto main = h.open_main();
  // Armed at time 0, so it falls due at 3 s. The load finishes at 1 s and the last advance reaches
  // 6 s, well past that point, yet the count of shows must stay at 1.
  h.lifecycle.start_reveal_fallback(*main);

  h.app.clock.advance(1s);
  h.finish_load("vimo", "https://app.example.com/app");
  EXPECT_EQ(main->shows, 0) << "the reveal is a task, not done inside the hook";
  h.app.clock.run_until_idle();
  EXPECT_EQ(main->shows, 1);
  EXPECT_EQ(main->focuses, 0) << "the automatic reveal does not take focus";

  // A later page load must not reveal the window a second time either.
  h.finish_load("vimo", "https://app.example.com/other");
  h.app.clock.advance(5s);
  EXPECT_EQ(main->shows, 1);
}

TEST(Reveal, FallbackRevealsAPageThatNeverFinishesAfterThreeSeconds) {
  AppHarness h;
  auto main = h.open_main();
  h.lifecycle.start_reveal_fallback(*main);
  // The two steps land on either side of the limit: nothing at 2999 ms, shown at 3000 ms. No page
  // load is sent, so only the timer can show the window.
  h.app.clock.advance(2999ms);
  EXPECT_EQ(main->shows, 0);
  h.app.clock.advance(1ms);
  EXPECT_EQ(main->shows, 1);
  EXPECT_TRUE(h.lifecycle.revealed());
}

TEST(Reveal, AboutPagesAndStartLoadsDoNotReveal) {
  AppHarness h;
  auto main = h.open_main();
  h.finish_load("vimo", "about:blank");
  // URL schemes ignore case, so the upper-case form must be recognised as an about page too.
  h.finish_load("vimo", "ABOUT:srcdoc");
  h.application.on_page_load(*main, shell::LoadEvent::Started, "https://app.example.com/");
  h.app.clock.run_until_idle();
  EXPECT_EQ(main->shows, 0);
  // The ignored loads must not use up the one reveal, or the real page below would finish without
  // showing the window.
  EXPECT_FALSE(h.lifecycle.revealed());
  h.finish_load("vimo", "https://app.example.com/");
  h.app.clock.run_until_idle();
  EXPECT_EQ(main->shows, 1);
}

TEST(Reveal, StartToTrayHidesOnlyWhileATrayIsRegistered) {
  struct Case {
    bool tray;
    bool registered;
    bool page_loads;
    int shows;
  };
  // The window stays hidden only in the last two rows, where the tray is both configured and
  // registered; either one alone still shows it, since the user would have no tray icon to bring
  // it back. The rows without a page load reach the same decision through the 3 s fallback.
  for (const Case& c :
       {Case{false, false, true, 1}, Case{false, true, true, 1}, Case{true, false, true, 1},
        Case{true, false, false, 1}, Case{true, true, true, 0}, Case{true, true, false, 0}}) {
    auto window = window_config();
    window.start_to_tray = true;
    // The other two platforms get the opposite of linux, so in the rows with a registered tray,
    // reading the wrong member would turn the result round.
    auto wrapper = wrapper_config(window);
    // Only this platform's member counts.
    wrapper.system_tray = {.macos = !c.tray, .linux = c.tray, .windows = !c.tray};
    AppHarness h(wrapper);
    h.lifecycle.set_tray_registered(c.registered);
    auto main = h.open_main();
    h.lifecycle.start_reveal_fallback(*main);
    if (c.page_loads) h.finish_load("vimo", "https://app.example.com/");
    h.app.clock.advance(5s);
    EXPECT_EQ(main->shows, c.shows)
        << "tray " << c.tray << ", registered " << c.registered << ", page loads " << c.page_loads;
  }
}

// The configured full screen belongs to the first reveal of a window label. If it were applied at
// every show, a user who had left full screen would be forced back into it.
TEST(Reveal, RevealAppliesTheInitialFullScreenOncePerLabel) {
  auto window = window_config();
  window.fullscreen = true;
  AppHarness h(wrapper_config(window));
  auto main = h.open_main();
  h.lifecycle.reveal_startup_window(*main);
  h.app.clock.run_until_idle();
  EXPECT_TRUE(main->fullscreen);
  // The user leaves full screen; showing the window again keeps it windowed.
  main->set_fullscreen(false);
  h.lifecycle.show_all_windows();
  EXPECT_FALSE(main->fullscreen);
}

TEST(CloseRequest, HideOnCloseKeepsTheMainWindowAndRemembersItsAddress) {
  AppHarness h;
  auto main = h.open_main();
  main->view.current_url = "https://app.example.com/inbox?x=1#top";

  // Prevent tells the shell not to destroy the window, because the lifecycle hides it instead. The
  // query and fragment of the address have to survive in the saved file.
  EXPECT_EQ(h.application.on_close_requested(*main), shell::CloseResponse::Prevent);
  EXPECT_TRUE(h.lifecycle.revealed()) << "no automatic reveal may follow a hide";
  h.app.clock.run_until_idle();
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->hides, 1);
  EXPECT_EQ(read_text(h.dir.path() / "data/app.id/last-url.txt"),
            "https://app.example.com/inbox?x=1#top");

  // A fallback still pending from start-up does not bring it back.
  h.lifecycle.reveal_startup_window(*main);
  h.app.clock.run_until_idle();
  EXPECT_EQ(main->shows, 0);
}

TEST(CloseRequest, FullScreenWindowLeavesFullScreenThenHidesAfter900ms) {
  AppHarness h;
  auto main = h.open_main();
  // The fields are set directly rather than through the window's methods, so the log below holds
  // only what the close request caused.
  main->fullscreen = true;
  main->visible = true;
  h.application.on_close_requested(*main);
  h.app.clock.run_until_idle();
  EXPECT_FALSE(main->fullscreen);
  EXPECT_TRUE(main->visible);
  // Full screen is left first and the hide follows 900 ms later: still visible at 899 ms, hidden
  // at 900 ms. The log then confirms the order of the two steps.
  h.app.clock.advance(899ms);
  EXPECT_TRUE(main->visible);
  h.app.clock.advance(1ms);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->log, (std::vector<std::string>{"leave-fullscreen", "hide"}));
}

TEST(CloseRequest, OtherWindowsAndNoHideOnCloseClose) {
  {
    AppHarness h;
    h.open_main();
    h.windows.open_additional_window_safe();
    auto extra = h.app.fake_window("vimo-1");
    ASSERT_TRUE(extra);
    // Hiding on close applies to the main window only. An additional window is allowed to close,
    // and this must not count as the reveal of the main one.
    EXPECT_EQ(h.application.on_close_requested(*extra), shell::CloseResponse::Allow);
    EXPECT_FALSE(h.lifecycle.revealed());
  }
  {
    auto window = window_config();
    window.hide_on_close = false;
    AppHarness h(wrapper_config(window));
    auto main = h.open_main();
    main->view.current_url = "https://app.example.com/x";
    // With hide_on_close off the main window really closes, but its address is still saved for the
    // next start.
    EXPECT_EQ(h.application.on_close_requested(*main), shell::CloseResponse::Allow);
    EXPECT_EQ(read_text(h.dir.path() / "data/app.id/last-url.txt"), "https://app.example.com/x");
  }
}

// Each row after the first changes one thing from it, so a failure points to the one condition
// that no longer blocks the save.
TEST(CloseRequest, LastAddressIsKeptOnlyForHttpAndOnlyWhenRemembering) {
  const struct {
    const char* name;
    bool incognito;
    bool restore;
    const char* url_type;
    const char* page;
    const char* expected;  // file content after the close; "old" stays otherwise
  } cases[] = {
      {"remembered", false, true, "web", "https://app.example.com/b", "https://app.example.com/b"},
      {"about page", false, true, "web", "about:blank", "old"},
      {"incognito", true, true, "web", "https://app.example.com/b", "old"},
      {"not restoring", false, false, "web", "https://app.example.com/b", "old"},
      {"local", false, true, "local", "https://app.example.com/b", "old"},
  };
  for (const auto& c : cases) {
    auto window = window_config();
    window.incognito = c.incognito;
    window.restore_last_url = c.restore;
    window.url_type = c.url_type;
    AppHarness h(wrapper_config(window));
    auto main = h.open_main();
    // The marker tells a file left alone from one that was written again.
    testing::write_text(h.dir.path() / "data/app.id/last-url.txt", "old");
    main->view.current_url = c.page;
    h.application.on_close_requested(*main);
    // The exit event follows the close so that a save made at exit is caught too; the expected
    // content must hold after both.
    h.application.on_run_event(shell::RunEvent::Exit);
    EXPECT_EQ(read_text(h.dir.path() / "data/app.id/last-url.txt"), c.expected) << c.name;
  }
}

TEST(SecondInstance, BringsTheMainWindowForwardOrOpensAnotherWindow) {
  {
    AppHarness h;
    auto main = h.open_main();
    main->minimized = true;
    // The clock is not moved here, so the window has to come forward within the call itself, in
    // the order the log expects: restored, shown, then focused.
    h.application.on_second_instance({}, "");
    EXPECT_TRUE(h.lifecycle.revealed());
    EXPECT_EQ(main->log, (std::vector<std::string>{"unminimize", "show", "focus"}));
  }
  {
    auto wrapper = wrapper_config();
    wrapper.multi_window = true;
    AppHarness h(wrapper);
    // The main window must be on screen for this case. With no window on screen, a second start
    // brings the main one back even in multi-window mode, as the next test shows.
    h.open_main()->visible = true;
    h.application.on_second_instance({}, "");
    EXPECT_TRUE(h.app.fake_window("vimo-1"));
    EXPECT_FALSE(h.lifecycle.revealed());
  }
}

// A launcher starts the program again where a dock click would reopen it.
TEST(SecondInstance, WithNoWindowOnScreenBringsTheMainWindowBack) {
  struct Case {
    const char* name;
    bool multi_window;
    bool other_window_on_screen;
    bool main_minimized;
  };
  for (const Case& c : {Case{"single window, hidden", false, false, false},
                        Case{"multi-window, all hidden", true, false, false},
                        Case{"multi-window, main minimized", true, false, true},
                        Case{"multi-window, another window on screen", true, true, false}}) {
    auto wrapper = wrapper_config();
    wrapper.multi_window = c.multi_window;
    AppHarness h(wrapper);
    auto main = h.open_main();
    main->minimized = c.main_minimized;
    // A minimized window keeps its visible flag set, so that row proves that the flag alone does
    // not count as being on screen.
    main->visible = c.main_minimized;
    if (c.other_window_on_screen) {
      h.windows.open_additional_window_safe();
      h.app.fake_window("vimo-1")->visible = true;
    }
    const auto windows_before = h.app.windows().size();
    h.application.on_second_instance({}, "");
    // Only this row may add a window, taking the count from 2 to 3, and the hidden main window
    // must be left as it is. In the other rows the count stays at 1 and the main window is brought
    // back.
    if (c.other_window_on_screen) {
      EXPECT_EQ(h.app.windows().size(), windows_before + 1) << c.name;
      EXPECT_FALSE(main->visible) << c.name;
      continue;
    }
    EXPECT_EQ(h.app.windows().size(), windows_before) << c.name << ": no window added";
    EXPECT_TRUE(main->visible && !main->minimized && main->focused) << c.name;
    EXPECT_TRUE(h.lifecycle.revealed()) << c.name;
  }
}

TEST(AllWindows, ToggleHidesVisibleWindowsAndShowsMinimizedOnes) {
  AppHarness h;
  auto main = h.open_main();
  h.windows.open_additional_window_safe();
  auto extra = h.app.fake_window("vimo-1");
  main->visible = true;
  // The main window is on screen, so the toggle hides, and it does so for both windows.
  h.lifecycle.toggle_all_windows();
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(extra->visible);

  main->visible = true;
  // Visible but minimized counts as not on screen, so the next toggle must show the windows rather
  // than hide them again.
  main->minimized = true;
  h.lifecycle.toggle_all_windows();
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(extra->visible);
  EXPECT_TRUE(main->focused) << "the main window takes focus after show-all";

  EXPECT_EQ(focused_window(h.app), main);
  // The flags are swapped by hand to show that the lookup follows the focus and does not simply
  // return the main window.
  main->focused = false;
  extra->focused = true;
  EXPECT_EQ(focused_window(h.app), extra);
}

TEST(Application, StartOpensTheMainWindowHiddenGrantsTheOriginsAndArmsTheReveal) {
  const struct {
    const char* name;
    const char* url;
    bool start_to_tray;
    const char* error;  // none: started
    bool shown_after_3s;
  } cases[] = {
      {"web window", "https://app.example.com/app", false, nullptr, true},
      {"start to tray, no tray host yet", "https://app.example.com/app", true, nullptr, true},
      {"no literal origin", "ws://app.example.com/socket", false,
       "Remote IPC requires a literal HTTP or HTTPS origin", false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Application::create is called directly instead of through AppHarness because its own result,
    // including the failure, is what is tested.
    testing::FakeApp app(dir.path());
    auto context = config::create_app_context();
    ASSERT_TRUE(context) << context.error();
    // Grants made during create land in this same object, which is why check() sees them below.
    // The context is declared before the application and so is destroyed after it.
    acl::AccessControl& access_control = context->access_control;
    auto window = window_config();
    window.url = c.url;
    window.start_to_tray = c.start_to_tray;
    auto wrapper = wrapper_config(window);
    // The tray is configured everywhere but nothing registers one, so the start-to-tray row must
    // still show its window.
    wrapper.system_tray = {.macos = true, .linux = true, .windows = true};
    auto made = Application::create(app, app.facilities,
                                    {testing::shell_config(), wrapper, access_control,
                                     config::embedded_documents().capability});
    // A ws address has no HTTP or HTTPS origin to grant, so create must fail, and must do so
    // before it makes a window.
    if (c.error) {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error(), c.error) << c.name;
      EXPECT_TRUE(app.made.empty()) << c.name << ": no window before the origins are granted";
      continue;
    }
    ASSERT_TRUE(made) << c.name << ": " << made.error();
    auto main = app.fake_window("vimo");
    ASSERT_TRUE(main) << c.name;
    EXPECT_FALSE(main->visible) << c.name;
    EXPECT_TRUE(access_control.check("quit_app", "vimo", c.url)) << c.name;
    // No page load is sent, so the window can appear only if create itself armed the 3 s fallback.
    app.clock.advance(3s);
    EXPECT_EQ(main->visible, c.shown_after_3s) << c.name;
  }
}

// The menu lists the installed extensions that have a page; its item and the extension's own
// request for its options page each open a page window; without an extensions folder there is no
// Extensions menu.
TEST(Application, ExtensionsMenuAndOptionsRequestOpenPageWindows) {
  for (const bool with_folder : {true, false}) {
    SCOPED_TRACE(with_folder);
    testing::TempDir dir;
    const auto folder = dir.path() / "extensions";
    const std::map<std::string, std::string> manifests = {
        {"a-popup", R"({"manifest_version": 2, "name": "Alpha",
                        "browser_action": {"default_popup": "/p.html"}})"},
        {"b-plain", R"({"manifest_version": 3, "name": "Beta"})"},
        {"c-opts", R"({"manifest_version": 3, "name": "Gamma", "options_page": "o.html"})"},
    };
    // The manifests are written in both runs; only the setting differs. A missing menu in the
    // second run therefore comes from the configuration and not from an empty disk.
    for (const auto& [name, text] : manifests) {
      std::filesystem::create_directories(folder / name);
      std::ofstream(folder / name / "manifest.json") << text;
    }
    testing::FakeApp app(dir.path());
    auto context = config::create_app_context();
    ASSERT_TRUE(context) << context.error();
    auto wrapper = wrapper_config();
    if (with_folder) wrapper.extensions_dir = folder.string();
    auto made = Application::create(app, app.facilities,
                                    {testing::shell_config(), wrapper, context->access_control,
                                     config::embedded_documents().capability});
    ASSERT_TRUE(made) << made.error();
    app.clock.run_until_idle();
    ASSERT_TRUE(app.fake_menu.installed);
    const shell::Submenu* extensions = nullptr;
    for (const auto& submenu : app.fake_menu.installed->submenus) {
      if (submenu.title == "Extensions") extensions = &submenu;
    }
    if (!with_folder) {
      EXPECT_EQ(extensions, nullptr);
      continue;
    }
    ASSERT_NE(extensions, nullptr);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : extensions->items)
      items.emplace_back(item.id, item.text);
    // The item id carries the folder name and the text carries the manifest's name. Beta is left
    // out because it declares neither a popup nor an options page.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"extension_settings:a-popup", "Alpha"},
                         {"extension_settings:c-opts", "Gamma"}}));

    // The first choice opens the page window; the second must reuse it, or a third page would be
    // counted below.
    app.fake_menu.handler("extension_settings:a-popup");
    app.fake_menu.handler("extension_settings:a-popup");
    std::string answer;
    shell::ExtensionListener* listener = app.extension_listener;
    ASSERT_NE(listener, nullptr);
    ASSERT_FALSE(app.page_windows.empty());
    // The request is passed with Alpha's window but names c-opts as its source, and Gamma's page
    // is what opens: the source decides, not the window.
    const shell::ExtensionSource source{"c-opts", 0, "webkit-extension://c-opts/o.html",
                                        "webkit-extension://c-opts/o.html", true};
    listener->on_extension_page_request(*app.page_windows[0], source,
                                        R"({"method":"runtime.openOptionsPage","args":[]})",
                                        [&](std::string text) { answer = std::move(text); });
    // The answer is checked before the clock runs, so it must arrive during the call.
    EXPECT_EQ(answer, R"({"value":null})");
    app.clock.run_until_idle();
    ASSERT_EQ(app.extension_pages.size(), 2u);
    // Paths with and without a leading slash, "/p.html" and "o.html", both end up with a single
    // slash after the extension's id.
    EXPECT_EQ(app.extension_pages[0].url, "webkit-extension://a-popup/p.html");
    EXPECT_EQ(app.extension_pages[0].title, "Alpha");
    // Opening the window counts as the first raise.
    EXPECT_EQ(app.page_windows[0]->raised, 2) << "the second choice brings the window back";
    EXPECT_EQ(app.extension_pages[1].url, "webkit-extension://c-opts/o.html");
  }
}

}  // namespace
}  // namespace vimo
