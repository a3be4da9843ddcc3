#pragma once

// Asking the main thread something from a worker and waiting, with a deadline, for the answer.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/executor.h"

namespace vimo::download {

// Posts `ask` to the main thread and waits up to `limit` for the reply it passes to its callback.
// A reply that comes later, or twice, is dropped: the shared state outlives the wait. Called on
// the main thread itself (where waiting would only block the answer), takes a reply that comes
// at once and none otherwise.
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

}  // namespace vimo::download
