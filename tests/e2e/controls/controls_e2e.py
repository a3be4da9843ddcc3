"""What the tests of the native controls share: the app variant, its page and the windows on
screen."""

import json

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT

TITLE = "Vimo controls"
IDENTIFIER = "io.tavrix.desktop"

APP = vimo_e2e.AppVariant(
    "vimo-tavrix-controls-e2e",
    vimo_e2e.window_config(TITLE, hide_on_close=True, min_width=0, min_height=0))

# The tray is switched on by the member of the desktop the app runs on; both are set so the
# document means the same whichever member the app reads.
TRAY_ON = {"system_tray": {"macos": True, "linux": True, "windows": False}}


build_app = APP.build


def page(script=""):
    return (f"<!doctype html><html><head><title>{TITLE}</title>{REPORT_SCRIPT}</head>"
            f"<body style='margin:0; background:#1565c0'><script>{script}</script></body></html>")


def wait_for_window(desktop, visible=True, timeout=30):
    """The app's window once it is on screen; with visible=False, returns once none is."""
    if visible:
        return desktop.wait_for_window(TITLE, timeout, "the main window on screen")
    desktop.wait_for_no_window(TITLE, timeout)
    return None


def window_state(desktop):
    path = desktop.home / ".config" / IDENTIFIER / "window-state.json"
    return json.loads(path.read_text()) if path.exists() else None
