/*
 * Turns requests for windows into WindowParams for build_window, and shows, focuses and navigates
 * the results. Configured windows are built hidden and appear later through show_window; popups
 * are built visible, and build_window then applies their initial full screen itself. Additional
 * windows and popups draw their numbers from one counter in the shared window state. The member
 * functions expect the main thread, while the free functions at the end act on a window's web view
 * without checking.
 */
#include "app/window/windows.h"

#include <algorithm>
#include <chrono>

#include "app/window/labels.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/url/url.h"
#include "page_scripts/shell_names.h"

namespace vimo {

namespace {

constexpr auto kAdditionalWindowShowDelay = std::chrono::seconds(3);

}  // namespace

Result<std::shared_ptr<shell::Window>> Windows::open_configured_window(
    const config::VimoConfig& wrapper, const config::ShellConfig& shell, std::string label) {
  expect_main_thread(m_app.executor());
  if (wrapper.windows.empty()) {
    return fail(std::string("vimo.json must define at least one window configuration"));
  }
  const auto& window = wrapper.windows.front();
  // Checking here, ahead of build_window, means a wrong type is reported before the data folder is
  // created.
  if (!window.is_web() && !window.is_local()) {
    return fail("url_type must be 'web' or 'local', got '" + window.url_type + "'");
  }
  WindowParams params;
  params.url = window.url;
  params.label = std::move(label);
  params.visible = false;
  return build_window(wrapper, shell, std::move(params));
}

void Windows::open_additional_window_safe() {
  expect_main_thread(m_app.executor());
  const std::string label = additional_window_label(m_state.next_window_number());
  auto opened = open_configured_window(m_state.wrapper_config, m_state.shell_config, label);
  if (!opened) return;
  std::weak_ptr<shell::Window> weak = *opened;
  // The task holds the window weakly, so a window closed within the delay is not revived, but it
  // holds `this` directly: this object must outlive the queued task.
  m_app.executor().post_after(kAdditionalWindowShowDelay, [this, weak] {
    if (auto window = weak.lock(); window && !window->is_closed()) show_window(*window);
  });
}

void Windows::show_window(shell::Window& window) {
  expect_main_thread(m_app.executor());
  // A window already on screen is left untouched, so the delayed call for an additional window
  // does not steal the focus if something showed it earlier.
  if (window.is_visible()) return;
  window.show();
  apply_initial_fullscreen(window);
  window.set_focus();
}

void Windows::apply_initial_fullscreen(shell::Window& window) {
  expect_main_thread(m_app.executor());
  // The wish is read from the shared state's first configuration, not from the window, so popups
  // follow it as well.
  const bool wish =
      !m_state.wrapper_config.windows.empty() && m_state.wrapper_config.windows.front().fullscreen;
  std::lock_guard lock(m_fullscreen_lock);
  if (!wish) return;
  const bool done = std::find(m_fullscreen_labels.begin(), m_fullscreen_labels.end(),
                              window.label()) != m_fullscreen_labels.end();
  if (done) return;
  if (!window.is_fullscreen()) window.set_fullscreen(true);
  // The label is recorded even if the window was already full screen. A user who leaves full
  // screen is therefore not forced back when the window is hidden and shown again.
  m_fullscreen_labels.push_back(window.label());
}

std::shared_ptr<shell::Window> Windows::handle_new_window(const shell::NewWindowRequest& request,
                                                          const config::VimoConfig& wrapper,
                                                          const config::ShellConfig& shell,
                                                          bool new_window) {
  expect_main_thread(m_app.executor());
  auto requested = url::Url::parse(request.url);
  // With new windows switched off, a request still passes if it is for "about:blank" or names a
  // size. An address that cannot be parsed counts as not blank. Refusing here uses up no window
  // number.
  if (!new_window) {
    const bool blank =
        requested && requested->scheme() == "about" && requested->pathname() == "blank";
    if (!blank && !request.requested_size) return nullptr;
  }
  const std::string label = popup_window_label(m_state.next_window_number());
  PopupFeatures features;
  // A zero or negative side stays unset, and build_window fills it from the ordinary window size:
  // a request for 500 by 0 gets width 500 and the usual height.
  if (request.requested_size) {
    if (request.requested_size->width > 0) features.width = request.requested_size->width;
    if (request.requested_size->height > 0) features.height = request.requested_size->height;
  }
  features.position = request.requested_position;
  features.opener = request.opener;
  WindowParams params;
  params.url = "about:blank";
  params.label = label;
  params.features = std::move(features);
  params.visible = true;
  auto built = build_window(wrapper, shell, std::move(params));
  if (!built) {
    log_line("Failed to open requested window: " + built.error());
    return nullptr;
  }
  std::shared_ptr<shell::Window> popup = *built;
  // The requested host serves as the title until the page reports one that is not blank. A request
  // without a host, such as "about:blank", keeps the configured title.
  if (requested && !requested->hostname().empty())
    popup->set_title(std::string(requested->hostname()));
  popup->set_focus();
  return popup;
}

void history_step(shell::Window& window, shell::HistoryDirection direction) {
  // A web view without an entry in that direction stays where it is, silently.
  if (direction == shell::HistoryDirection::Back) {
    window.webview().go_back();
  } else {
    window.webview().go_forward();
  }
}

void navigate_home(const MultiWindowState* state, shell::Window& window) {
  if (is_popup_label(window.label())) return;
  std::optional<std::string> home;
  if (state && !state->wrapper_config.windows.empty()) {
    const auto& first = state->wrapper_config.windows.front();
    std::string text;
    if (first.is_web()) text = first.url;
    if (first.is_local()) text = std::string(page_js::kAppPageOrigin) + "/" + first.url;
    // The text stays empty when the configuration is neither web nor local, which leaves `home`
    // unset just as a failed parse does.
    if (auto parsed = url::Url::parse(text); parsed && !text.empty()) {
      home = std::string(parsed->href());
    }
  }
  // With no usable address in the state, the page navigates itself from the configuration object
  // that page_scripts put into it. The browser resolves a relative value there against the current
  // page.
  if (!home) {
    window.webview().evaluate_script("window.location.href = window.vimoConfig.url");
    return;
  }
  if (auto loaded = window.webview().load_url(*home); !loaded) {
    log_line("Failed to navigate to home URL: " + loaded.error());
  }
}

void reload_webview(shell::Window& window) {
  if (auto reloaded = window.webview().reload(); !reloaded) {
    log_line("Failed to reload webview: " + reloaded.error());
  }
}

}  // namespace vimo
