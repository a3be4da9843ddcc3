/*
 * Picks one of five fixed texts in one of two languages. message_language settles the language
 * first, from the given tag or else from environment variables; download_message_text then indexes
 * the table, and get_download_message_with_lang chains both and returns its own copy. Variables
 * are read through the passed function, so a caller can supply values without touching the
 * process. Nothing is cached, so each call decides anew.
 */
#include "app/download/messages.h"

#include <array>
#include <cstdlib>

#include "base/text/utf8.h"

namespace vimo::download {
namespace {

struct MessageTexts {
  std::string_view english;
  std::string_view chinese;
};

// Indexed by DownloadMessage. The texts contain no quote or backslash and end in a tilde.
constexpr std::array<MessageTexts, 5> kMessages{{
    {"Start downloading~", "开始下载中~"},
    {"Download successful, saved to download directory~", "下载成功，已保存到下载目录~"},
    {"Download successful, click to show in folder~", "下载成功，点击在文件夹中显示~"},
    {"Download failed~", "下载失败~"},
    {"Cannot save to the download directory~", "无法保存到下载目录~"},
}};

// A plain case-sensitive search: "zh-Hans" and "en_HK.UTF-8" both count as Chinese, "ZH" does not.
// Tags shorter than two bytes are fine because substr clamps the length.
bool names_chinese(std::string_view tag) {
  return tag.substr(0, 2) == "zh" || tag.find("CN") != std::string_view::npos ||
         tag.find("TW") != std::string_view::npos || tag.find("HK") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  // The value is copied below because a later setenv or putenv may change the storage getenv
  // points to.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

MessageLanguage message_language(const std::optional<std::string>& language_tag,
                                 const EnvironmentLookup& environment) {
  if (language_tag) {
    return names_chinese(*language_tag) ? MessageLanguage::Chinese : MessageLanguage::English;
  }
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
    const std::optional<std::string> value = environment(name);
    // A set but empty variable decides (English); one that is not text is passed over.
    if (value && text::is_valid_utf8(*value)) {
      return names_chinese(*value) ? MessageLanguage::Chinese : MessageLanguage::English;
    }
  }
  return MessageLanguage::English;
}

// at() throws std::out_of_range for a value outside 0 to 4, so a new enumerator needs a table row
// at the same position.
std::string_view download_message_text(DownloadMessage message, MessageLanguage language) {
  const MessageTexts& texts = kMessages.at(static_cast<size_t>(message));
  return language == MessageLanguage::Chinese ? texts.chinese : texts.english;
}

std::string get_download_message_with_lang(DownloadMessage message,
                                           const std::optional<std::string>& language_tag,
                                           const EnvironmentLookup& environment) {
  return std::string(download_message_text(message, message_language(language_tag, environment)));
}

}  // namespace vimo::download
