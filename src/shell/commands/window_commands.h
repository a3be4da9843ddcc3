#pragma once

// The shell's own window commands that the capability list grants to pages
// ("plugin:window|close" and the like). Each acts on the window named by its `label` argument, or
// on the calling window when the call names none.
#include <vector>

#include "shell/app.h"
#include "shell/bridge/bridge.h"

namespace vimo::shell {

// The window commands, for the command table; they act on `app`'s windows, on the main thread.
std::vector<bridge::Command> window_commands(App& app);

}  // namespace vimo::shell
