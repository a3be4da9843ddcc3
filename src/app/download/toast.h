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

namespace vimo::download {

// A web view that can run a script. Implemented by the shell over its web view; called on the
// main thread only. `done` is called once, on the main thread, with the evaluation's outcome.
class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  virtual void evaluate_script(const std::string& script, std::function<void(Status)> done) = 0;
};

// The path of the last finished download, which the reveal command shows. One per application,
// shared by every download; its lock is held only to copy or replace the path.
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

// Shows `message` as a toast in `target`, from any thread, without waiting. A failed evaluation
// is written to standard error ("Failed to show toast: ...").
void show_toast(Executor& executor, std::shared_ptr<ScriptTarget> target, std::string message);

// Records `path` (when given and `last_download` exists) and shows the finished toast: with a
// path, the click-to-show toast whose click runs "reveal_download"; without, the plain one.
void show_download_finished(Executor& executor, std::shared_ptr<ScriptTarget> target,
                            const std::optional<std::string>& path,
                            const std::optional<std::string>& language_tag,
                            LastDownload* last_download,
                            const EnvironmentLookup& environment = process_environment);

}  // namespace vimo::download
