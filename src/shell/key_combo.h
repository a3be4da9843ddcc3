#pragma once

#include <string>

namespace vimo::shell {

enum ModifierKeys : unsigned {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

// A key with the modifiers held with it, for menu accelerators and the global shortcut. `key` is
// a canonical key name: "A" to "Z", "0" to "9", "F1" to "F24", a named key ("Backspace",
// "Delete", "Enter", "Escape", "Space", "Tab", "Insert", "Home", "End", "PageUp", "PageDown",
// "Up", "Down", "Left", "Right", "Plus") or one punctuation character of a US keyboard
// ("=", "-", "[", "]", ";", "'", ",", ".", "/", "\\", "`").
struct KeyCombo {
  unsigned modifiers = 0;
  std::string key;
  bool operator==(const KeyCombo&) const = default;
};

}  // namespace vimo::shell
