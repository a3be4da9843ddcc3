"""What the tests of the native controls share: the app variant, its page and the windows on
screen."""

import json
import subprocess

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, wait_until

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


def windows(desktop, visible=True):
    argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", TITLE]
    found = subprocess.run(argv, env=desktop.env, capture_output=True, text=True)
    return found.stdout.split()


def wait_for_window(desktop, visible=True, timeout=30):
    if visible:
        return wait_until(lambda: windows(desktop), timeout, "the main window on screen")[0]
    wait_until(lambda: not windows(desktop), timeout, "no window of the app on screen")
    return None


def xdotool(desktop, *args):
    desktop.run(["xdotool", *args])


def window_state(desktop):
    path = desktop.home / ".config" / IDENTIFIER / "window-state.json"
    return json.loads(path.read_text()) if path.exists() else None
