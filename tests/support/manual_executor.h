#pragma once

// A deterministic executor with virtual time. Nothing runs until the test drains the queue:
// run_until_idle() runs everything due now (including work it posts), advance(d) moves the clock
// and runs timers in due order. spawn()ed tasks run on the same (test) thread when drained, so a
// test sees one interleaving, chosen by the order of posting; they run with on_main_thread()
// false, as on a worker, so that main-thread-only code called from them stops the test. What
// such work posts to the main thread runs at once, with on_main_thread() true again, together
// with what that posts in turn: the main thread is idle and answers a worker that waits for it
// (ask_main_thread) without a real wait.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <utility>

#include "base/executor.h"

namespace vimo::testing {

class ManualExecutor final : public Executor, public Clock {
 public:
  void post(Task task) override {
    if (m_answering) {
      m_answers.push_back(std::move(task));
    } else if (m_in_spawned) {
      answer_worker(std::move(task));
    } else {
      m_ready.push_back(std::move(task));
    }
  }
  void post_after(std::chrono::milliseconds delay, Task task) override {
    m_timers.emplace(std::make_pair(m_now + delay, m_sequence++), std::move(task));
  }
  void spawn(Task task) override {
    ++m_spawned;
    push_spawned(std::move(task));
  }
  void spawn_long(Task task) override {
    ++m_spawned_long;
    push_spawned(std::move(task));
  }
  [[nodiscard]] bool on_main_thread() const override { return !m_in_spawned; }

  [[nodiscard]] TimePoint now() const override { return m_now; }

  // Runs ready tasks and due timers until nothing is due at the current virtual time.
  void run_until_idle() {
    for (;;) {
      if (!m_ready.empty()) {
        Task task = std::move(m_ready.front());
        m_ready.pop_front();
        task();
        continue;
      }
      auto due = m_timers.begin();
      if (due == m_timers.end() || due->first.first > m_now) return;
      Task task = std::move(due->second);
      m_timers.erase(due);
      task();
    }
  }

  // Moves virtual time forward by `delta`, running every timer on the way in due order.
  void advance(std::chrono::milliseconds delta) {
    const TimePoint end = m_now + delta;
    run_until_idle();
    while (!m_timers.empty() && m_timers.begin()->first.first <= end) {
      m_now = std::max(m_now, m_timers.begin()->first.first);
      run_until_idle();
    }
    m_now = end;
    run_until_idle();
  }

  [[nodiscard]] size_t pending_timers() const { return m_timers.size(); }
  [[nodiscard]] size_t spawned() const { return m_spawned; }
  [[nodiscard]] size_t spawned_long() const { return m_spawned_long; }

 private:
  // The main thread, idle, runs what a worker posted and what that posts in turn, before the
  // worker goes on.
  void answer_worker(Task task) {
    m_in_spawned = false;
    m_answering = true;
    m_answers.push_back(std::move(task));
    while (!m_answers.empty()) {
      Task next = std::move(m_answers.front());
      m_answers.pop_front();
      next();
    }
    m_answering = false;
    m_in_spawned = true;
  }

  void push_spawned(Task task) {
    // The work's own values are released on the worker too, as they would be.
    m_ready.push_back([this, task = std::make_shared<Task>(std::move(task))]() mutable {
      m_in_spawned = true;
      (*task)();
      task.reset();
      m_in_spawned = false;
    });
  }

  TimePoint m_now{};
  unsigned long m_sequence = 0;
  size_t m_spawned = 0;
  size_t m_spawned_long = 0;
  bool m_in_spawned = false;
  bool m_answering = false;
  std::deque<Task> m_answers;
  std::deque<Task> m_ready;
  std::map<std::pair<TimePoint, unsigned long>, Task> m_timers;
};

}  // namespace vimo::testing
