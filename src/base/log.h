#pragma once

#include <string_view>

namespace vimo {

// Writes one line "[Vimo] {text}" to standard error. Used for failures that have no caller to
// answer; the program goes on. Safe to call from any thread: each line is written whole.
void log_line(std::string_view text);

}  // namespace vimo
