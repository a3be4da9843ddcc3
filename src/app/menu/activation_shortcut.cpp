/*
 * Binds one global key combination and turns its events into a toggle of all windows.
 * set_global_shortcut stores the combination and debounce in the state that
 * handle_activation_shortcut then reads for each event.
 */
#include "app/menu/activation_shortcut.h"

#include "app/menu/shortcut_parser.h"
#include "base/log.h"

namespace vimo {

bool ShortcutDebounce::pass() {
  std::lock_guard lock(m_lock);
  const Clock::TimePoint now = m_clock.now();
  // With the last passed event at 1000 ms, one at 1299 is dropped and one at 1300 passes. Dropped
  // events leave m_last alone.
  if (now - m_last < kInterval) return false;
  m_last = now;
  return true;
}

void set_global_shortcut(ActivationShortcut& state, const Clock& clock, const std::string& text) {
  if (text.empty()) return;
  auto parsed = parse_shortcut(text);
  if (!parsed) {
    log_line("Invalid activation shortcut '" + text + "': " + parsed.error());
    return;
  }
  // Both are stored before start, so an event that arrives at once finds them ready.
  state.shortcut = *parsed;
  state.debounce.emplace(clock);
  shell::GlobalShortcuts& shortcuts = state.controls.global_shortcuts;
  if (auto started = shortcuts.start([&state](const shell::KeyCombo& fired, shell::KeyState) {
        handle_activation_shortcut(state, fired);
      });
      !started) {
    log_line("Failed to register global shortcut plugin '" + text + "': " + started.error() +
             "; continuing without it.");
    return;
  }
  if (auto bound = shortcuts.add(*parsed); !bound) {
    log_line("Failed to bind global shortcut '" + text + "': " + bound.error());
  }
}

void handle_activation_shortcut(ActivationShortcut& state, const shell::KeyCombo& fired) {
  if (!state.debounce || !state.debounce->pass()) return;
  if (!state.shortcut || fired != *state.shortcut) return;
  // Set before the toggle, so a pending start-up reveal cannot bring back windows this hides.
  state.controls.revealed.store(true);
  if (state.controls.toggle_all_windows) state.controls.toggle_all_windows();
}

}  // namespace vimo
