#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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
  // Runs `task` on a thread of its own: for work that blocks for as long as the network or the
  // user takes (a download, a key operation waiting for the user's answer), which must neither
  // hold a pooled worker nor wait for one. Callable from any thread.
  virtual void spawn_long(Task task) { spawn(std::move(task)); }
  // True on the main thread.
  [[nodiscard]] virtual bool on_main_thread() const = 0;
};

// Posts `ask` to the main thread and waits up to `limit` for the reply it passes to its callback;
// none when no reply came in time. A reply that comes later, or twice, is dropped: the shared
// state outlives the wait. Called on the main thread itself (where waiting would only block the
// answer), takes a reply that comes at once and none otherwise.
template <typename T>
std::optional<T> ask_main_thread(Executor& executor, std::chrono::milliseconds limit,
                                 std::function<void(std::function<void(T)>)> ask) {
  struct State {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<T> value;
  };
  auto state = std::make_shared<State>();
  auto reply = [state](T value) {
    std::lock_guard lock(state->mutex);
    if (state->value) return;
    state->value.emplace(std::move(value));
    state->answered.notify_all();
  };
  if (executor.on_main_thread()) {
    ask(reply);
  } else {
    executor.post([ask = std::move(ask), reply] { ask(reply); });
    std::unique_lock lock(state->mutex);
    state->answered.wait_for(lock, limit, [&] { return state->value.has_value(); });
  }
  std::lock_guard lock(state->mutex);
  return std::move(state->value);
}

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
