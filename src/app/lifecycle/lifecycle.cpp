/*
 * Decides when windows appear, hide and come back. Page loads and a fallback timer both end in
 * reveal_startup_window, where m_revealed lets one automatic reveal through. Closing to hidden and
 * a second launch that restores the main window set the same flag, so a late load or timer cannot
 * undo them. Work put off to the executor holds windows weakly and checks them again when it runs.
 */
#include "app/lifecycle/lifecycle.h"

#include <chrono>

#include "app/window/labels.h"
#include "app/window/last_url.h"
#include "base/main_thread.h"
#include "base/url/url.h"

namespace vimo {

namespace {

constexpr auto kRevealFallbackDelay = std::chrono::seconds(3);
// Leaving full screen animates on most desktops; hiding in the middle of it leaves a stale
// full-screen surface behind.
constexpr auto kLeaveFullscreenDelay = std::chrono::milliseconds(900);

bool is_about_address(const std::string& address) {
  if (auto parsed = url::Url::parse(address)) return parsed->scheme() == "about";
  // Unparsable text still names its scheme before the first colon.
  const auto colon = address.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = address.substr(0, colon);
  // Lowers ASCII letters by hand, independent of the locale: "About:x y" yields "About", which
  // becomes "about" and matches.
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme == "about";
}

// A minimized window does not count, so with every window minimized a toggle shows them instead of
// hiding them.
bool any_window_on_screen(shell::App& app) {
  for (const auto& window : app.windows()) {
    if (window->is_visible() && !window->is_minimized()) return true;
  }
  return false;
}

}  // namespace

StartupValues take_startup_values(const config::VimoConfig& wrapper) {
  const auto& first = wrapper.windows.front();
  StartupValues values;
  values.tray_enabled = wrapper.system_tray.here();
  values.hide_on_close = first.hide_on_close;
  values.remember_last_url = restores_last_url(first);
  values.activation_shortcut = first.activation_shortcut;
  values.fullscreen = first.fullscreen;
  // Both tray options fall back to false without a tray: start_to_tray = true with tray_enabled =
  // false gives false, so the window still appears at start-up.
  values.start_to_tray = first.start_to_tray && values.tray_enabled;
  values.tray_only = first.hide_dock_icon && values.tray_enabled;
  values.multi_instance = wrapper.multi_instance;
  values.multi_window = wrapper.multi_window;
  values.find_enabled = first.enable_find;
  values.web_keys = !first.disabled_web_shortcuts;
  return values;
}

void Lifecycle::reveal_startup_window(shell::Window& window) {
  expect_main_thread(m_app.executor());
  // exchange returns the old value, so the first caller goes on and later ones stop here. The flag
  // is set before the posted task runs, so a second call in between posts nothing.
  if (m_revealed.exchange(true)) return;
  std::weak_ptr<shell::Window> weak = window.weak_from_this();
  // Shown without focus: the user may be working elsewhere while the app starts.
  m_app.executor().post([this, weak] {
    auto target = weak.lock();
    if (!target || target->is_closed()) return;
    target->show();
    m_windows.apply_initial_fullscreen(*target);
  });
}

void Lifecycle::start_reveal_fallback(shell::Window& main_window) {
  expect_main_thread(m_app.executor());
  std::weak_ptr<shell::Window> weak = main_window.weak_from_this();
  // The tray is asked when the timer fires, not when it is armed, so a tray registered within
  // those seconds keeps the window hidden. The task captures `this`, so the Lifecycle must outlive
  // it.
  m_app.executor().post_after(kRevealFallbackDelay, [this, weak] {
    if (starts_in_tray()) return;
    if (auto target = weak.lock()) reveal_startup_window(*target);
  });
}

void Lifecycle::handle_page_load(shell::Window& window, shell::LoadEvent event,
                                 const std::string& url) {
  expect_main_thread(m_app.executor());
  if (event != shell::LoadEvent::Finished) return;
  // A finished about:blank would otherwise use up the one reveal before the real page is there.
  if (is_about_address(url)) return;
  const std::string& label = window.label();
  if (label == kMainWindowLabel) {
    // Returns without setting m_revealed, so a later load or the fallback can still reveal the
    // window if no tray is registered by then.
    if (starts_in_tray()) return;
    reveal_startup_window(window);
  } else if (label.starts_with("vimo-")) {
    // These windows bypass the once-only flag: each finished load outside about: reaches
    // show_window.
    m_windows.show_window(window);
  }
}

shell::CloseResponse Lifecycle::handle_close_requested(shell::Window& window) {
  expect_main_thread(m_app.executor());
  const bool main_window = window.label() == kMainWindowLabel;
  // Saved before the choice between closing and hiding, so the address is kept either way.
  if (m_values.remember_last_url && main_window) save_last_url(m_app, m_paths);
  if (!(m_values.hide_on_close && main_window)) return shell::CloseResponse::Allow;

  // Marks the reveal as done; otherwise a page still loading, or the pending fallback, would bring
  // back the window the user has just closed.
  m_revealed.store(true);
  std::weak_ptr<shell::Window> weak = window.weak_from_this();
  m_app.executor().post([this, weak] {
    auto target = weak.lock();
    if (!target || target->is_closed()) return;
    if (!target->is_fullscreen()) {
      target->hide();
      return;
    }
    target->set_fullscreen(false);
    m_app.executor().post_after(kLeaveFullscreenDelay, [weak] {
      if (auto later = weak.lock(); later && !later->is_closed()) later->hide();
    });
  });
  return shell::CloseResponse::Prevent;
}

void Lifecycle::handle_run_event(shell::RunEvent event) {
  expect_main_thread(m_app.executor());
  // Also covers an exit that no close request of the main window came before.
  if (event == shell::RunEvent::Exit && m_values.remember_last_url) save_last_url(m_app, m_paths);
}

void Lifecycle::handle_second_instance() {
  expect_main_thread(m_app.executor());
  auto main_window = m_app.window(kMainWindowLabel);
  // On Linux a launcher starts the program again where macOS sends a reopen: with no window on
  // screen, this launch is that reopen and brings the main window back. Otherwise a hidden main
  // window could never return with multi_window on, each launch adding a window instead.
  if (m_values.multi_window && (!main_window || any_window_on_screen(m_app))) {
    m_windows.open_additional_window_safe();
    return;
  }
  if (!main_window) return;
  // The window is shown directly below, so the automatic reveal must not follow with a second
  // show.
  m_revealed.store(true);
  main_window->unminimize();
  main_window->show();
  m_windows.apply_initial_fullscreen(*main_window);
  main_window->set_focus();
}

void Lifecycle::hide_all_windows() {
  expect_main_thread(m_app.executor());
  for (const auto& window : m_app.windows())
    window->hide();
}

void Lifecycle::show_all_windows() {
  expect_main_thread(m_app.executor());
  // One list serves both the loop and the choice of focus, which comes after all windows are
  // shown.
  const auto windows = m_app.windows();
  for (const auto& window : windows) {
    window->unminimize();
    window->show();
    m_windows.apply_initial_fullscreen(*window);
  }
  if (auto main_window = m_app.window(kMainWindowLabel)) {
    main_window->set_focus();
  } else if (!windows.empty()) {
    windows.front()->set_focus();
  }
}

void Lifecycle::toggle_all_windows() {
  expect_main_thread(m_app.executor());
  // One window on screen is enough to hide all: with one visible and two minimized, this call
  // hides the three and the next restores them.
  if (any_window_on_screen(m_app)) {
    hide_all_windows();
  } else {
    show_all_windows();
  }
}

std::shared_ptr<shell::Window> focused_window(shell::App& app) {
  for (const auto& window : app.windows()) {
    if (window->is_focused()) return window;
  }
  return app.window(kMainWindowLabel);
}

}  // namespace vimo
