/*
 * Compares the user-visible passkey texts with a table of text, language and expected wording. The
 * site is example.com throughout and appears wherever the sentence of that language needs it,
 * while button labels leave it out.
 */
#include "app/passkey/texts.h"

#include <gtest/gtest.h>

namespace vimo::passkey {
namespace {

TEST(PasskeyTexts, EachTextInEachLanguageWithTheSite) {
  struct Case {
    Text text;
    UiLanguage language;
    const char* expected;
  };
  // The underscore marks the next letter as the keyboard mnemonic, as GTK labels do. The Chinese
  // label has no Latin letter to mark, so it carries an added C in parentheses.
  const Case cases[] = {
      {Text::ReasonSave, UiLanguage::English, "save a passkey for example.com"},
      {Text::ReasonSave, UiLanguage::SimplifiedChinese, "为 example.com 存储通行密钥"},
      {Text::ReasonSignIn, UiLanguage::TraditionalChinese, "登入 example.com"},
      {Text::PickerTitle, UiLanguage::English, "Sign In to example.com"},
      {Text::ContinueButton, UiLanguage::English, "_Continue"},
      {Text::ContinueButton, UiLanguage::SimplifiedChinese, "继续(_C)"},
      {Text::OkButton, UiLanguage::TraditionalChinese, "好"},
      {Text::NoPasskeyTitle, UiLanguage::TraditionalChinese,
       "這個應用程式裡沒有 example.com 的通行密鑰"},
      {Text::NoPasskeyText, UiLanguage::SimplifiedChinese,
       "其他应用或设备里存储的通行密钥在这里用不了，可以先用其他方式登录，再到网站设置里添加通行密"
       "钥"
       "。"},
      {Text::ExistingPasskeyTitle, UiLanguage::English,
       "This App Already Has a Passkey for example.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.text, c.language, "example.com"), c.expected);
  }
}

}  // namespace
}  // namespace vimo::passkey
