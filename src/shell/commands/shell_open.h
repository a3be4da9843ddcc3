#pragma once

// "plugin:shell|open": a page asks to open an address in the user's default handler. Only web,
// mail and telephone addresses are opened, so that no page can make the app open a local file or
// start a program.
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/bridge.h"
#include "shell/desktop.h"

namespace vimo::shell {

inline constexpr std::string_view kShellOpenCommand = "plugin:shell|open";

// The address to hand to the default handler (the parser's serialization of `path`), or the
// refusal text.
Result<std::string> openable_address(std::string_view path);

// The open command, for the command table; it opens through `desktop`, on the main thread.
std::vector<bridge::Command> shell_open_commands(Desktop& desktop);

}  // namespace vimo::shell
