#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <vector>

#include "base/executor.h"

namespace vimo::extensions {

// Runs posted work and timers when the test says so, and each worker task on its own, so that a
// test can end one extension's load before another's, or never.
class StepExecutor final : public Executor {
 public:
  void post(Task task) override { m_posted.push_back(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, Task task) override {
    m_timers.emplace(m_now + delay, std::move(task));
  }
  void spawn(Task task) override { m_workers.push_back(std::move(task)); }
  [[nodiscard]] bool on_main_thread() const override { return true; }

  void run_posted() {
    while (!m_posted.empty()) {
      Task task = std::move(m_posted.front());
      m_posted.pop_front();
      task();
    }
  }
  // Runs the worker task `index` (in spawn order) and what it posts.
  void finish_worker(std::size_t index) {
    Task task = std::move(m_workers.at(index));
    task();
    run_posted();
  }
  void advance(std::chrono::milliseconds delta) {
    m_now += delta;
    while (!m_timers.empty() && m_timers.begin()->first <= m_now) {
      Task task = std::move(m_timers.begin()->second);
      m_timers.erase(m_timers.begin());
      task();
      run_posted();
    }
  }
  [[nodiscard]] std::size_t workers() const { return m_workers.size(); }

 private:
  std::chrono::milliseconds m_now{0};
  std::deque<Task> m_posted;
  std::vector<Task> m_workers;
  std::multimap<std::chrono::milliseconds, Task> m_timers;
};

}  // namespace vimo::extensions
