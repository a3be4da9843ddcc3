#include "shell/gtk/keys.h"

#include <X11/X.h>
#include <gtk/gtk.h>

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

// Our modifier bits in GDK's and in X11's terms (GDK's Super is a virtual modifier; X11 grabs
// see the real Mod4 it sits on).
struct ModifierBit {
  unsigned ours;
  unsigned gdk;
  unsigned x11;
};
constexpr std::array<ModifierBit, 4> kModifierBits{{
    {kModShift, GDK_SHIFT_MASK, ShiftMask},
    {kModControl, GDK_CONTROL_MASK, ControlMask},
    {kModAlt, GDK_MOD1_MASK, Mod1Mask},
    {kModSuper, GDK_SUPER_MASK, Mod4Mask},
}};

unsigned mask_for(unsigned modifiers, unsigned ModifierBit::*terms) {
  unsigned mask = 0;
  for (const ModifierBit& bit : kModifierBits) {
    if (modifiers & bit.ours) mask |= bit.*terms;
  }
  return mask;
}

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
  return static_cast<GdkModifierType>(mask_for(modifiers, &ModifierBit::gdk));
}

unsigned x11_modifiers_for(unsigned modifiers) {
  return mask_for(modifiers, &ModifierBit::x11);
}

bool key_event_is(const GdkEventKey* event, const KeyCombo& combo) {
  guint base = event->keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType{},
                                      event->group, &base, nullptr, nullptr, nullptr);
  const GdkModifierType mask = gtk_accelerator_get_default_mod_mask();
  const guint wanted_mods = gdk_modifiers_for(combo.modifiers) & mask;
  return (event->state & mask) == wanted_mods &&
         gdk_keyval_to_lower(base) == gdk_keyval_to_lower(keyval_for(combo));
}

}  // namespace vimo::shell::gtk
