/*
 * Picks the language of the native texts from the environment: first_preferred_language finds a
 * tag, and ui_language_for_tag lowers its case, splits it and looks for Chinese and its
 * traditional variants. Anything else, including no tag at all, gives English.
 */
#include "app/ui_language/ui_language.h"

#include <cstdlib>
#include <vector>

namespace vimo {

namespace {

// Changes only A to Z, so the result does not depend on the process locale.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> components;
  size_t start = 0;
  // Runs one step past the end to push the last component. Even an empty text yields one empty
  // component, so front() on the result is valid.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_' || text[i] == '.' || text[i] == '@') {
      components.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return components;
}

}  // namespace

UiLanguage ui_language_for_tag(std::string_view tag) {
  const std::string lower = ascii_lower(tag);
  const auto components = split_components(lower);
  if (components.front() != "zh") return UiLanguage::English;
  // "zh_TW.UTF-8" splits into zh, tw, utf and 8; tw makes it traditional. A bare "zh" has nothing
  // to match and is simplified.
  for (size_t i = 1; i < components.size(); ++i) {
    const auto c = components[i];
    if (c == "hant" || c == "tw" || c == "hk" || c == "mo") return UiLanguage::TraditionalChinese;
  }
  return UiLanguage::SimplifiedChinese;
}

std::string first_preferred_language(const std::function<const char*(const char*)>& getenv) {
  if (const char* list = getenv("LANGUAGE"); list && *list) {
    // Empty entries (":zh_TW", "a::b") are skipped, as gettext skips them.
    std::string_view entries(list);
    // Each round drops one entry and its colon; a list of colons alone runs out here and falls
    // through to LC_ALL.
    while (!entries.empty()) {
      const size_t colon = entries.find(':');
      const std::string_view entry = entries.substr(0, colon);
      if (!entry.empty()) return std::string(entry);
      entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = getenv(name); value && *value) return value;
  }
  return "";
}

UiLanguage ui_language() {
  const std::string tag =
      first_preferred_language([](const char* name) { return std::getenv(name); });
  if (tag.empty()) return UiLanguage::English;
  return ui_language_for_tag(tag);
}

}  // namespace vimo
