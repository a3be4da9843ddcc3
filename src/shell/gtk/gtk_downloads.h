#pragma once

#include <webkit2/webkit2.h>

namespace vimo::shell::gtk {

class WindowHost;

// Hands every download that `context` starts to the app's download hooks: the destination is
// asked in "decide-destination" (a refusal cancels the download), the end in "finished".
void watch_downloads(WebKitWebContext* context, WindowHost& host);

}  // namespace vimo::shell::gtk
