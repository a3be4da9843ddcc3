#include "app/download/toast.h"

#include <cstdio>
#include <utility>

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

std::string script_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out.append(escaped);
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line in older script engines.
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string toast_script(std::string_view message) {
  return "vimoToast(" + script_string_literal(message) + ");";
}

std::string toast_script_with_action(std::string_view message, std::string_view action) {
  return "vimoToast(" + script_string_literal(message) + ", " + script_string_literal(action) +
         ");";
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
