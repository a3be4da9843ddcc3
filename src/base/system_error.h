#pragma once

// The text of an errno value, for messages that name why a system call failed.
#include <string>

namespace vimo {

// strerror's text, safe on any thread (std::strerror may share one buffer between threads, and
// downloads and key operations report their errors from workers).
[[nodiscard]] std::string errno_text(int error);

}  // namespace vimo
