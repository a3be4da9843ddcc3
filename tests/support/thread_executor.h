#pragma once

// A real-threads executor for tests of blocking work: one thread plays the main thread and runs
// posted work in order; every spawned task gets a thread of its own.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/executor.h"

namespace vimo::testing {

class ThreadExecutor final : public Executor {
 public:
  ThreadExecutor() : m_main([this] { run_main(); }) {}
  ~ThreadExecutor() override {
    join_workers();
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    m_main.join();
  }
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  void post(Task task) override {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(task));
    }
    m_wake.notify_all();
  }
  void post_after(std::chrono::milliseconds delay, Task task) override {
    spawn([this, delay, task = std::move(task)]() mutable {
      std::this_thread::sleep_for(delay);
      post(std::move(task));
    });
  }
  void spawn(Task task) override {
    std::lock_guard lock(m_mutex);
    m_workers.emplace_back(std::move(task));
  }
  [[nodiscard]] bool on_main_thread() const override {
    return std::this_thread::get_id() == m_main.get_id();
  }

  // Waits for every spawned task to end.
  void join_workers() {
    for (;;) {
      std::vector<std::thread> workers;
      {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
      }
      if (workers.empty()) return;
      for (auto& worker : workers)
        worker.join();
    }
  }

 private:
  void run_main() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_queue.empty()) return;
      Task task = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Task> m_queue;
  std::vector<std::thread> m_workers;
  bool m_stopping = false;
  std::thread m_main;  // last: starts once everything above exists
};

}  // namespace vimo::testing
