#include "shell/gtk/x11_global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib's macro of that name would replace our result type.
#undef Status

#include <array>

#include "shell/gtk/keys.h"

namespace vimo::shell::gtk {

namespace {

// A grab matches the modifier state exactly, so Caps Lock or Num Lock being on would defeat it:
// each combination is grabbed with every state of the two locks.
constexpr std::array<unsigned, 4> kLockStates{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

Display* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

X11GlobalShortcuts::~X11GlobalShortcuts() {
  Display* display = x11_display();
  if (!m_started || !display) return;
  gdk_window_remove_filter(gdk_get_default_root_window(), &X11GlobalShortcuts::filter, this);
  for (const auto& grab : m_grabs) {
    for (unsigned locks : kLockStates)
      XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | locks,
                 DefaultRootWindow(display));
  }
}

Status X11GlobalShortcuts::start(Handler handler) {
  if (!x11_display()) {
    return fail(std::string("global shortcuts need an X11 display; this desktop offers none"));
  }
  m_handler = std::move(handler);
  if (m_started) return {};
  // A held key then repeats only its press, so a held shortcut gives one press and one release.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(x11_display(), True, &detectable);
  gdk_window_add_filter(gdk_get_default_root_window(), &X11GlobalShortcuts::filter, this);
  m_started = true;
  return {};
}

Status X11GlobalShortcuts::add(const KeyCombo& combo) {
  Display* display = x11_display();
  if (!m_started || !display) return fail(std::string("global shortcuts are not started"));
  const guint keysym = keyval_for(combo);
  const KeyCode keycode = keysym == GDK_KEY_VoidSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) return fail("the keyboard has no key " + combo.key);
  const unsigned modifiers = x11_modifiers_for(combo.modifiers);

  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned locks : kLockStates)
    XGrabKey(display, keycode, modifiers | locks, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(gdk_display);
  if (error != 0) {
    // Some lock states may have been granted; none is kept.
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned locks : kLockStates)
      XUngrabKey(display, keycode, modifiers | locks, DefaultRootWindow(display));
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (error == BadAccess) return fail(std::string("another program holds this combination"));
    return fail("the X server refused the grab (error " + std::to_string(error) + ")");
  }
  m_grabs.push_back({combo, keycode, modifiers});
  return {};
}

GdkFilterReturn X11GlobalShortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<X11GlobalShortcuts*>(data);
  const auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const unsigned state = event->xkey.state & ~static_cast<unsigned>(LockMask | Mod2Mask);
  for (const auto& grab : self->m_grabs) {
    if (event->xkey.keycode != grab.keycode) continue;
    // The modifiers may be let go before the key; its release still ends the shortcut.
    if (event->type == KeyPress && (state & 0xff) != grab.modifiers) continue;
    const KeyState key_state = event->type == KeyPress ? KeyState::Pressed : KeyState::Released;
    if (self->m_handler) self->m_handler(grab.combo, key_state);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace vimo::shell::gtk
