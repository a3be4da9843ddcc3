/*
 * Builds toast scripts and posts them to an executor, which runs them in a window's page, and
 * remembers the last finished download's path. The script text is complete before posting, so the
 * queued task needs neither the message nor the environment lookup. The task holds the window
 * weakly and checks it when it runs, not when it is queued.
 */
#include "app/download/toast.h"

#include <utility>

#include "base/json/value.h"
#include "base/log.h"

namespace vimo::download {

void LastDownload::set(std::string path) {
  std::lock_guard lock(m_mutex);
  m_path = std::move(path);
}

std::optional<std::string> LastDownload::get() const {
  std::lock_guard lock(m_mutex);
  // The copy is made before the lock is released, so the caller never holds a reference into the
  // guarded value.
  return m_path;
}

std::string toast_script(std::string_view message) {
  return "vimoToast(" + json::quote(message) + ");";
}

std::string toast_script_with_action(std::string_view message, std::string_view action) {
  return "vimoToast(" + json::quote(message) + ", " + json::quote(action) + ");";
}

namespace {

void run_toast(const std::weak_ptr<shell::Window>& window, const std::string& script) {
  auto alive = window.lock();
  // Another owner can keep the object alive after the window has closed, so a successful lock
  // alone is not enough.
  if (!alive || alive->is_closed()) {
    log_line("Failed to show toast: the window is closed");
    return;
  }
  // Page-side exceptions (a toast before the toast script has loaded) are the page's business,
  // as with any script the shell runs without waiting for a result.
  alive->webview().evaluate_script(script);
}

}  // namespace

void show_toast(Executor& executor, std::weak_ptr<shell::Window> window,
                const std::string& message) {
  executor.post(
      [window = std::move(window), script = toast_script(message)] { run_toast(window, script); });
}

void show_download_finished(Executor& executor, std::weak_ptr<shell::Window> window,
                            const std::optional<std::string>& path,
                            const std::optional<std::string>& language_tag,
                            LastDownload* last_download, const EnvironmentLookup& environment) {
  // The language is settled on the calling thread, so the lookup is called there and may go away
  // once this function returns.
  std::string script = path ? toast_script_with_action(
                                  get_download_message_with_lang(DownloadMessage::SavedClickToShow,
                                                                 language_tag, environment),
                                  "reveal_download")
                            : toast_script(get_download_message_with_lang(
                                  DownloadMessage::Saved, language_tag, environment));
  executor.post([window = std::move(window), script = std::move(script), path, last_download] {
    // Stored before the toast appears, so a click finds this path, and stored even if the window
    // has gone. Without a path the previous one stays. The pointer is captured raw and must still
    // be valid when the task runs.
    if (path && last_download != nullptr) last_download->set(*path);
    run_toast(window, script);
  });
}

}  // namespace vimo::download
