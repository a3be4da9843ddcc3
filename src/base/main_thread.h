#pragma once

// Main-thread-only entry points (the shell's app and windows, the bridge's message entry, the
// window registry, the lifecycle, the engine downloads) say so with expect_main_thread(). A debug
// build stops at a call from any other thread, where it happens: such a call is a data race that
// shows up, if ever, far from its cause. A release build checks nothing.
#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "base/executor.h"

namespace vimo {

inline void expect_main_thread(
    [[maybe_unused]] const Executor& executor,
    [[maybe_unused]] std::source_location where = std::source_location::current()) {
#ifndef NDEBUG
  if (executor.on_main_thread()) return;
  std::fprintf(stderr, "%s:%u: %s called off the main thread\n", where.file_name(), where.line(),
               where.function_name());
  std::abort();
#endif
}

}  // namespace vimo
