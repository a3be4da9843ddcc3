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
  return m_path;
}

std::string toast_script(std::string_view message) {
  return "vimoToast(" + json::quote(message) + ");";
}

std::string toast_script_with_action(std::string_view message, std::string_view action) {
  return "vimoToast(" + json::quote(message) + ", " + json::quote(action) + ");";
}

namespace {

void evaluate_toast(Executor& executor, std::shared_ptr<ScriptTarget> target, std::string script) {
  if (!target) return;
  executor.post([target = std::move(target), script = std::move(script)] {
    target->evaluate_script(script, [](Status outcome) {
      if (!outcome) log_line("Failed to show toast: " + outcome.error());
    });
  });
}

}  // namespace

void show_toast(Executor& executor, std::shared_ptr<ScriptTarget> target, std::string message) {
  evaluate_toast(executor, std::move(target), toast_script(message));
}

void show_download_finished(Executor& executor, std::shared_ptr<ScriptTarget> target,
                            const std::optional<std::string>& path,
                            const std::optional<std::string>& language_tag,
                            LastDownload* last_download, const EnvironmentLookup& environment) {
  if (!path) {
    show_toast(executor, std::move(target),
               get_download_message_with_lang(DownloadMessage::Saved, language_tag, environment));
    return;
  }
  if (last_download != nullptr) last_download->set(*path);
  evaluate_toast(
      executor, std::move(target),
      toast_script_with_action(get_download_message_with_lang(DownloadMessage::SavedClickToShow,
                                                              language_tag, environment),
                               "reveal_download"));
}

}  // namespace vimo::download
