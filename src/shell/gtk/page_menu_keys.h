#pragma once

// What an app window adds to its page's own context menu (the entries the listener gives for
// what is under the pointer), the keys it hands to the listener before the page or the menu
// sees them (App::set_window_keys), and the order of the rest: the page first, then the menu.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/glib_ptr.h"
#include "shell/key_presses.h"

namespace vimo::shell::gtk {

class WindowHost;

// Connects the context-menu and key signals of the window labelled `label`; the connections must
// not outlive `host`.
std::vector<SignalConnection> connect_page_menu_and_keys(WindowHost& host, const std::string& label,
                                                         GtkWindow* window, WebKitWebView* view);

// The presses and releases `window` has seen, made when first asked for, freed with the window.
// Its menu's drop-downs, which take the keyboard while open, add theirs.
KeyPresses& key_presses_of(GtkWindow* window);

}  // namespace vimo::shell::gtk
