#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/key_combo.h"

namespace vimo {

// Reads a key combination: modifier names and one key name joined by "+", in any order, names in
// any case. Modifiers: "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control" (the Control key);
// "Alt", "Option"; "Shift"; "Super", "Cmd", "Command", "Meta" (the logo key). Keys: letters,
// digits, "F1" to "F24", the named keys of shell::KeyCombo (with the aliases "Return", "Esc",
// "Del", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight") and the punctuation keys.
Result<shell::KeyCombo> parse_shortcut(std::string_view text);

}  // namespace vimo
