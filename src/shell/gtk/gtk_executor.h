#pragma once

#include <glib.h>

#include <thread>

#include "base/executor.h"

namespace vimo::shell::gtk {

// Main-loop tasks are idle and timeout sources on the default main context; blocking work runs
// on a small GLib thread pool, long blocking work on threads of its own.
class GtkExecutor final : public Executor {
 public:
  GtkExecutor();
  ~GtkExecutor() override;
  GtkExecutor(const GtkExecutor&) = delete;
  GtkExecutor& operator=(const GtkExecutor&) = delete;

  void post(Task task) override;
  void post_after(std::chrono::milliseconds delay, Task task) override;
  void spawn(Task task) override;
  void spawn_long(Task task) override;
  [[nodiscard]] bool on_main_thread() const override;

 private:
  std::thread::id m_main_thread;
  GThreadPool* m_pool = nullptr;
};

}  // namespace vimo::shell::gtk
