#pragma once

// "plugin:shell|open": a page asks to open an address in the user's default handler. Only web,
// mail and telephone addresses are opened, so that no page can make the app open a local file or
// start a program.
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/bridge/bridge.h"

namespace vimo::shell {

inline constexpr std::string_view kShellOpenCommand = "plugin:shell|open";

// The address to hand to the default handler (the parser's serialization of `path`), or the
// refusal text.
Result<std::string> openable_address(std::string_view path);

// Returns true when `call.command` is the open command and answers it; false, with the call
// untouched, otherwise. Main thread only.
bool dispatch_shell_open(App& app, bridge::Call& call);

}  // namespace vimo::shell
