#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/extensions/host.h"
#include "app/extensions/tabs.h"
#include "app/window/multi_window_state.h"
#include "app/window/window_builder.h"
#include "shell/app.h"

namespace vimo {

// The window operations of the application: building, opening, showing and the initial full
// screen. One per process, made by setup with the application-wide window state.
class Windows {
 public:
  Windows(shell::App& app, const shell::Paths& paths, MultiWindowState& state)
      : m_app(app),
        m_paths(paths),
        m_state(state),
        m_extensions(app.executor(),
                     [this, &app](std::vector<shell::HostedExtension> loaded) {
                       if (m_extensions_loaded) m_extensions_loaded(loaded);
                       if (shell::ExtensionSupport* support = app.extension_support())
                         support->host_extensions(std::move(loaded));
                     }),
        m_extension_tabs(app.executor(), [this] { return m_extensions.host(); }) {}

  Result<std::shared_ptr<shell::Window>> build_window(const config::VimoConfig& wrapper,
                                                      const config::ShellConfig& shell,
                                                      WindowParams params);

  Result<std::shared_ptr<shell::Window>> open_configured_window(const config::VimoConfig& wrapper,
                                                                const config::ShellConfig& shell,
                                                                std::string label);
  // Opens "vimo-{n}" and shows it after 3 s unless its first page showed it sooner. A failure is
  // silent; its number stays used.
  void open_additional_window_safe();
  // Shows a hidden window with its initial full screen and focus.
  void show_window(shell::Window& window);
  // Full screen for a window configured so, at most once per label.
  void apply_initial_fullscreen(shell::Window& window);

  // A page's request for a new window, answered with the popup or refused (null).
  std::shared_ptr<shell::Window> handle_new_window(const shell::NewWindowRequest& request,
                                                   const config::VimoConfig& wrapper,
                                                   const config::ShellConfig& shell,
                                                   bool new_window);

  [[nodiscard]] MultiWindowState& state() { return m_state; }
  [[nodiscard]] shell::App& app() { return m_app; }
  // The host of `folder`'s extensions, built now unless it exists (see HostSlot).
  extensions::Host* extension_host_for(const std::filesystem::path& folder, bool incognito) {
    return m_extensions.configuration(folder, incognito);
  }
  // The extension host, once a window has been built with extensions; none before.
  [[nodiscard]] extensions::Host* extension_host() { return m_extensions.host(); }
  // Told of the loaded extensions each time the set grows, just before the shell hosts it.
  void on_extensions_loaded(
      std::function<void(const std::vector<shell::HostedExtension>&)> loaded) {
    m_extensions_loaded = std::move(loaded);
  }
  // The windows built with extensions, as the extensions' tabs.
  [[nodiscard]] extensions::Tabs& extension_tabs() { return m_extension_tabs; }
  // Told once, when the extension host is built.
  void on_extension_host(std::function<void(extensions::Host&)> made) {
    m_extensions.on_host(std::move(made));
  }

 private:
  shell::App& m_app;
  const shell::Paths& m_paths;
  MultiWindowState& m_state;
  std::function<void(const std::vector<shell::HostedExtension>&)> m_extensions_loaded;
  extensions::HostSlot m_extensions;
  extensions::Tabs m_extension_tabs;
  // Kept although every caller is on the main thread: the set of labels is process-wide.
  std::mutex m_fullscreen_lock;
  std::vector<std::string> m_fullscreen_labels;
};

// History, home and reload of a window's web view, for the menu, the commands and the buttons.
void history_step(shell::Window& window, shell::HistoryDirection direction);
void navigate_home(const MultiWindowState* state, shell::Window& window);
void reload_webview(shell::Window& window);

}  // namespace vimo
