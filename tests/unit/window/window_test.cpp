/*
 * Checks how windows are labelled, configured, shown and navigated. AppHarness supplies a fake
 * app, a fake clock and a temporary data folder. A test usually adjusts the configuration or
 * writes a state file, opens windows through h.windows or open_main, and then reads the spec and
 * the calls the fakes recorded. The configuration and state files must be in place before the
 * window opens, because the spec is built at that point. Other tests call the sizing, page-object,
 * script and colour rules directly.
 */
#include <gtest/gtest.h>

#include "app/window/labels.h"
#include "app/window/last_url.h"
#include "app/window/window_builder.h"
#include "app_fixture.h"

namespace vimo {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;
using testing::window_config;
using testing::wrapper_config;

// Without a size the request counts as one where the page asked for none, which matters to the
// new-window policy. The opener is always set, as each request here stands for a popup opened by a
// page.
shell::NewWindowRequest request(std::string url, std::optional<shell::Size> size = std::nullopt) {
  shell::NewWindowRequest r;
  r.url = std::move(url);
  r.requested_size = size;
  r.opener = std::make_shared<shell::PopupOpener>();
  return r;
}

// The popup takes number 1, so the additional window after it is vimo-2 although no vimo-1 exists.
// The prefix alone tells the kinds apart: window_state_filter refuses the popup's label and
// accepts the additional window's.
TEST(Labels, AdditionalAndPopupWindowsShareOneCounter) {
  AppHarness h;
  h.open_main();
  auto popup = h.windows.handle_new_window(request("https://app.example.com/x"),
                                           h.state.wrapper_config, h.state.shell_config, true);
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->label(), "vimo-popup-1");
  h.windows.open_additional_window_safe();
  EXPECT_TRUE(h.app.fake_window("vimo-2"));
  EXPECT_FALSE(window_state_filter("vimo-popup-1"));
  EXPECT_TRUE(window_state_filter("vimo-2"));
}

// The number is taken before the window is built and is not given back on failure. The refused
// attempt uses 1, so the next window is vimo-2, and a label is not reused. The call returns
// normally in both cases.
TEST(Labels, AFailedAdditionalWindowUsesUpItsNumberSilently) {
  AppHarness h;
  h.open_main();
  h.app.refuse_windows = true;
  h.windows.open_additional_window_safe();
  h.app.refuse_windows = false;
  h.windows.open_additional_window_safe();
  EXPECT_FALSE(h.app.fake_window("vimo-1"));
  EXPECT_TRUE(h.app.fake_window("vimo-2"));
}

// An additional window is built hidden. Whichever comes first, its first finished load or the
// three-second limit, shows it, so a page that never finishes loading cannot leave it invisible.
TEST(AdditionalWindow, ShownOnItsFirstLoadOrAfterThreeSeconds) {
  {
    AppHarness h;
    h.windows.open_additional_window_safe();
    auto extra = h.app.fake_window("vimo-1");
    EXPECT_FALSE(extra->visible);
    h.finish_load("vimo-1", "https://app.example.com/app");
    // The order counts: the window is shown before it takes the focus.
    EXPECT_EQ(extra->log, (std::vector<std::string>{"show", "focus"}));
    // The time limit still passes after the load, but must not show the window again: that could
    // bring it forward while the user is elsewhere.
    h.app.clock.advance(3s);
    EXPECT_EQ(extra->shows, 1);
  }
  {
    AppHarness h;
    h.windows.open_additional_window_safe();
    auto extra = h.app.fake_window("vimo-1");
    // One millisecond short of the limit the window is still hidden, so the step after it pins the
    // exact moment.
    h.app.clock.advance(2999ms);
    EXPECT_FALSE(extra->visible);
    h.app.clock.advance(1ms);
    EXPECT_TRUE(extra->visible);
  }
}

// With new windows off, an ordinary link to another site gets no window and the call returns null.
// A blank address or a requested size still gets one. With new windows on, the same plain address
// opens.
TEST(NewWindow, PolicyWithNewWindowOffOpensOnlyBlankOrSizedRequests) {
  const struct {
    const char* url;
    std::optional<shell::Size> size;
    bool new_window;
    bool opens;
  } cases[] = {
      {"https://other.example.org/page", std::nullopt, false, false},
      {"about:blank", std::nullopt, false, true},
      {"https://other.example.org/page", shell::Size{320, 240}, false, true},
      {"https://other.example.org/page", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    AppHarness h;
    auto popup = h.windows.handle_new_window(request(c.url, c.size), h.state.wrapper_config,
                                             h.state.shell_config, c.new_window);
    EXPECT_EQ(popup != nullptr, c.opens) << c.url;
  }
}

// New windows are off here, so it is the requested size that lets the popup open. Size and
// position come from the request, not from the configuration. Unlike the main and additional
// windows, a popup is visible and focused from the start.
TEST(NewWindow, PopupIsBuiltFromTheEnginesRequest) {
  AppHarness h;
  auto r = request("https://accounts.example.org/signin", shell::Size{320, 240});
  r.requested_position = shell::Position{50, 60};
  auto made = h.windows.handle_new_window(r, h.state.wrapper_config, h.state.shell_config, false);
  ASSERT_TRUE(made);
  auto popup = h.app.fake_window("vimo-popup-1");
  EXPECT_EQ(popup->spec.popup, r.opener) << "the engine's web view keeps window.opener";
  EXPECT_TRUE(popup->spec.visible);
  EXPECT_TRUE(popup->focused);
  // The host serves as the title until the page reports one through on_title_changed.
  EXPECT_EQ(popup->title(), "accounts.example.org");
  EXPECT_EQ(popup->size, (shell::Size{320, 240}));
  EXPECT_EQ(popup->pos, (shell::Position{50, 60}));
  // The first user script carries the page object, where a page can find that it runs in a popup.
  EXPECT_NE(popup->spec.user_scripts.front().source.find("\"page_popup\":true"), std::string::npos);
  ASSERT_TRUE(popup->spec.on_title_changed);

  // A popup for an address without a host keeps its configured title.
  auto blank = h.windows.handle_new_window(request("about:blank"), h.state.wrapper_config,
                                           h.state.shell_config, false);
  EXPECT_EQ(blank->title(), "");
}

// Blank is judged by Unicode white space, not ASCII alone, and a blank title leaves the current
// one in place. Any other title is taken whole: "Sign in " keeps its trailing space.
TEST(NewWindow, TitleHookIgnoresBlankTitlesAndKeepsOthersAsTheyCome) {
  AppHarness h;
  auto made = h.windows.handle_new_window(request("about:blank"), h.state.wrapper_config,
                                          h.state.shell_config, true);
  auto popup = h.app.fake_window(made->label());
  // Unicode white space: no-break space, ideographic space, line separator, a tab.
  for (const char* blank : {"   ", "\u00A0\u3000", "\u2028\t", ""}) {
    popup->spec.on_title_changed(*popup, blank);
    EXPECT_EQ(popup->title(), "") << blank;
  }
  popup->spec.on_title_changed(*popup, "Sign in ");
  EXPECT_EQ(popup->title(), "Sign in ");
  // The main window of a single-window app keeps the title it was built with.
  EXPECT_FALSE(h.open_main()->spec.on_title_changed);
}

// The window may be as wide as the work area and 40 less than its height. The monitor's size is
// divided by its scale first: 2560 by 1520 at scale 2 is 1280 by 760, which gives 1280 by 720. A
// height of 40 would leave nothing, so the configured size is kept, as it is without a monitor.
TEST(Builder, SizeRuleKeepsTheWindowInsideTheWorkArea) {
  const struct {
    std::optional<shell::MonitorInfo> monitor;
    shell::Size expected;
  } cases[] = {
      {shell::MonitorInfo{{1280, 760}, 1}, {1280, 720}},
      {shell::MonitorInfo{{2560, 1520}, 2}, {1280, 720}},
      {shell::MonitorInfo{{3840, 2160}, 1}, {1440, 900}},
      {shell::MonitorInfo{{1280, 40}, 1}, {1440, 900}},
      {std::nullopt, {1440, 900}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inner_size_rule(1440, 900, c.monitor), c.expected);
  }
}

// Zero means not configured, and both at zero give no minimum at all. With only the height set,
// the missing width is filled with 1200, the fixture window's own width.
TEST(Builder, MinimumSizeOnlyWhenConfigured) {
  auto w = window_config();
  w.min_width = 0;
  w.min_height = 0;
  EXPECT_FALSE(minimum_size_rule(w));
  w.min_height = 300;
  EXPECT_EQ(minimum_size_rule(w), (shell::Size{1200, 300}));
}

// With the third argument false, site_styles is written as true although the configuration says
// false; with it true, the configured value goes through. The page_popup key appears only for
// popups, so its absence is what marks other windows. Whole numbers keep a decimal part, as in
// 1200.0.
TEST(Builder, PageObjectIsCompactSortedAndMarksPopups) {
  auto w = window_config();
  w.site_styles = false;
  const std::string main = page_object_text(w, false, false);
  // This holds only while no text in the fixture's configuration has a space of its own.
  EXPECT_EQ(main.find(' '), std::string::npos);
  EXPECT_NE(main.find("\"site_styles\":true"), std::string::npos);
  EXPECT_NE(main.find("\"width\":1200.0"), std::string::npos);
  EXPECT_NE(main.find("\"title\":null"), std::string::npos);
  EXPECT_EQ(main.find("page_popup"), std::string::npos);
  EXPECT_LT(main.find("\"activation_shortcut\""), main.find("\"zoom\""));
  EXPECT_NE(page_object_text(w, false, true).find("\"site_styles\":false"), std::string::npos);
  EXPECT_NE(page_object_text(w, true, false).find("\"page_popup\":true"), std::string::npos);
}

// The configuration comes first so that later scripts can read window.vimoConfig, and it goes into
// all frames. The injected script goes into the main frame only, and its entry stays in the list,
// with an empty source, when none is configured.
TEST(Builder, ScriptsStartWithTheConfigurationAndEndWithTheInjectedScript) {
  auto wrapper = wrapper_config();
  auto scripts = page_scripts(wrapper, "{}");
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts.front().source, "window.vimoConfig = {}");
  EXPECT_EQ(scripts.front().frames, shell::ScriptFrames::All);
  EXPECT_EQ(scripts.back().source, "");
  EXPECT_EQ(scripts.back().frames, shell::ScriptFrames::MainOnly);
  wrapper.injected_script = "console.log(1)";
  EXPECT_EQ(page_scripts(wrapper, "{}").back().source, "console.log(1)");
}

TEST(Builder, WindowSpecFollowsTheFirstConfiguration) {
  auto w = window_config();
  w.title = "Tavrix";
  w.dark_mode = true;
  w.always_on_top = true;
  w.enable_wasm = true;
  w.hide_title_bar = true;
  auto wrapper = wrapper_config(w);
  wrapper.proxy_url = "http://127.0.0.1:3128";
  AppHarness h(wrapper);
  // Set before the window opens, since the size is worked out while it is built: 760 less 40
  // limits the height to 720, and the width of 1200 already fits.
  h.app.monitor = shell::MonitorInfo{{1280, 760}, 1};
  auto main = h.open_main();
  const auto& spec = main->spec;
  EXPECT_EQ(spec.url, "https://app.example.com/app");
  EXPECT_EQ(spec.title, "Tavrix");
  EXPECT_FALSE(spec.visible);
  EXPECT_EQ(spec.user_agent, "TestAgent/1.0");
  EXPECT_EQ(spec.inner_size, (shell::Size{1200, 720}));
  EXPECT_EQ(spec.min_inner_size, (shell::Size{380, 600}));
  EXPECT_EQ(spec.theme, shell::Theme::Dark);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_EQ(spec.title_bar, shell::TitleBarStyle::Overlay);
  // The address comes back normalized, with a slash added at its end.
  EXPECT_EQ(proxy_setting(wrapper), "http://127.0.0.1:3128/") << "the web contexts' proxy";
  EXPECT_EQ(spec.browser_arguments.size(), 2u);
  EXPECT_TRUE(main->view.history_gestures);
  EXPECT_TRUE(std::filesystem::is_directory(h.dir.path() / "data/Tavrix"));
}

// White space around the remembered address is trimmed, and only http and https addresses are
// accepted; the port, query and fragment survive. Anything else falls back to the configured
// address. An additional window ignores the file and starts at the configured address.
TEST(Builder, LastAddressOpensTheMainWindowOnly) {
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {"https://app.example.com/inbox\n", "https://app.example.com/inbox"},
      {"  http://app.example.com:8080/a?b#c ", "http://app.example.com:8080/a?b#c"},
      {"ftp://app.example.com/file", "https://app.example.com/app"},
      {"not an address", "https://app.example.com/app"},
  };
  for (const auto& c : cases) {
    AppHarness h;
    testing::write_text(h.dir.path() / "data/app.id/last-url.txt", c.file);
    EXPECT_EQ(h.open_main()->spec.url, c.expected) << c.file;
    h.windows.open_additional_window_safe();
    EXPECT_EQ(h.app.fake_window("vimo-1")->spec.url, "https://app.example.com/app");
  }
}

// Each text is a valid value followed by as many spaces as the limit allows bytes, so it is too
// long by exactly the value's length. Nothing but its size can be the reason it is refused.
TEST(Builder, StateFilesOverTheirLimitAreIgnoredWithALine) {
  // Texts that would be used if they were read: blanks around a value are allowed.
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      {"last-url.txt", "https://app.example.com/inbox" + std::string(kLastUrlFileLimit, ' ')},
      {"title-bar-color.txt", "1,2,3" + std::string(kTitleBarColorFileLimit, ' ')},
  };
  auto window = window_config();
  window.transparent_title_bar = true;  // the colour is restored only then
  for (const auto& c : cases) {
    AppHarness h(wrapper_config(window));
    const auto file = h.dir.path() / "data/app.id" / c.file;
    testing::write_text(file, c.text);
    ::testing::internal::CaptureStderr();
    // The capture spans only this call, so the log holds what opening the window wrote.
    auto main = h.open_main();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(main->spec.url, "https://app.example.com/app") << c.file;
    EXPECT_FALSE(main->spec.background_color) << c.file;
    EXPECT_NE(log.find("[Vimo] "), std::string::npos) << log;
    EXPECT_NE(log.find(file.string() + " is larger than"), std::string::npos) << log;
  }
}

// The main window is built on about:blank and the real address is loaded by a task run later. An
// additional window gets its address directly, even with basic authentication on.
TEST(Builder, BasicAuthDefersTheFirstLoadOfTheMainWindow) {
  auto wrapper = wrapper_config();
  wrapper.basic_auth = true;
  AppHarness h(wrapper);
  auto main = h.open_main();
  EXPECT_EQ(main->spec.url, "about:blank");
  // Runs the waiting task; until then the window has only its blank page.
  h.app.clock.run_until_idle();
  EXPECT_EQ(main->view.loads.back(), "https://app.example.com/app");
  h.windows.open_additional_window_safe();
  EXPECT_EQ(h.app.fake_window("vimo-1")->spec.url, "https://app.example.com/app");
}

// A redirect or a sign-in flow elsewhere can leave the remembered address on another host: the
// first load goes back there, but sign-in and certificate trust stay with the configured site.
TEST(Builder, ARememberedAddressElsewhereGetsNoTrust) {
  auto window = window_config();
  // Both switches are on so that both hooks exist, and the host is the only thing left to decide
  // the answers below.
  window.ignore_certificate_errors = true;
  auto wrapper = wrapper_config(window);
  wrapper.basic_auth = true;
  AppHarness h(wrapper);
  testing::write_text(h.dir.path() / "data/app.id/last-url.txt", "https://idp.example.net/login");
  auto main = h.open_main();
  h.app.clock.run_until_idle();
  EXPECT_EQ(main->view.loads.back(), "https://idp.example.net/login");
  const shell::AuthenticationHooks& hooks = main->spec.chrome.authentication;
  ASSERT_TRUE(hooks.trust_certificate && hooks.sign_in);
  EXPECT_TRUE(hooks.trust_certificate("app.example.com"));
  EXPECT_FALSE(hooks.trust_certificate("idp.example.net"));
  EXPECT_TRUE(hooks.sign_in({"app.example.com", "", true, false, false}));
  EXPECT_FALSE(hooks.sign_in({"idp.example.net", "", true, false, false}));
}

// Errors come back as values with a readable text. The three causes are a missing data folder, a
// configuration without windows and an unknown url_type, which the message quotes.
TEST(Builder, FailuresNameTheirCause) {
  {
    testing::FakeApp app;  // no data folder
    // The state is put together by hand because AppHarness would bring a data folder with it.
    MultiWindowState state(testing::shell_config(), wrapper_config());
    Windows windows(app, app.facilities.paths, state);
    auto made = windows.open_configured_window(state.wrapper_config, state.shell_config, "vimo");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Failed to resolve config dir: no data folder");
  }
  AppHarness h;
  config::VimoConfig empty;
  EXPECT_EQ(h.windows.open_configured_window(empty, h.state.shell_config, "vimo").error(),
            "vimo.json must define at least one window configuration");
  auto w = window_config();
  w.url_type = "file";
  EXPECT_EQ(
      h.windows.open_configured_window(wrapper_config(w), h.state.shell_config, "vimo").error(),
      "url_type must be 'web' or 'local', got 'file'");
}

// There must be exactly three decimal numbers from 0 to 255. White space around a number and a
// plus sign are accepted; a fourth part, even an empty one after a last comma, a minus sign and
// hexadecimal are not. The alpha is set to 255.
TEST(Builder, TitleBarColourFileRule) {
  const struct {
    const char* text;
    std::optional<shell::Rgba> expected;
  } cases[] = {
      {"12,34,56", shell::Rgba{12, 34, 56, 255}},
      {" 12 , +34 ,56 \n", shell::Rgba{12, 34, 56, 255}},
      {"12,34", std::nullopt},
      {"12,34,56,", std::nullopt},
      {"12,34,256", std::nullopt},
      {"12,-1,5", std::nullopt},
      {"12,0x1,5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_title_bar_color(c.text), c.expected) << c.text;
}

TEST(Navigation, HomeReloadAndHistory) {
  AppHarness h;
  auto main = h.open_main();
  // Drops the first load, so that the comparison sees only what navigate_home adds.
  main->view.loads.clear();
  navigate_home(&h.state, *main);
  EXPECT_EQ(main->view.loads, (std::vector<std::string>{"https://app.example.com/app"}));
  // Without a state the address is not known here, so the page is told to go to the one in its own
  // vimoConfig.
  navigate_home(nullptr, *main);
  EXPECT_EQ(main->view.scripts.back(), "window.location.href = window.vimoConfig.url");

  auto local = window_config();
  local.url_type = "local";
  local.url = "index.html";
  MultiWindowState local_state(testing::shell_config(), wrapper_config(local));
  // The address comes from the state passed in, not from the window: this one was opened on a web
  // address and still goes to the local page.
  navigate_home(&local_state, *main);
  EXPECT_EQ(main->view.loads.back(), "vimo://localhost/index.html");

  auto popup = h.windows.handle_new_window(request("about:blank"), h.state.wrapper_config,
                                           h.state.shell_config, true);
  auto fake_popup = h.app.fake_window(popup->label());
  // Home does nothing in a popup: neither a load nor a script reaches its view.
  navigate_home(&h.state, *fake_popup);
  EXPECT_TRUE(fake_popup->view.scripts.empty());
  EXPECT_TRUE(fake_popup->view.loads.empty());

  history_step(*main, shell::HistoryDirection::Back);
  history_step(*main, shell::HistoryDirection::Forward);
  reload_webview(*main);
  EXPECT_EQ(main->view.backs, 1);
  EXPECT_EQ(main->view.forwards, 1);
  EXPECT_EQ(main->view.reloads, 1);
}

}  // namespace
}  // namespace vimo
