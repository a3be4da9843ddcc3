"""The application menu's keys, pressed through the X server, act on the focused window."""

import os
import signal

import pytest

from controls_e2e import TITLE, build_app, page, wait_for_window, window_state
from vimo_e2e import wait_until, web_processes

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


# Stand-ins for the keys script's functions the menu calls, each reporting; every key the page
# sees is reported too, so a test knows the menu has had its chance at a key once a later key's
# action shows.
REPORTS_KEYS = page("""
function zoomIn() { report({zoom: "in"}); }
function zoomOut() { report({zoom: "out"}); }
function setZoom(value) { report({zoom: value}); }
function triggerPasteAsPlainText() { report({plain: true}); }
addEventListener("keydown", (event) => report({down: event.key, repeat: event.repeat}));
addEventListener("load", () => report({loaded: true}));
""")


def reports(http_server, field):
    return [r[field] for r in list(http_server.reports) if isinstance(r, dict) and field in r]


def hold(desktop, http_server, modifiers, key, name, presses):
    """Holds `key` (`name` to the page) until the page has seen `presses` presses of it, the
    keyboard's auto-repeat adding all but the first, then lets it and the modifiers go."""
    seen = reports(http_server, "down").count(name)
    desktop.xdotool(*[a for m in modifiers for a in ("keydown", m)], "keydown", key)
    wait_until(lambda: reports(http_server, "down").count(name) >= seen + presses, 30,
               f"{presses} presses of {name}")
    desktop.xdotool("keyup", key, *[a for m in reversed(modifiers) for a in ("keyup", m)])


def test_a_held_menu_key_acts_once_per_press(desktop, window_manager, http_server, programs):
    http_server.page("/app", REPORTS_KEYS)
    exe = build_app(programs, http_server)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    desktop.activate(wait_for_window(desktop))

    hold(desktop, http_server, ["ctrl"], "equal", "=", 4)
    hold(desktop, http_server, ["ctrl"], "equal", "=", 1)
    # A later key's action: the menu has had every press before it.
    desktop.xdotool("key", "ctrl+0")
    http_server.wait_for_report(lambda r: r.get("zoom") == "100%")
    assert reports(http_server, "zoom") == ["in", "in", "100%"]
    assert app.stop() == 0


# disabled_web_shortcuts leaves the browser's keys to the page: none of them acts, while the
# menu's other keys (paste as plain text here) still do.
def test_without_web_shortcuts_the_browser_keys_reach_only_the_page(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", REPORTS_KEYS)
    exe = build_app(programs, http_server, {"disabled_web_shortcuts": True})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    wid = wait_for_window(desktop)
    desktop.activate(wid)
    before = clipboard_text(desktop)
    loads = len(page_requests(http_server))
    size = desktop.geometry(wid)[2:]

    presses = ["ctrl+r", "ctrl+equal", "ctrl+minus", "ctrl+0", "ctrl+bracketleft",
               "ctrl+bracketright", "ctrl+l", "ctrl+shift+h", "F11", "ctrl+w", "ctrl+q"]
    for press in presses:
        desktop.xdotool("key", press)
    desktop.xdotool("key", "ctrl+shift+alt+v")
    http_server.wait_for_report(lambda r: r.get("plain"))
    assert len(reports(http_server, "down")) >= len(presses), "the page saw every key"
    assert reports(http_server, "zoom") == []
    assert len(page_requests(http_server)) == loads, "neither Reload nor Go Home may run"
    assert app.running(), "Quit must not have run"
    assert desktop.windows(TITLE), "Close Window must not have run"
    assert clipboard_text(desktop) == before, "Copy URL must not have run"
    assert desktop.geometry(wid)[2:] == size, "Full Screen must not have run"
    assert app.stop() == 0


# A menu bar's drop-down opens with F10; a header bar's menu with a click on its button, at the
# bar's start.
@pytest.mark.parametrize("hide_title_bar", [False, True], ids=["menu-bar", "header-bar"])
def test_menu_keys_act_while_a_drop_down_is_open(desktop, window_manager, http_server, programs,
                                                 hide_title_bar):
    http_server.page("/app", REPORTS_KEYS)
    exe = build_app(programs, http_server, {"hide_title_bar": hide_title_bar})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    wid = wait_for_window(desktop)
    desktop.activate(wid)
    page_blue = (0x15, 0x65, 0xc0)
    shown = desktop.wait_for_screen(lambda shot: shot.fraction_of(page_blue, 8) > 0.2)
    closed = shown.fraction_of(page_blue, 8)

    def open_drop_down():
        # The drop-down covers part of the page, and it takes the keyboard.
        if hide_title_bar:
            desktop.click_in(wid, 24, 24)
        else:
            desktop.xdotool("key", "F10")
        desktop.wait_for_screen(lambda shot: shot.fraction_of(page_blue, 8) < closed - 0.005,
                                what="the drop-down over the page")

    open_drop_down()
    desktop.xdotool("key", "ctrl+equal")
    http_server.wait_for_report(lambda r: r.get("zoom") == "in")
    # The key closed the drop-down: the next one goes to the page first again.
    desktop.xdotool("key", "ctrl+0")
    http_server.wait_for_report(lambda r: r.get("down") == "0")
    open_drop_down()
    desktop.xdotool("key", "ctrl+q")
    assert app.wait() == 0


def stop_page(app, sig=signal.SIGSTOP):
    """Sends `sig` to the page's web process; its pid."""
    pids = wait_until(lambda: web_processes(app.pid), 30, "the page's web process")
    for pid in pids:
        os.kill(pid, sig)
    return pids


def close_and_quit_by_key(desktop, exe, app):
    desktop.xdotool("key", "ctrl+w")
    wait_for_window(desktop, visible=False)
    # A second launch brings the hidden window back.
    assert desktop.launch([exe], name="second").wait() == 0
    desktop.activate(wait_for_window(desktop))
    desktop.xdotool("key", "ctrl+q")
    assert app.wait() == 0


# The page sees each key first; one whose process is stopped or gone never answers, and the
# window keys must not wait for it for good. A live page keeps the keys it takes (above).
def test_window_keys_act_on_a_page_that_does_not_answer(desktop, window_manager, http_server,
                                                         programs):
    http_server.page("/app", REPORTS_KEYS)
    exe = build_app(programs, http_server)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    desktop.activate(wait_for_window(desktop))
    stopped = []
    try:
        stopped += stop_page(app)
        desktop.xdotool("key", "ctrl+r")
        wait_until(lambda: len(reports(http_server, "loaded")) == 2, 30, "the page loaded again")

        stopped += stop_page(app)
        close_and_quit_by_key(desktop, exe, app)
    finally:
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def test_window_keys_act_on_a_page_that_is_gone(desktop, window_manager, http_server, programs):
    http_server.page("/app", REPORTS_KEYS)
    exe = build_app(programs, http_server)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    desktop.activate(wait_for_window(desktop))
    # The app loads a page whose process died twice a minute at most: the third time it stays
    # gone.
    for loads in (2, 3):
        stop_page(app, signal.SIGKILL)
        wait_until(lambda loads=loads: len(reports(http_server, "loaded")) == loads, 30,
                   "the page loaded again")
    stop_page(app, signal.SIGKILL)
    wait_until(lambda: not web_processes(app.pid), 30, "the page's process gone")
    close_and_quit_by_key(desktop, exe, app)
