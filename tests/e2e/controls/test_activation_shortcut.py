"""The activation shortcut, pressed through the X server, shows and hides the windows; one that
another program holds is reported and the app goes on."""

import time
from pathlib import Path

from controls_e2e import build_app, page, wait_for_window
from vimo_e2e import wait_until

GRAB_KEY = Path(__file__).with_name("grab_key.py")
PAGE = page('addEventListener("load", () => report({loaded: true}));')


def test_the_shortcut_toggles_the_windows(desktop, window_manager, http_server, programs):
    http_server.page("/app", PAGE)
    exe = build_app(programs, http_server, {"activation_shortcut": "CmdOrCtrl+Alt+K"})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    wait_for_window(desktop)
    pressed = 0.0
    for visible in (False, True, False):
        # The app drops shortcut events within 300 ms of the last one it took (the release of a
        # quick press among them); a person's presses are further apart than that, and so are
        # these. This is the one wait here that is not for an outcome.
        time.sleep(max(0.0, pressed + 0.4 - time.monotonic()))
        desktop.xdotool("key", "ctrl+alt+k")
        pressed = time.monotonic()
        wait_for_window(desktop, visible=visible)
    assert app.stop() == 0


def test_a_shortcut_another_program_holds_is_reported(desktop, window_manager, http_server,
                                                      programs):
    http_server.page("/app", PAGE)
    holder = desktop.launch(["/usr/bin/python3", GRAB_KEY, "j"], name="holder")
    wait_until(lambda: "grabbed" in holder.stdout, 30, "the other program's grab")
    exe = build_app(programs, http_server, {"activation_shortcut": "Ctrl+Alt+J"})
    app = desktop.launch([exe])
    app.wait_for_stderr(r"^\[Vimo\] Failed to bind global shortcut 'Ctrl\+Alt\+J': .+$")
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    wait_for_window(desktop)
    assert app.running()
    assert app.stop() == 0
