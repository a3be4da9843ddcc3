"""The tray icon as a tray host sees it on the session bus: the item registers with the
watcher (also with one that starts later), Activate shows and hides the windows, and the
exported menu's Quit ends the app."""

import re
from pathlib import Path

from gi.repository import GLib

from controls_e2e import TRAY_ON, build_app, page, wait_for_window
from vimo_e2e import wait_until

WATCHER = Path(__file__).with_name("sni_watcher.py")
PAGE = page('addEventListener("load", () => report({loaded: true}));')


def start_watcher(desktop, name="watcher"):
    watcher = desktop.launch(["/usr/bin/python3", WATCHER], name=name)
    desktop.wait_for_bus_name("org.kde.StatusNotifierWatcher")
    return watcher


def registered_item(watcher):
    """The service name of the first item that registered with `watcher`."""
    found = wait_until(lambda: re.search(r"^registered (\S+) (\S+)$", watcher.stdout, re.M), 30,
                       "the tray item's registration with the watcher")
    return found.group(1)


def call(desktop, name, path, interface, method, args=None, signature=None):
    parameters = GLib.Variant(signature, args) if signature else None
    reply = desktop.bus().call_sync(name, path, interface, method, parameters, None, 0, 10000,
                                    None)
    return reply.unpack() if reply else None


def menu_labels(desktop, item):
    """(id, label) of each item of the exported menu, in order."""
    _, layout = call(desktop, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     (0, -1, []), "(iias)")
    return [(child[0], child[1].get("label")) for child in layout[2]]


def test_activate_toggles_the_windows_and_the_menu_quits(desktop, window_manager, http_server,
                                                         programs):
    http_server.page("/app", PAGE)
    exe = build_app(programs, http_server, wrapper=TRAY_ON)
    watcher = start_watcher(desktop)
    app = desktop.launch([exe], env={"LANGUAGE": "en"})
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    wait_for_window(desktop)
    item = registered_item(watcher)
    assert item.startswith("org.kde.StatusNotifierItem-")

    properties = call(desktop, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                      "GetAll", ("org.kde.StatusNotifierItem",), "(s)")[0]
    assert properties["ItemIsMenu"] is False
    assert properties["Menu"] == "/MenuBar"
    # No tray image configured: the window icon, in the sizes offered.
    sizes = [(width, height, len(pixels)) for width, height, pixels in properties["IconPixmap"]]
    assert (32, 32, 32 * 32 * 4) in sizes

    for visible in (False, True):
        call(desktop, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             (0, 0), "(ii)")
        wait_for_window(desktop, visible=visible)

    labels = menu_labels(desktop, item)
    assert [label for _, label in labels] == ["Hide", "Show", "Quit"]
    quit_id = labels[2][0]
    call(desktop, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
         (quit_id, "clicked", GLib.Variant("i", 0), 0), "(isvu)")
    assert app.wait() == 0


def test_a_watcher_that_starts_later_or_again_still_gets_the_item(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", PAGE)
    exe = build_app(programs, http_server, wrapper=TRAY_ON)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    wait_for_window(desktop)
    assert app.running(), "no tray host is no failure: the item waits for one"

    first = start_watcher(desktop)
    item = registered_item(first)
    first.stop()
    again = start_watcher(desktop, name="watcher-again")
    assert registered_item(again) == item
    assert app.stop() == 0
