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
  bool multi_instance = false;
  bool multi_window = false;
  bool find_enabled = false;
};

// Needs at least one window configuration.
StartupValues take_startup_values(const config::VimoConfig& wrapper);

class Lifecycle {
 public:
  explicit Lifecycle(StartupValues values) : m_values(std::move(values)) {}

  [[nodiscard]] const StartupValues& values() const { return m_values; }
  // The process-wide flag that makes the automatic reveal happen at most once. It only ever
  // goes from false to true.
  [[nodiscard]] std::atomic<bool>& revealed() { return m_revealed; }

  // Setup hands over the window operations once it has made them.
  void attach(Windows& windows) { m_windows = &windows; }

  // The tray says whether its item is registered with a tray host now. Start-to-tray keeps the
  // main window hidden only while one is: without a tray on screen nothing could bring it back,
  // so until then the window is revealed as if start-to-tray were off.
  void set_tray_registered(bool registered) { m_tray_registered = registered; }

  void reveal_startup_window(shell::App& app, const std::shared_ptr<shell::Window>& window);
  // Reveals the main window after 3 s unless something revealed it first or it starts in the
  // tray.
  void start_reveal_fallback(shell::App& app, const std::shared_ptr<shell::Window>& main_window);

  void handle_page_load(shell::App& app, shell::WebView& webview, shell::LoadEvent event,
                        const std::string& url);
  shell::CloseResponse handle_close_requested(shell::App& app, shell::Window& window);
  void handle_run_event(shell::App& app, shell::RunEvent event);
  void handle_second_instance(shell::App& app);

  void hide_all_windows(shell::App& app);
  void show_all_windows(shell::App& app);
  void toggle_all_windows(shell::App& app);

 private:
  void apply_initial_fullscreen(shell::Window& window);
  [[nodiscard]] bool starts_in_tray() const { return m_values.start_to_tray && m_tray_registered; }

  StartupValues m_values;
  std::atomic<bool> m_revealed{false};
  bool m_tray_registered = false;
  Windows* m_windows = nullptr;
};

// The window that has focus, else the main window, else none.
std::shared_ptr<shell::Window> focused_window(shell::App& app);

}  // namespace vimo
