#include "shell/gtk/gtk_executor.h"

#include <memory>
#include <string>

#include "base/log.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

namespace {

constexpr int kWorkerThreads = 4;

gboolean run_task_once(gpointer data) {
  (*static_cast<Executor::Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
  delete static_cast<Executor::Task*>(data);
}

void run_worker_task(gpointer data, gpointer) {
  std::unique_ptr<Executor::Task> task(static_cast<Executor::Task*>(data));
  (*task)();
}

}  // namespace

GtkExecutor::GtkExecutor() : m_main_thread(std::this_thread::get_id()) {
  GErrorPtr error;
  m_pool = g_thread_pool_new(run_worker_task, nullptr, kWorkerThreads, FALSE, error.out());
  if (!m_pool) log_line("Failed to start the worker pool: " + error.message("?"));
}

GtkExecutor::~GtkExecutor() {
  // Waits for running work; queued work that has not started is dropped with its task.
  if (m_pool) g_thread_pool_free(m_pool, TRUE, TRUE);
}

// An idle source, not g_main_context_invoke: invoke runs the task at once, inside the caller,
// when the calling thread owns the main context (the main thread itself, or a worker before the
// loop runs). post() must always queue.
void GtkExecutor::post(Task task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(task)), delete_task);
}

void GtkExecutor::post_after(std::chrono::milliseconds delay, Task task) {
  const guint ms = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task_once, new Task(std::move(task)), delete_task);
}

void GtkExecutor::spawn(Task task) {
  if (!m_pool) {
    // Without workers the work still has to happen; the main loop is the only place left.
    post(std::move(task));
    return;
  }
  g_thread_pool_push(m_pool, new Task(std::move(task)), nullptr);
}

void GtkExecutor::spawn_long(Task task) {
  auto* owned = new Task(std::move(task));
  GErrorPtr error;
  GThread* thread = g_thread_try_new(
      "vimo-long",
      [](gpointer data) -> gpointer {
        run_worker_task(data, nullptr);
        return nullptr;
      },
      owned, error.out());
  if (thread == nullptr) {
    log_line("Failed to start a thread: " + error.message("?"));
    Task again = std::move(*owned);
    delete owned;
    spawn(std::move(again));
    return;
  }
  // Nobody joins it: the work itself tells whoever waits for it that it ended.
  g_thread_unref(thread);
}

bool GtkExecutor::on_main_thread() const {
  return std::this_thread::get_id() == m_main_thread;
}

}  // namespace vimo::shell::gtk
