#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/window/multi_window_state.h"
#include "shell/app.h"

namespace vimo {

// What a page asked for with its new window.
struct PopupFeatures {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<shell::Position> position;
  std::shared_ptr<shell::PopupOpener> opener;
};

struct WindowParams {
  std::string url;
  std::string label;
  // Present exactly for a popup requested by a page.
  std::optional<PopupFeatures> features;
  // Popups are shown once built; configured windows are shown later by the lifecycle.
  bool visible = false;
};

// What the window builder asks of the hosted extensions, when a folder of them is configured.
class WindowExtensions {
 public:
  virtual ~WindowExtensions() = default;
  // A window other than a popup is about to be built: whether it becomes one of the extensions'
  // tabs (the host is made for the first window that finds extensions in the folder), and if so
  // whether they are ready (no folder and no background page still loading).
  virtual std::optional<bool> new_tab() = 0;
  // The window so announced, once built.
  virtual void add_tab(const std::shared_ptr<shell::Window>& window) = 0;
  // Every title of a tab's page, whatever the window does with it.
  virtual void tab_title_changed(shell::Window& window, const std::string& title) = 0;
  // Runs `run` once the extensions are ready, or once they have had long enough.
  virtual void when_ready(std::function<void()> run) = 0;
};

// The window operations of the application: building, opening, showing and the initial full
// screen. One per process, made by setup with the application-wide window state.
class Windows {
 public:
  // `extensions` (none when no folder of them is configured) outlives the windows' operations.
  Windows(shell::App& app, const shell::Paths& paths, MultiWindowState& state,
          WindowExtensions* extensions = nullptr)
      : m_app(app), m_paths(paths), m_state(state), m_extensions(extensions) {}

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

 private:
  shell::App& m_app;
  const shell::Paths& m_paths;
  MultiWindowState& m_state;
  WindowExtensions* m_extensions;
  // Kept although every caller is on the main thread: the set of labels is process-wide.
  std::mutex m_fullscreen_lock;
  std::vector<std::string> m_fullscreen_labels;
};

// History, home and reload of a window's web view, for the menu, the commands and the buttons.
void history_step(shell::Window& window, shell::HistoryDirection direction);
void navigate_home(const MultiWindowState* state, shell::Window& window);
void reload_webview(shell::Window& window);

}  // namespace vimo
