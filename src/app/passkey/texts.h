#pragma once

// What the passkey dialogs say, in the three languages of the native texts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/passkey/store.h"
#include "app/ui_language/ui_language.h"

namespace vimo::passkey {

enum class Text {
  ReasonSave,
  ReasonSignIn,
  PickerTitle,
  ContinueButton,
  CancelButton,
  OkButton,
  NoPasskeyTitle,
  NoPasskeyText,
  ExistingPasskeyTitle,
};

// The text with the relying-party id in the place of "{}" (texts without one ignore it).
[[nodiscard]] std::string text(Text which, UiLanguage language, std::string_view rp_id = {});

// The accounts as the picker lists them, in the order of `candidates`: the account label, and
// where two or more candidates share it, that label, " · " and when the passkey was saved.
[[nodiscard]] std::vector<std::string> picker_labels(
    const std::vector<Passkey>& candidates,
    const std::function<std::string(std::uint64_t unix_seconds)>& date_text);

}  // namespace vimo::passkey
