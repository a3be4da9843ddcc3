/*
 * Checks how a language tag selects English, Simplified Chinese or Traditional Chinese, and which
 * environment variable supplies the preferred language. Both tests loop over a table; the second
 * passes in a lookup backed by a map, so the real environment plays no part.
 */
#include "app/ui_language/ui_language.h"

#include <gtest/gtest.h>

#include <map>

namespace vimo {
namespace {

TEST(UiLanguage, TagDecidesTheLanguage) {
  // The language part must be exactly zh, in either case, so zhx-TW is English. Either the script
  // Hant or one of the regions TW, HK and MO gives Traditional Chinese, hence zh-Hant-CN; a suffix
  // after a dot or an at sign does not count.
  const struct {
    const char* tag;
    UiLanguage expected;
  } cases[] = {
      {"en-US", UiLanguage::English},
      {"fr", UiLanguage::English},
      {"", UiLanguage::English},
      {"zhx-TW", UiLanguage::English},
      {"cmn-TW", UiLanguage::English},
      {"C", UiLanguage::English},
      {"zh", UiLanguage::SimplifiedChinese},
      {"ZH", UiLanguage::SimplifiedChinese},
      {"zh-Hans", UiLanguage::SimplifiedChinese},
      {"zh_SG", UiLanguage::SimplifiedChinese},
      {"zh-", UiLanguage::SimplifiedChinese},
      {"zh.UTF-8", UiLanguage::SimplifiedChinese},
      {"zh_CN.UTF-8", UiLanguage::SimplifiedChinese},
      {"zh-Hant", UiLanguage::TraditionalChinese},
      {"zh_HK", UiLanguage::TraditionalChinese},
      {"ZH-TW", UiLanguage::TraditionalChinese},
      {"zh-Hant-CN", UiLanguage::TraditionalChinese},
      // The region decides although the script names Simplified Chinese.
      {"zh-Hans-HK", UiLanguage::TraditionalChinese},
      {"zh_TW.UTF-8", UiLanguage::TraditionalChinese},
      {"zh_MO@euro", UiLanguage::TraditionalChinese},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui_language_for_tag(c.tag), c.expected) << c.tag;
  }
}

TEST(UiLanguage, FirstPreferredLanguageFollowsGettextOrder) {
  using Env = std::map<std::string, std::string>;
  // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. LANGUAGE is a colon-separated list, and one
  // with nothing but empty entries falls through to the next variable.
  const struct {
    Env env;
    const char* expected;
  } cases[] = {
      {{}, ""},
      {{{"LANG", "zh_TW.UTF-8"}}, "zh_TW.UTF-8"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, "zh_CN.UTF-8"},
      {{{"LC_MESSAGES", "de_DE"}, {"LC_ALL", "fr_FR"}}, "fr_FR"},
      {{{"LC_ALL", "fr_FR"}, {"LANGUAGE", "zh_HK:en"}}, "zh_HK"},
      // An empty value is not a preference.
      {{{"LANGUAGE", ""}, {"LANG", "ja_JP"}}, "ja_JP"},
      // An empty entry is skipped for the next one, as gettext does.
      {{{"LANGUAGE", ":en"}, {"LANG", "ja_JP"}}, "en"},
      {{{"LANGUAGE", ":zh_TW"}, {"LC_ALL", "fr_FR"}}, "zh_TW"},
      {{{"LANGUAGE", "::"}, {"LANG", "ja_JP"}}, "ja_JP"},
  };
  for (const auto& c : cases) {
    // Behaves like the C getenv: null for an unset name, an empty string for one set to nothing.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(first_preferred_language(getenv), c.expected);
  }
}

}  // namespace
}  // namespace vimo
