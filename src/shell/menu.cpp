/*
 * Assigns standard menu items their fixed keys through one stateless switch, so the answer depends
 * on the item alone.
 */
#include "shell/menu.h"

namespace vimo::shell {

std::optional<KeyCombo> standard_item_key(StandardItem item) {
  switch (item) {
    case StandardItem::Quit:
      return KeyCombo{kModControl, "Q"};
    case StandardItem::CloseWindow:
      return KeyCombo{kModControl, "W"};
    case StandardItem::Undo:
      return KeyCombo{kModControl, "Z"};
    case StandardItem::Redo:
      // Same letter as Undo: only the added Shift bit in the mask tells the two apart.
      return KeyCombo{kModControl | kModShift, "Z"};
    case StandardItem::Cut:
      return KeyCombo{kModControl, "X"};
    case StandardItem::Copy:
      return KeyCombo{kModControl, "C"};
    case StandardItem::Paste:
      return KeyCombo{kModControl, "V"};
    case StandardItem::SelectAll:
      return KeyCombo{kModControl, "A"};
    case StandardItem::FullScreen:
      return KeyCombo{0, "F11"};
    case StandardItem::Minimize:
      return KeyCombo{kModControl, "M"};
    // Items without a key are listed rather than left to a default, so compilers that check enum
    // switches can point out a new item nobody decided on.
    case StandardItem::About:
    case StandardItem::HideAll:
    case StandardItem::ShowAll:
    case StandardItem::Maximize:
      break;
  }
  return std::nullopt;
}

}  // namespace vimo::shell
