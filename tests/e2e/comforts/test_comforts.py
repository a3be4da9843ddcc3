"""The page's browser comforts in the real program, driven through the X server: Control+F opens
the find panel and typing finds and counts matches; Control++ zooms exactly one step and the zoom
is still there after a restart; a video's requestFullscreen() makes the window full screen and
Escape leaves it; the menu's paste as plain text drops the markup; each key the menu owns acts
once."""

import time

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, wait_until

APP = vimo_e2e.AppVariant(
    "vimo-tavrix-comforts-e2e", vimo_e2e.window_config("Vimo comforts", enable_find=True))


def start(desktop, http_server, programs, ready=lambda r: r.get("ready")):
    """Starts the app and brings its window to the front once the page says it is ready: the
    app, that report and the window."""
    app = desktop.launch([APP.build(programs, http_server)])
    report = http_server.wait_for_report(ready, timeout=60)
    wid = desktop.wait_for_window("^Vimo comforts$")
    desktop.activate(wid)
    return app, report, wid


def click(desktop, wid, x=400, y=300):
    desktop.click_in(wid, x, y)


def test_find_panel_counts_what_the_user_types(desktop, window_manager, http_server, programs):
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body>
    <p>Apples and apples, APPLES; pears.</p><input value="apple">
    <script>
    addEventListener("load", () => {{
      report({{ready: true}});
      let last = "";
      setInterval(() => {{
        const counter = document.querySelector("[data-vimo-find-counter]");
        const text = counter ? counter.textContent : "";
        if (text !== last) {{ last = text; report({{counter: text,
          marks: document.querySelectorAll("mark[data-vimo-find]").length}}); }}
      }}, 50);
    }});
    </script></body></html>""")
    app, _, wid = start(desktop, http_server, programs)
    click(desktop, wid)
    desktop.xdotool("key", "ctrl+f")
    http_server.wait_for_report(lambda r: r.get("counter") == "0/0", timeout=30)
    desktop.xdotool("type", "--delay", "40", "apple")
    # Three in the text, none in the input field.
    http_server.wait_for_report(lambda r: r.get("counter") == "1/3", timeout=30)
    desktop.xdotool("key", "Return")
    http_server.wait_for_report(lambda r: r.get("counter") == "2/3", timeout=30)
    assert app.stop() == 0


def test_zoom_steps_once_and_survives_a_restart(desktop, window_manager, http_server, programs):
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body>
    <p style="width:100px">zoom me</p>
    <script>
    addEventListener("load", () => report({{zoom: localStorage.getItem("htmlZoom"),
                                            ratio: devicePixelRatio}}));
    addEventListener("keyup", (event) => setTimeout(() => report({{key: event.key,
      zoom: localStorage.getItem("htmlZoom")}}), 100));
    </script></body></html>""")
    app, first, wid = start(desktop, http_server, programs, ready=lambda r: "zoom" in r)
    assert first["zoom"] is None
    click(desktop, wid)
    # Control++ is the page's own key (the menu has Control+=): one press, one step. The key is
    # let go before the modifiers, as a hand does (xdotool's "key" lets the modifiers go first).
    desktop.xdotool("keydown", "ctrl", "keydown", "shift", "keydown", "equal", "keyup", "equal",
                    "keyup", "shift", "keyup", "ctrl")
    wait_until(lambda: any(isinstance(r, dict) and r.get("key") == "Control"
                           for r in http_server.reports), 30, "the key to come up")
    assert [r["zoom"] for r in http_server.reports if isinstance(r, dict) and "key" in r] == \
        ["110%", "110%", "110%"]
    # The engine writes a site's storage to disk a moment later; a user who quits at once would
    # lose the step, so wait until it is there.
    wait_until(lambda: stored_on_disk(desktop, "110%"), 30, "the zoom in the site's storage")
    assert app.stop() == 0
    assert not any(r.get("zoom") == "120%" for r in http_server.reports if isinstance(r, dict))

    http_server.reports.clear()
    again = desktop.launch([APP.build(programs, http_server)])
    restored = http_server.wait_for_report(lambda r: "zoom" in r, timeout=60)
    assert restored["zoom"] == "110%"
    assert again.stop() == 0


def stored_on_disk(desktop, text):
    from pathlib import Path
    wanted = (text.encode(), text.encode("utf-16-le"))
    for path in Path(desktop.env["XDG_DATA_HOME"]).rglob("*"):
        if path.is_file() and any(w in path.read_bytes() for w in wanted):
            return True
    return False


def is_fullscreen(desktop, wid):
    return "_NET_WM_STATE_FULLSCREEN" in desktop.window_properties(wid, "_NET_WM_STATE")


def test_a_video_takes_the_window_full_screen(desktop, window_manager, http_server, programs):
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body>
    <video id=v style="position:fixed;inset:0;width:100vw;height:100vh;background:#123"></video>
    <script>
    const v = document.getElementById("v");
    v.addEventListener("click", () => v.requestFullscreen().then(
      () => report({{entered: true}}), (error) => report({{error: String(error)}})));
    document.addEventListener("fullscreenchange",
      () => report({{element: document.fullscreenElement ? document.fullscreenElement.id : null}}));
    addEventListener("load", () => report({{ready: true}}));
    </script></body></html>""")
    app, _, wid = start(desktop, http_server, programs)
    click(desktop, wid)
    http_server.wait_for_report(lambda r: r.get("element") == "v", timeout=30)
    wait_until(lambda: is_fullscreen(desktop, wid), 30, "the window to go full screen")
    desktop.xdotool("key", "Escape")
    http_server.wait_for_report(lambda r: "element" in r and r["element"] is None, timeout=30)
    wait_until(lambda: not is_fullscreen(desktop, wid), 30, "the window to leave full screen")
    assert app.stop() == 0


def press(desktop, combo):
    """Presses a combination as a hand does: the key comes up before its modifiers (xdotool's
    "key" lets the modifiers go first, so a key-up would not carry them)."""
    *modifiers, key = combo.split("+")
    args = [arg for m in modifiers for arg in ("keydown", m)] + ["keydown", key, "keyup", key]
    desktop.xdotool(*args, *[arg for m in reversed(modifiers) for arg in ("keyup", m)])


def reports_with(http_server, field):
    return [r[field] for r in list(http_server.reports) if isinstance(r, dict) and field in r]


def test_paste_as_plain_text_drops_the_markup_a_plain_paste_keeps(
        desktop, window_manager, http_server, programs):
    # Rich text goes on the clipboard as a user puts it there: selected in the page and copied.
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head>
    <body style="margin:0">
    <p id=source style="position:absolute; top:0; height:120px; margin:0; font-size:40px">
      <b>bold</b> <i>words</i></p>
    <div id=plain contenteditable style="position:absolute; top:180px; height:120px; width:100%;
      background:#eee"></div>
    <div id=rich contenteditable style="position:absolute; top:360px; height:120px; width:100%;
      background:#ddd"></div>
    <script>
    for (const id of ["plain", "rich"]) {{
      const field = document.getElementById(id);
      field.addEventListener("input", () => report({{field: id, elements: field.childElementCount
        + field.querySelectorAll("*").length, text: field.textContent.trim()}}));
    }}
    addEventListener("load", () => report({{ready: true}}));
    </script></body></html>""")
    app, _, wid = start(desktop, http_server, programs)
    desktop.xdotool("mousemove", "--window", wid, "40", "80", "click", "--repeat", "3", "--delay",
                    "80", "1")
    desktop.xdotool("key", "ctrl+c")

    click(desktop, wid, 400, 260)
    press(desktop, "ctrl+shift+alt+v")
    plain = http_server.wait_for_report(lambda r: r.get("field") == "plain", timeout=30)
    assert plain["text"] == "bold words" and plain["elements"] == 0, plain

    # The same clipboard pasted plainly keeps its markup, so the field above really lost it.
    click(desktop, wid, 400, 440)
    desktop.xdotool("key", "ctrl+v")
    rich = http_server.wait_for_report(lambda r: r.get("field") == "rich", timeout=30)
    assert rich["elements"] > 0 and "bold" in rich["text"], rich
    # One press, one paste.
    assert len([f for f in reports_with(http_server, "field") if f == "plain"]) == 1
    assert app.stop() == 0


def test_each_key_the_menu_owns_acts_once(desktop, window_manager, http_server, programs):
    # The menu and the keys script both know these keys; only one of them may act on a press.
    # Every zoom change and every history step the page sees is reported, so a second action
    # shows up as an extra entry.
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body>
    <p style="width:100px">keys</p>
    <script>
    let zoom = localStorage.getItem("htmlZoom");
    setInterval(() => {{
      const now = localStorage.getItem("htmlZoom");
      if (now !== zoom) {{ zoom = now; report({{zoom: now}}); }}
    }}, 20);
    let entries = 0;
    addEventListener("click", () => history.pushState(null, "", "?" + ++entries));
    addEventListener("popstate", () => report({{step: location.search}}));
    addEventListener("load", () => report({{ready: true}}));
    </script></body></html>""")
    app, _, wid = start(desktop, http_server, programs)
    click(desktop, wid)

    presses = [("ctrl+equal", "zoom", "110%"), ("ctrl+equal", "zoom", "120%"),
               ("ctrl+minus", "zoom", "110%"), ("ctrl+0", "zoom", "100%"),
               ("ctrl+minus", "zoom", "90%")]
    for key, field, value in presses:
        press(desktop, key)
        wait_until(lambda: reports_with(http_server, field)[-1:] == [value], 30, f"{key}: {value}")
    # Two entries the user made, one step back and one forward: a doubled step would go back to
    # the first page or past the last one.
    desktop.xdotool("click", "1")
    for key, value in [("ctrl+bracketleft", "?1"), ("ctrl+bracketright", "?2")]:
        press(desktop, key)
        wait_until(lambda: reports_with(http_server, "step")[-1:] == [value], 30, f"{key}: {value}")
    loads = len([r for r in list(http_server.requests) if r.route == "/app"])
    press(desktop, "ctrl+r")
    wait_until(lambda: len(reports_with(http_server, "ready")) == 2, 30, "the reloaded page")
    # Time for a second action of any key to show.
    time.sleep(2)
    assert reports_with(http_server, "zoom") == [value for _, _, value in presses]
    assert reports_with(http_server, "step") == ["?1", "?2"]
    assert len([r for r in list(http_server.requests) if r.route == "/app"]) == loads + 1
    assert app.stop() == 0
