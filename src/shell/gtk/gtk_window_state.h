#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/app.h"
#include "shell/window_state.h"

namespace vimo::shell::gtk {

class GtkWindowImpl;

// The window-state file mapped onto GTK windows: a remembered window gets its saved state when it
// is built and has its state written when it closes and when the app ends. Main thread only.
class GtkWindowStates final : public WindowStates {
 public:
  using OpenWindows = std::function<std::vector<std::shared_ptr<GtkWindowImpl>>()>;

  // Without options nothing is remembered.
  GtkWindowStates(std::optional<WindowStateOptions> options, const Paths& paths,
                  OpenWindows open_windows);

  // Reads the file, once the app's folders are private.
  void load();

  void save(unsigned flags) override;

  // With the flags the app was built with; the window stays wholly on a monitor's work area.
  void restore(GtkWindowImpl& window);
  void window_closing(GtkWindowImpl& window);
  void app_exiting();

 private:
  [[nodiscard]] bool remembered(const std::string& label) const;
  void remember(GtkWindowImpl& window, unsigned flags);
  void write();

  std::optional<WindowStateOptions> m_options;
  const Paths& m_paths;
  std::optional<WindowStateStore> m_store;
  OpenWindows m_open_windows;
};

}  // namespace vimo::shell::gtk
