/*
 * Carries window state between live GTK windows and a JSON store in the app's config folder.
 * load() creates the store; until it has, restoring and saving do nothing. restore() applies a
 * saved entry to a window, while remember() copies a window into the store in memory and write()
 * puts the store on disk, once per closing window or once for all open windows in save().
 */
#include "shell/gtk/gtk_window_state.h"

#include "base/log.h"
#include "shell/gtk/gtk_window.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kWindowStateFile = "window-state.json";

}  // namespace

GtkWindowStates::GtkWindowStates(std::optional<WindowStateOptions> options, const Paths& paths,
                                 OpenWindows open_windows)
    : m_options(std::move(options)), m_paths(paths), m_open_windows(std::move(open_windows)) {}

void GtkWindowStates::load() {
  if (!m_options) return;
  auto dir = m_paths.app_config_dir();
  if (!dir) return;
  m_store.emplace(*dir / kWindowStateFile);
  // A failed read is only logged: the store stays in place, so later saves still go through it.
  if (auto loaded = m_store->load(); !loaded) {
    log_line("Failed to read the window state: " + loaded.error());
  }
}

bool GtkWindowStates::remembered(const std::string& label) const {
  return m_store && m_options && (!m_options->filter || m_options->filter(label));
}

// Applies what is both named in the flags and present in the saved entry. Size and position come
// before maximizing and full screen, so that the placed geometry is what the window returns to. A
// saved false for the last three leaves the window as it was built.
void GtkWindowStates::restore(GtkWindowImpl& window) {
  if (!remembered(window.label())) return;
  auto saved = m_store->get(window.label());
  if (!saved) return;
  const unsigned flags = m_options->flags;
  if ((flags & kStateDecorations) && saved->decorated) {
    gtk_window_set_decorated(window.native_window(), *saved->decorated);
  }
  // The file may hold any size and any position (another monitor's, one since unplugged).
  std::optional<Size> size;
  std::optional<Position> position;
  if ((flags & kStateSize) && saved->size) size = saved->size;
  if ((flags & kStatePosition) && saved->position) position = saved->position;
  if (size || position) window.place(size, position);
  if ((flags & kStateMaximized) && saved->maximized.value_or(false)) window.maximize();
  if ((flags & kStateFullscreen) && saved->fullscreen.value_or(false)) window.set_fullscreen(true);
  if ((flags & kStateVisible) && saved->visible.value_or(false)) window.show();
}

void GtkWindowStates::remember(GtkWindowImpl& window, unsigned flags) {
  if (!remembered(window.label())) return;
  SavedWindowState state;
  // A maximized or full-screen window's size is the screen's; keep the size it returns to.
  if (window.is_maximized() || window.is_fullscreen()) {
    // With size, position and maximized asked for, only maximized is left to store.
    flags &= ~static_cast<unsigned>(kStateSize | kStatePosition);
  }
  state.size = window.inner_size();
  // A window never seen on screen has no place of its own yet: the one saved before stays.
  state.position = window.known_position();
  if (!state.position) flags &= ~static_cast<unsigned>(kStatePosition);
  state.maximized = window.is_maximized();
  state.visible = window.is_visible();
  state.decorated = window.is_decorated();
  state.fullscreen = window.is_fullscreen();
  m_store->put(window.label(), state, flags);
}

// Needs m_store: save() checks it directly, window_closing() through remembered().
void GtkWindowStates::write() {
  if (auto saved = m_store->save(); !saved) {
    log_line("Failed to save the window state: " + saved.error());
  }
}

void GtkWindowStates::save(unsigned flags) {
  if (!m_store) return;
  for (const auto& window : m_open_windows()) {
    if (!window->is_closed()) remember(*window, flags);
  }
  write();
}

// Must run while the GTK window still exists, since remember() reads it.
void GtkWindowStates::window_closing(GtkWindowImpl& window) {
  if (!remembered(window.label())) return;
  remember(window, m_options->flags);
  write();
}

void GtkWindowStates::app_exiting() {
  if (m_options) save(m_options->flags);
}

}  // namespace vimo::shell::gtk
