#pragma once

// In-page toasts for downloads and the memory of the last finished download.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/download/messages.h"
#include "base/executor.h"
#include "base/result.h"
#include "shell/window.h"

namespace vimo::download {

// The path of the last finished download, which the reveal command shows. One per application,
// set and read on the main thread; the lock is there only because the one value is
// process-wide, and it is held only to copy or replace the path.
class LastDownload {
 public:
  void set(std::string path);
  [[nodiscard]] std::optional<std::string> get() const;

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_path;
};

// The scripts the toasts run: vimoToast("message"); and, for the finished download,
// vimoToast("message", "reveal_download"); Each text is a JSON string literal, so no text can end
// the literal or the script it sits in.
[[nodiscard]] std::string toast_script(std::string_view message);
[[nodiscard]] std::string toast_script_with_action(std::string_view message,
                                                   std::string_view action);

// Shows `message` as a toast in `window`'s page, from any thread, without waiting. A window that
// has gone by then is written to standard error ("Failed to show toast: ...").
void show_toast(Executor& executor, std::weak_ptr<shell::Window> window,
                const std::string& message);

// On the main thread, soon: records `path` (when given and `last_download` exists) and shows the
// finished toast: with a path, the click-to-show toast whose click runs "reveal_download";
// without, the plain one. `last_download` is touched only there, so a download that ends while
// the app is ending never reaches it after the event loop has gone.
void show_download_finished(Executor& executor, std::weak_ptr<shell::Window> window,
                            const std::optional<std::string>& path,
                            const std::optional<std::string>& language_tag,
                            LastDownload* last_download,
                            const EnvironmentLookup& environment = process_environment);

}  // namespace vimo::download
