#pragma once

// The shell's own window commands that the capability list grants to pages
// ("plugin:window|close" and the like). Each acts on the window named by its `label` argument, or
// on the calling window when the call names none.
#include "shell/app.h"
#include "shell/bridge/bridge.h"

namespace vimo::shell {

// Returns true when `call.command` is one of the window commands and answers it; false, with the
// call untouched, otherwise. Main thread only.
bool dispatch_window_command(App& app, bridge::Call& call);

}  // namespace vimo::shell
