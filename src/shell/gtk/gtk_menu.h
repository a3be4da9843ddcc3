#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "shell/menu.h"

namespace vimo::shell::gtk {

class GtkWindowImpl;
class WindowHost;

// The application menu in every window: a menu bar above the page, or, in a window with a header
// bar, the same menu behind a menu button at the bar's start (a menu bar under a header bar would
// give the window two title rows). The accelerators belong to the window, not to the menu
// widgets, so they work with the menu closed or out of sight (full screen).
class GtkAppMenu final : public AppMenu {
 public:
  explicit GtkAppMenu(WindowHost& host) : m_host(host) {}

  Status set_application_menu(MenuBar menu, EventHandler on_event) override;
  // Gives a new window the menu; nothing before one is set.
  void attach(GtkWindowImpl& window);

  // One row of one window, as its signal and accelerator closures carry it.
  struct Target;

 private:
  void activate(const std::string& label, const MenuItem& item);
  void act_standard(const std::string& label, StandardItem item, const std::string& text);

  WindowHost& m_host;
  std::optional<MenuBar> m_menu;
  EventHandler m_handler;
};

// Whether `event` is one of the keys the application menu of `window` acts on.
bool is_menu_key(GtkWindow* window, const GdkEventKey* event);

class GtkClipboardText final : public Clipboard {
 public:
  void set_text(const std::string& text) override;
  // Hands our clipboard text to the desktop's clipboard manager, if one runs, before we exit.
  void store();

 private:
  bool m_owned = false;
};

}  // namespace vimo::shell::gtk
