#pragma once

// The web-process half of the extensions' context-menu entries: the selected text and the
// address and number of the frame under the pointer, which the UI process cannot read, travel
// with the menu.
#include <webkit2/webkit-web-extension.h>

namespace vimo::shell::gtk::webext {

void watch_context_menu(WebKitWebPage* page);

}  // namespace vimo::shell::gtk::webext
