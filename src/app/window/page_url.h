#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"

namespace vimo {

// The address a window's web view shows, or none. Callable from any thread: off the main thread
// the question is posted there and an answer later than 500 ms counts as none.
std::optional<std::string> page_url(shell::App& app, const std::shared_ptr<shell::Window>& window);

}  // namespace vimo
