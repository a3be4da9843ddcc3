#pragma once

#include <gdk/gdk.h>

#include <vector>

#include "shell/global_shortcut.h"

namespace vimo::shell::gtk {

// Global shortcuts as passive key grabs on the X11 root window. Wayland lets no ordinary program
// grab keys, so start() fails there.
class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts() = default;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;
  ~X11GlobalShortcuts() override;

  Status start(Handler handler) override;
  Status add(const KeyCombo& combo) override;

 private:
  struct Grab {
    KeyCombo combo;
    unsigned keycode;
    unsigned modifiers;  // X11 modifier mask
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data);

  Handler m_handler;
  bool m_started = false;
  std::vector<Grab> m_grabs;
};

}  // namespace vimo::shell::gtk
