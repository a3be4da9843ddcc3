#pragma once

// Main-thread-only entry points (the shell's app and windows, the bridge's message entry, the
// window registry, the lifecycle, the engine downloads) say so with expect_main_thread(). A debug
// build stops at a call from any other thread, where it happens: such a call is a data race that
// shows up, if ever, far from its cause. A release build checks nothing.
#include <cstdio>
#include <cstdlib>

#include "base/executor.h"

namespace vimo {

// The builtins name the caller (std::source_location is not there for clang 14, which builds
// the fuzz targets).
inline void expect_main_thread([[maybe_unused]] const Executor& executor,
                               [[maybe_unused]] const char* file = __builtin_FILE(),
                               [[maybe_unused]] int line = __builtin_LINE(),
                               [[maybe_unused]] const char* function = __builtin_FUNCTION()) {
#ifndef NDEBUG
  if (executor.on_main_thread()) return;
  std::fprintf(stderr, "%s:%d: %s called off the main thread\n", file, line, function);
  std::abort();
#endif
}

}  // namespace vimo
