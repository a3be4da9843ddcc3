#pragma once

// What the menu, the tray and the activation shortcut may do to the application. Setup fills it
// from the lifecycle and the window operations, so these controls need neither.
#include <atomic>
#include <functional>
#include <memory>

#include "shell/app.h"
#include "shell/facilities.h"

namespace vimo {

struct AppControls {
  shell::App& app;
  // The facilities the controls act through.
  shell::Clipboard& clipboard;
  shell::Desktop& desktop;
  shell::WindowStates& window_states;
  shell::Tray& tray;
  shell::GlobalShortcuts& global_shortcuts;
  // The process-wide flag of the automatic reveal: every control that shows or hides windows
  // sets it, so the reveal cannot undo what the user chose.
  std::atomic<bool>& revealed;
  std::function<void()> hide_all_windows;
  std::function<void()> show_all_windows;
  std::function<void()> toggle_all_windows;
  std::function<void()> open_additional_window;
  // The focused window, else the main window, else none.
  std::function<std::shared_ptr<shell::Window>()> focused_window;
};

}  // namespace vimo
