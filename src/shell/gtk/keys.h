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
// Whether the pressed key is `combo`: the key as it is without Shift, and exactly the modifiers.
bool key_event_is(const GdkEventKey* event, const KeyCombo& combo);

}  // namespace vimo::shell::gtk
