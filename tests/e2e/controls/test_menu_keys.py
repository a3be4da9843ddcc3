"""The application menu's keys, pressed through the X server, act on the focused window."""

import pytest

from controls_e2e import TITLE, build_app, page, wait_for_window, window_state
from vimo_e2e import wait_until

# A stand-in for the keys script's zoom function, which the menu calls in the page.
PAGE = page("""
function zoomIn() { report({zoom: "in"}); }
addEventListener("load", () => report({loaded: true}));
""")

CLIPBOARD_READER = (
    "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
    "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')")


def clipboard_text(desktop):
    return desktop.run(["/usr/bin/python3", "-c", CLIPBOARD_READER]).stdout.strip()


def page_requests(http_server):
    return [r for r in list(http_server.requests) if r.route == "/app"]


# A visible title bar gets a menu bar; a hidden one a header bar with a menu button. The keys
# are the window's in both.
@pytest.mark.parametrize("hide_title_bar", [False, True], ids=["menu-bar", "header-bar"])
def test_reload_zoom_and_copy_url_keys(desktop, window_manager, http_server, programs,
                                       hide_title_bar):
    http_server.page("/app", PAGE)
    exe = build_app(programs, http_server, {"hide_title_bar": hide_title_bar})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    desktop.activate(wait_for_window(desktop))

    loads = len(page_requests(http_server))
    desktop.xdotool("key", "ctrl+r")
    wait_until(lambda: len(page_requests(http_server)) > loads, 30, "the reloaded page's request")
    http_server.wait_for_report(lambda r: r.get("loaded"))

    desktop.xdotool("key", "ctrl+equal")
    http_server.wait_for_report(lambda r: r.get("zoom") == "in")

    desktop.xdotool("key", "ctrl+l")
    wait_until(lambda: clipboard_text(desktop) == http_server.url("/app"), 30,
               "the page address on the clipboard")
    assert app.running()
    assert app.stop() == 0


def test_close_key_hides_and_quit_key_saves_the_window_state(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", PAGE)
    exe = build_app(programs, http_server)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    desktop.activate(wait_for_window(desktop))

    desktop.xdotool("key", "ctrl+w")
    wait_for_window(desktop, visible=False)
    assert app.running(), "with hide-on-close, closing the main window keeps the app"
    assert window_state(desktop) is None

    # A second launch brings the hidden window back.
    assert desktop.launch([exe], name="second").wait() == 0
    desktop.activate(wait_for_window(desktop))
    desktop.xdotool("key", "ctrl+q")
    assert app.wait() == 0
    saved = window_state(desktop)
    assert saved and "vimo" in saved, saved


def test_a_window_hidden_when_the_app_ends_keeps_the_place_the_user_left_it_in(
        desktop, window_manager, http_server, programs):
    # GTK tells a hidden window's place as the last one the app asked for, the screen's corner
    # when it never asked; with hide-on-close and the tray, ending hidden is the usual way.
    http_server.page("/app", PAGE)
    exe = build_app(programs, http_server)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    wid = wait_for_window(desktop)
    desktop.xdotool("windowmove", "--sync", wid, "310", "170")
    left = wait_until(lambda: (lambda g: g if g[:2] != (0, 0) else None)(desktop.geometry(wid)),
                      30, "the window moved")
    desktop.activate(wid)
    desktop.xdotool("key", "ctrl+w")
    wait_for_window(desktop, visible=False)
    assert app.stop() == 0  # as a session ends it
    saved = window_state(desktop)["vimo"]
    assert (saved["x"], saved["y"]) != (0, 0), saved

    again = desktop.launch([exe], name="again")
    back = wait_for_window(desktop)
    wait_until(lambda: desktop.geometry(back)[:2] == left[:2], 30,
               f"the window back at {left[:2]}, where it was left")
    assert again.stop() == 0


# A web terminal or an editor with its own find takes these keys; the menu must not act on them
# as well. Keys go to the page in order, so once the menu has reloaded on the last key, which the
# page leaves alone, it has had its chance at every key before it.
TAKES_MENU_KEYS = page("""
addEventListener("keydown", (event) => {
  if (!event.ctrlKey || event.key.toLowerCase() === "r") return;
  event.preventDefault();
  report({key: (event.shiftKey ? "shift+" : "") + event.key.toLowerCase()});
});
addEventListener("load", () => report({loaded: true}));
""")


def test_a_page_that_takes_a_menu_key_keeps_it(desktop, window_manager, http_server, programs):
    http_server.page("/app", TAKES_MENU_KEYS)
    exe = build_app(programs, http_server, {"enable_find": True})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    desktop.activate(wait_for_window(desktop))
    before = clipboard_text(desktop)
    loads = len(page_requests(http_server))

    for press, seen in [("ctrl+w", "w"), ("ctrl+q", "q"), ("ctrl+l", "l"),
                        ("ctrl+shift+h", "shift+h"), ("ctrl+f", "f"), ("ctrl+g", "g"),
                        ("ctrl+shift+g", "shift+g")]:
        desktop.xdotool("key", press)
        http_server.wait_for_report(lambda r, seen=seen: r.get("key") == seen)

    desktop.xdotool("key", "ctrl+r")
    wait_until(lambda: len(page_requests(http_server)) > loads, 30, "the reloaded page's request")
    assert len(page_requests(http_server)) == loads + 1, "Go Home must not have run"
    assert app.running(), "Quit must not have run"
    assert desktop.windows(TITLE), "Close Window must not have run"
    assert clipboard_text(desktop) == before, "Copy URL must not have run"
    assert app.stop() == 0
