#include "shell/gtk/keys.h"

#include <array>
#include <string_view>
#include <utility>

namespace vimo::shell::gtk {

namespace {

// Our named keys and their X keysym names.
constexpr std::array<std::pair<std::string_view, const char*>, 16> kNamedKeys{{
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Enter", "Return"},
    {"Escape", "Escape"},
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Plus", "plus"},
}};

}  // namespace

guint keyval_for(const KeyCombo& combo) {
  const std::string& key = combo.key;
  if (key.size() == 1) {
    char c = key[0];
    // Accelerators and grabs match the unshifted key.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)));
  }
  for (const auto& [name, keysym] : kNamedKeys) {
    if (key == name) return gdk_keyval_from_name(keysym);
  }
  // "F1" to "F24" are keysym names as they are.
  if (key.starts_with('F')) return gdk_keyval_from_name(key.c_str());
  return GDK_KEY_VoidSymbol;
}

GdkModifierType gdk_modifiers_for(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kModShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & kModControl) mask |= GDK_CONTROL_MASK;
  if (modifiers & kModAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & kModSuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

}  // namespace vimo::shell::gtk
