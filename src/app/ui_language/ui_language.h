#pragma once

// Which of the three languages of the native texts (tray menu, button tooltips, script dialogs,
// passkey sheets) applies, from the user's first preferred language.
#include <functional>
#include <string>
#include <string_view>

namespace vimo {

// The values index every three-entry text table of the native texts.
enum class UiLanguage { English = 0, SimplifiedChinese = 1, TraditionalChinese = 2 };

// Decides from one language tag: BCP 47 ("zh-Hant-TW") or POSIX ("zh_TW.UTF-8").
UiLanguage ui_language_for_tag(std::string_view tag);

// The user's first preferred language, in gettext's order: the first non-empty entry of
// LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; the first that is set and not empty. Empty when none
// is.
std::string first_preferred_language(const std::function<const char*(const char*)>& getenv);

// Read afresh at every call, so a changed preference reaches texts made later.
UiLanguage ui_language();

}  // namespace vimo
