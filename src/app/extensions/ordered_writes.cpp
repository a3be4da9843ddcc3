#include "app/extensions/ordered_writes.h"

#include <utility>

#include "base/fs/atomic_file.h"

namespace vimo::extensions {

void OrderedWrites::write(const std::string& queue, std::filesystem::path file, std::string text,
                          Done done) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->queues[queue].push_back(Write{std::move(file), std::move(text), std::move(done)});
    // A worker already draining this queue takes the new write in turn.
    if (!m_state->running.insert(queue).second) return;
  }
  std::weak_ptr<bool> alive = m_alive;
  m_executor.spawn([alive, state = m_state, queue, &executor = m_executor] {
    for (;;) {
      Write next;
      {
        std::lock_guard lock(state->mutex);
        auto& waiting = state->queues[queue];
        if (waiting.empty()) {
          state->queues.erase(queue);
          state->running.erase(queue);
          return;
        }
        next = std::move(waiting.front());
        waiting.pop_front();
      }
      auto written = write_file_atomically(next.file, next.text);
      std::optional<std::string> error;
      if (!written) error = written.error().text;
      executor.post([alive, error = std::move(error), done = std::move(next.done)] {
        // Only while the owner lives: its callbacks may reach into it.
        if (alive.lock() && done) done(error);
      });
    }
  });
}

}  // namespace vimo::extensions
