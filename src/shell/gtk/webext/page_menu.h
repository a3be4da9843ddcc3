#pragma once

// The web-process half of the extensions' context-menu entries: the selected text and the
// address and number of the frame under the pointer, which the UI process cannot read, travel
// with the menu.
#include <webkit2/webkit-web-extension.h>

namespace vimo::shell::gtk::webext {

// The number the app knows a frame of `page` by (0 for the top frame) whose document's context
// in `world` is `context`; 0 when none is known.
using FrameOfContext = guint64 (*)(WebKitWebPage* page, JSCContext* context,
                                   WebKitScriptWorld* world);

void watch_context_menu(WebKitWebPage* page, FrameOfContext frame_of);

}  // namespace vimo::shell::gtk::webext
