/*
 * Checks the additions a window gets around its page: navigation buttons, script dialogs, sign-in,
 * certificate trust and the page's own close. The first tests call the functions that compare
 * hosts, choose texts and build the authentication hooks. The later ones open main, additional and
 * popup windows through AppHarness, then read the chrome stored in the fake window's spec or call
 * its hooks. Time is the harness's fake clock, so delays pass only when a test advances it.
 */
#include "app/window/window_chrome.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace vimo {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;
using testing::window_config;
using testing::wrapper_config;

// Trailing dots are dropped however many there are, and both names are brought to one IDNA form,
// so bücher.example equals xn--bcher-kva.example. IPv6 brackets are ignored. Parent and child
// domains differ. A name that is empty, or is nothing but dots, equals nothing, not even another
// empty one, so a missing host can never count as the configured site.
TEST(WindowChrome, SameHostIgnoresTrailingDotsCaseAndIdnaForm) {
  const struct {
    const char* configured;
    const char* challenge;
    bool same;
  } cases[] = {
      {"app.example.com", "app.example.com", true},
      {"app.example.com", "APP.Example.COM", true},
      {"app.example.com", "app.example.com.", true},
      {"app.example.com.", "App.Example.Com..", true},
      {"xn--bcher-kva.example", "bücher.example", true},
      {"bücher.example", "BÜCHER.EXAMPLE.", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"[::1]", "::1", true},
      {"app.example.com", "sub.app.example.com", false},
      {"app.example.com", "example.com", false},
      {"app.example.com", "app.example.co", false},
      {"127.0.0.1", "localhost", false},
      {"", "", false},
      {"...", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_host(c.configured, c.challenge), c.same) << c.configured << " / " << c.challenge;
}

// The page's message passes through untranslated; only the button texts follow the language.
TEST(WindowChrome, TextsPerLanguage) {
  const struct {
    UiLanguage language;
    const char* back;
    const char* forward;
    const char* confirm;
    const char* cancel;
  } cases[] = {
      {UiLanguage::English, "Back", "Forward", "OK", "Cancel"},
      {UiLanguage::SimplifiedChinese, "返回", "前进", "好", "取消"},
      {UiLanguage::TraditionalChinese, "上一頁", "下一頁", "好", "取消"},
  };
  for (const auto& c : cases) {
    const auto buttons = navigation_button_texts(c.language);
    EXPECT_EQ(buttons.back, c.back);
    EXPECT_EQ(buttons.forward, c.forward);
    const auto dialog = script_dialog_texts(c.language, "Leave?");
    EXPECT_EQ(dialog.message, "Leave?");
    EXPECT_EQ(dialog.confirm, c.confirm);
    EXPECT_EQ(dialog.cancel, c.cancel);
  }
}

TEST(WindowChrome, LongPageMessagesAreCutBetweenCharacters) {
  // 4000 bytes fall in the middle of the 1334th three-byte character.
  std::string message;
  for (int i = 0; i < 2000; ++i)
    message += "页";
  const std::string shown = script_dialog_texts(UiLanguage::English, message).message;
  // 1333 characters of three bytes make 3999 bytes, the last whole character under the limit. The
  // ellipsis is added after the cut, so the result is 4002 bytes long.
  EXPECT_EQ(shown, message.substr(0, 3999) + "\u2026");
  // The limit is inclusive: exactly 4000 bytes stay whole and get no ellipsis.
  const std::string exact(4000, 'a');
  EXPECT_EQ(script_dialog_texts(UiLanguage::English, exact).message, exact);
}

// An empty realm is replaced by "this server". On a retry the realm is not mentioned at all, and
// both texts change. The host is shown as it was given, capitals included.
TEST(WindowChrome, SignInTexts) {
  const struct {
    const char* realm;
    bool retry;
    const char* message;
    const char* informative;
  } cases[] = {
      {"Staff", false, "Sign In to App.Example.com", "Enter the username and password for Staff."},
      {"", false, "Sign In to App.Example.com", "Enter the username and password for this server."},
      {"Staff", true, "Couldn't Sign In to App.Example.com",
       "The username or password was incorrect. Try again."},
  };
  for (const auto& c : cases) {
    const auto texts = sign_in_texts("App.Example.com", c.realm, c.retry);
    EXPECT_EQ(texts.message, c.message);
    EXPECT_EQ(texts.informative, c.informative);
    EXPECT_EQ(texts.sign_in, "Sign In");
    EXPECT_EQ(texts.cancel, "Cancel");
  }
}

// The host is compared as in same_host, so "APP.example.com." is asked for while a subdomain is
// not. For the right host, a false third field or a true fourth field of the challenge still
// prevents the question. Each switch governs its own hook: the last row trusts the certificate
// though sign-in is off.
TEST(WindowChrome, SignInAndCertificateTrustOnlyForTheConfiguredHostAndSwitch) {
  const struct {
    bool basic_auth;
    bool ignore_certificates;
    shell::AuthChallenge challenge;
    bool asks;
    const char* certificate_host;
    bool trusts;
  } cases[] = {
      {true, false, {"APP.example.com.", "r", true, false, false}, true, "app.example.com", false},
      {true,
       true,
       {"sub.app.example.com", "r", true, false, false},
       false,
       "sub.app.example.com",
       false},
      {true, true, {"app.example.com", "r", false, false, false}, false, "app.example.com.", true},
      {true, true, {"app.example.com", "r", true, true, false}, false, "other.example", false},
      {false, true, {"app.example.com", "r", true, false, false}, false, "App.Example.Com", true},
  };
  for (const auto& c : cases) {
    const auto hooks = authentication_hooks("app.example.com", c.basic_auth, c.ignore_certificates);
    // A hook is left empty when its switch is off, so it is tested before it is called.
    EXPECT_EQ(hooks.sign_in && hooks.sign_in(c.challenge).has_value(), c.asks) << c.challenge.host;
    EXPECT_EQ(hooks.trust_certificate && hooks.trust_certificate(c.certificate_host), c.trusts)
        << c.certificate_host;
  }
  // The last field of the challenge marks a repeated attempt, which selects the retry texts.
  const auto retry = authentication_hooks("app.example.com", true, false)
                         .sign_in({"app.example.com", "r", true, false, true});
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->message, "Couldn't Sign In to app.example.com");
}

// Navigation buttons follow the configuration in the three kinds of window, and script dialogs are
// present in every row. The close hook belongs to popups alone. Sign-in and certificate trust need
// both their switch and a main window showing a web address: a local main window, an additional
// window and a popup get neither.
TEST(WindowChrome, WhichWindowsGetWhichAdditions) {
  enum Kind { Main, Additional, Popup };
  const struct {
    Kind kind;
    bool navigation_buttons;
    bool basic_auth;
    bool ignore_certificates;
    const char* url_type;
    bool buttons;
    bool page_close;
    bool sign_in;
    bool trust;
  } cases[] = {
      {Main, false, false, false, "web", false, false, false, false},
      {Main, true, true, false, "web", true, false, true, false},
      {Main, false, false, true, "web", false, false, false, true},
      {Main, false, true, true, "local", false, false, false, false},
      {Additional, true, true, true, "web", true, false, false, false},
      {Popup, true, true, true, "web", true, true, false, false},
      {Popup, false, false, false, "web", false, true, false, false},
  };
  for (const auto& c : cases) {
    auto window = window_config();
    window.navigation_buttons = c.navigation_buttons;
    window.ignore_certificate_errors = c.ignore_certificates;
    window.url_type = c.url_type;
    // The fixture's address is a web one, so a local window needs a file name in its place.
    if (window.url_type == "local") window.url = "index.html";
    auto wrapper = wrapper_config(window);
    wrapper.basic_auth = c.basic_auth;
    AppHarness h(wrapper);
    h.open_main();
    // This is the main window; the branches below replace it for the other two kinds. A fresh
    // harness numbers from 1, hence vimo-1.
    std::shared_ptr<testing::FakeWindow> made = h.app.fake_window("vimo");
    if (c.kind == Additional) {
      h.windows.open_additional_window_safe();
      made = h.app.fake_window("vimo-1");
    } else if (c.kind == Popup) {
      shell::NewWindowRequest request;
      request.url = "about:blank";
      request.opener = std::make_shared<shell::PopupOpener>();
      auto popup = h.windows.handle_new_window(request, wrapper, h.state.shell_config, true);
      ASSERT_TRUE(popup);
      made = h.app.fake_window(popup->label());
    }
    const shell::WindowChrome& chrome = made->spec.chrome;
    // The rows have no names, so the message gives the row's index, found by pointer difference.
    const auto line = ::testing::Message() << "case " << (&c - cases);
    EXPECT_EQ(chrome.navigation_buttons.has_value(), c.buttons) << line;
    EXPECT_TRUE(chrome.script_dialogs) << line;
    EXPECT_EQ(static_cast<bool>(chrome.on_page_close), c.page_close) << line;
    EXPECT_EQ(static_cast<bool>(chrome.authentication.sign_in), c.sign_in) << line;
    EXPECT_EQ(static_cast<bool>(chrome.authentication.trust_certificate), c.trust) << line;
  }
}

// One step back and two forward give unequal counts, so swapped directions would fail the test.
TEST(WindowChrome, ButtonsStepTheirWindowsHistory) {
  auto window = window_config();
  window.navigation_buttons = true;
  AppHarness h(wrapper_config(window));
  auto main = h.open_main();
  const auto& buttons = *main->spec.chrome.navigation_buttons;
  // Compared with the text for the current interface language, so the test does not depend on the
  // machine's locale.
  EXPECT_EQ(buttons.back_text, navigation_button_texts(ui_language()).back);
  buttons.on_click(*main, shell::HistoryDirection::Back);
  buttons.on_click(*main, shell::HistoryDirection::Forward);
  buttons.on_click(*main, shell::HistoryDirection::Forward);
  EXPECT_EQ(main->view.backs, 1);
  EXPECT_EQ(main->view.forwards, 2);
}

// The hook hides the popup at once but asks for the close only after one second. Advancing 999 ms
// and then 1 ms pins both sides of that limit.
TEST(WindowChrome, APopupItsPageClosedHidesAtOnceAndClosesASecondLater) {
  AppHarness h;
  h.open_main();
  shell::NewWindowRequest request;
  request.url = "about:blank";
  request.opener = std::make_shared<shell::PopupOpener>();
  auto popup =
      h.windows.handle_new_window(request, h.state.wrapper_config, h.state.shell_config, true);
  ASSERT_TRUE(popup);
  auto fake = h.app.fake_window(popup->label());
  ASSERT_TRUE(fake->visible);
  fake->spec.chrome.on_page_close(*fake);
  EXPECT_FALSE(fake->visible);
  h.app.clock.advance(999ms);
  EXPECT_FALSE(fake->close_requested);
  h.app.clock.advance(1ms);
  EXPECT_TRUE(fake->close_requested);

  // Closed by other means in the meantime: the late close finds nothing to do.
  auto second =
      h.windows.handle_new_window(request, h.state.wrapper_config, h.state.shell_config, true);
  auto fake_second = h.app.fake_window(second->label());
  fake_second->spec.chrome.on_page_close(*fake_second);
  // Stands for a window that went away during the second. The delayed step must notice this and
  // not ask for a close.
  fake_second->closed = true;
  h.app.clock.advance(1s);
  EXPECT_FALSE(fake_second->close_requested);
}

}  // namespace
}  // namespace vimo
