#pragma once

// Our key names and modifier bits in GDK's and X11's terms.
#include <gdk/gdk.h>

#include "shell/key_combo.h"

namespace vimo::shell::gtk {

// GDK_KEY_VoidSymbol for a name that has no key.
guint keyval_for(const KeyCombo& combo);
GdkModifierType gdk_modifiers_for(unsigned modifiers);
// The X11 modifier mask a key grab names.
unsigned x11_modifiers_for(unsigned modifiers);

}  // namespace vimo::shell::gtk
