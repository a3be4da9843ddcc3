#pragma once

#include <atomic>
#include <cstdint>

#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"

namespace vimo {

// Application-wide window state: both configurations as read at start-up and the counter that
// numbers additional and popup windows. One per process, made by setup, never replaced.
struct MultiWindowState {
  MultiWindowState(config::ShellConfig shell, config::VimoConfig wrapper)
      : shell_config(std::move(shell)), wrapper_config(std::move(wrapper)) {}

  // Each call hands out the next number, the first being 1; safe from any thread.
  std::uint32_t next_window_number() { return window_counter.fetch_add(1) + 1; }

  const config::ShellConfig shell_config;
  const config::VimoConfig wrapper_config;
  // Atomic only because the numbering is process-wide; windows open on the main thread.
  std::atomic<std::uint32_t> window_counter{0};
};

}  // namespace vimo
