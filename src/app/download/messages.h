#pragma once

// The five fixed download messages, in English or Simplified Chinese.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::download {

enum class DownloadMessage : uint8_t {
  Started = 0,
  Saved = 1,
  SavedClickToShow = 2,
  Failed = 3,
  CannotSave = 4,
};

enum class MessageLanguage { English, Chinese };

// Reads one environment variable: none when unset, else its bytes.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
[[nodiscard]] std::optional<std::string> process_environment(const char* name);

// With a tag: Chinese when it begins with "zh" or contains "CN", "TW" or "HK" (case-sensitive).
// Without one: the same test on the first of LANG, LC_ALL, LC_MESSAGES, LANGUAGE that is set and
// valid UTF-8, even when it is empty; English when none is.
[[nodiscard]] MessageLanguage message_language(
    const std::optional<std::string>& language_tag,
    const EnvironmentLookup& environment = process_environment);

[[nodiscard]] std::string_view download_message_text(DownloadMessage message,
                                                     MessageLanguage language);

[[nodiscard]] std::string get_download_message_with_lang(
    DownloadMessage message, const std::optional<std::string>& language_tag,
    const EnvironmentLookup& environment = process_environment);

}  // namespace vimo::download
