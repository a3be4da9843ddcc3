#pragma once

// The reveal of the main window and the handlers the shell calls for page loads, close requests,
// run events and second launches, with the show/hide operations of all windows.
#include <atomic>
#include <memory>
#include <string>

#include "app/config/wrapper_config.h"
#include "app/window/windows.h"
#include "shell/app.h"

namespace vimo {

// Values taken once from the configuration at start-up and handed to the handlers.
struct StartupValues {
  bool tray_enabled = false;
  bool hide_on_close = false;
  bool remember_last_url = false;
  std::string activation_shortcut;
  bool fullscreen = false;
  bool start_to_tray = false;
  // The first window's hide_dock_icon, which only a tray can stand in for.
  bool tray_only = false;
  bool multi_instance = false;
  bool multi_window = false;
  bool find_enabled = false;
  // The browser keys of a window (reload, zoom, history, close, quit, copy address, home, full
  // screen); disabled_web_shortcuts leaves them to the page.
  bool web_keys = true;
};

// Needs at least one window configuration.
StartupValues take_startup_values(const config::VimoConfig& wrapper);

// Main thread only.
class Lifecycle {
 public:
  Lifecycle(StartupValues values, shell::App& app, const shell::Paths& paths, Windows& windows)
      : m_values(std::move(values)), m_app(app), m_paths(paths), m_windows(windows) {}

  [[nodiscard]] const StartupValues& values() const { return m_values; }
  // The flag that makes the automatic reveal happen at most once. It only ever goes from false
  // to true.
  [[nodiscard]] std::atomic<bool>& revealed() { return m_revealed; }

  // The tray says whether its item is registered with a tray host now. Start-to-tray keeps the
  // main window hidden only while one is: without a tray on screen nothing could bring it back,
  // so until then the window is revealed as if start-to-tray were off.
  void set_tray_registered(bool registered) { m_tray_registered = registered; }

  void reveal_startup_window(shell::Window& window);
  // Reveals the main window after 3 s unless something revealed it first or it starts in the
  // tray.
  void start_reveal_fallback(shell::Window& main_window);

  void handle_page_load(shell::Window& window, shell::LoadEvent event, const std::string& url);
  shell::CloseResponse handle_close_requested(shell::Window& window);
  void handle_run_event(shell::RunEvent event);
  void handle_second_instance();

  void hide_all_windows();
  void show_all_windows();
  void toggle_all_windows();

 private:
  [[nodiscard]] bool starts_in_tray() const { return m_values.start_to_tray && m_tray_registered; }

  StartupValues m_values;
  shell::App& m_app;
  const shell::Paths& m_paths;
  Windows& m_windows;
  // Atomic only because the flag is process-wide: it is changed on the main thread alone.
  std::atomic<bool> m_revealed{false};
  bool m_tray_registered = false;
};

// The window that has focus, else the main window, else none.
std::shared_ptr<shell::Window> focused_window(shell::App& app);

}  // namespace vimo
