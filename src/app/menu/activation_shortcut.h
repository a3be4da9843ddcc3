#pragma once

// The system-wide shortcut that shows or hides all windows.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "app/menu/controls.h"
#include "base/executor.h"
#include "shell/key_combo.h"

namespace vimo {

// The shortcut arrives as a press and a release. Events closer than 300 ms to the last one that
// passed are dropped, so a quick press-and-release acts once and a held one twice.
class ShortcutDebounce {
 public:
  static constexpr std::chrono::milliseconds kInterval{300};

  // Counts set-up as an event: a shortcut still held from before is ignored.
  explicit ShortcutDebounce(const Clock& clock) : m_clock(clock), m_last(clock.now()) {}

  // True when the event passes; it then becomes the last one.
  bool pass();

 private:
  const Clock& m_clock;
  std::mutex m_lock;
  Clock::TimePoint m_last;
};

struct ActivationShortcut {
  explicit ActivationShortcut(AppControls app_controls) : controls(std::move(app_controls)) {}

  AppControls controls;
  std::optional<shell::KeyCombo> shortcut;
  std::optional<ShortcutDebounce> debounce;
};

// Parses `text` and binds it; every failure is one line on standard error and the app goes on
// without the shortcut. Nothing when `text` is empty. `state` must live as long as the process.
void set_global_shortcut(ActivationShortcut& state, const Clock& clock, const std::string& text);

// Every press and release of a bound shortcut.
void handle_activation_shortcut(ActivationShortcut& state, const shell::KeyCombo& fired);

}  // namespace vimo
