"""Holds a key grab on the X root window, as another program with a global shortcut would:
usage: grab_key.py KEYSYM (held with Control and Alt). Prints "grabbed" once it holds it."""

import ctypes
import signal
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                         ctypes.c_int, ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

CONTROL_MASK, MOD1_MASK, GRAB_MODE_ASYNC = 4, 8, 1

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(sys.argv[1].encode()))
x11.XGrabKey(display, keycode, CONTROL_MASK | MOD1_MASK, x11.XDefaultRootWindow(display), 0,
             GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
x11.XSync(display, 0)
print("grabbed", flush=True)
signal.pause()
