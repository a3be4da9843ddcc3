#pragma once

// What an app window adds to its page's own context menu (the entries the listener gives for
// what is under the pointer), the keys it hands to the listener before the page or the menu
// sees them (App::set_window_keys), and the order of the rest: the page first, then the menu.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

class WindowHost;

// Connects the context-menu and key signals of the window labelled `label`; the connections must
// not outlive `host`.
std::vector<SignalConnection> connect_page_menu_and_keys(WindowHost& host, const std::string& label,
                                                         GtkWindow* window, WebKitWebView* view);

}  // namespace vimo::shell::gtk
