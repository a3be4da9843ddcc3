#pragma once

#include <chrono>
#include <functional>

namespace vimo {

// Where work runs. The GTK main loop is the main thread: every GTK and WebKit call happens there.
// Blocking work (transfers, file I/O, key operations) runs on a worker pool and hands its result
// back with post(). The real implementation lives in the shell; tests use a deterministic one
// with virtual time (tests/support/manual_executor.h).
class Executor {
 public:
  using Task = std::function<void()>;

  virtual ~Executor() = default;

  // Runs `task` on the main thread, soon. Callable from any thread.
  virtual void post(Task task) = 0;
  // Runs `task` on the main thread once `delay` has passed. Callable from any thread.
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
  // Runs `task` on a worker thread. Callable from any thread.
  virtual void spawn(Task task) = 0;
  // True on the main thread.
  [[nodiscard]] virtual bool on_main_thread() const = 0;
};

// Monotonic time, so that rate limits and timeouts can be tested without sleeping.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace vimo
