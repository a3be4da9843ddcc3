"""The page's browser comforts in the real program, driven through the X server: Control+F opens
the find panel and typing finds and counts matches; Control++ zooms exactly one step and the zoom
is still there after a restart; a video's requestFullscreen() makes the window full screen and
Escape leaves it."""

import subprocess

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, wait_until

WINDOW = {
    "hide_title_bar": False, "fullscreen": False, "maximize": False, "width": 800,
    "height": 600, "resizable": True, "url_type": "web", "always_on_top": False,
    "dark_mode": False, "disabled_web_shortcuts": False, "activation_shortcut": "",
    "hide_on_close": False, "incognito": False, "enable_wasm": False, "start_to_tray": False,
    "title": "Vimo comforts", "enable_find": True,
}


def build_app(programs, http_server):
    return vimo_e2e.build_app(programs["vimo-tavrix-comforts-e2e"], http_server, WINDOW)


def main_window(desktop):
    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vimo comforts$"],
                               env=desktop.env, capture_output=True, text=True)
        return found.stdout.split()
    return wait_until(find, 30, "the main window")[0]


def xdotool(desktop, *args):
    subprocess.run(["xdotool", *args], env=desktop.env, check=True)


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
    app = desktop.launch([build_app(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    xdotool(desktop, "windowactivate", "--sync", wid)
    xdotool(desktop, "mousemove", "--window", wid, "400", "300", "click", "1")
    xdotool(desktop, "key", "ctrl+f")
    http_server.wait_for_report(lambda r: r.get("counter") == "0/0", timeout=30)
    xdotool(desktop, "type", "--delay", "40", "apple")
    # Three in the text, none in the input field.
    http_server.wait_for_report(lambda r: r.get("counter") == "1/3", timeout=30)
    xdotool(desktop, "key", "Return")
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
    app = desktop.launch([build_app(programs, http_server)])
    first = http_server.wait_for_report(lambda r: "zoom" in r, timeout=60)
    assert first["zoom"] is None
    wid = main_window(desktop)
    xdotool(desktop, "windowactivate", "--sync", wid)
    xdotool(desktop, "mousemove", "--window", wid, "400", "300", "click", "1")
    # Control++ is the page's own key (the menu has Control+=): one press, one step. The key is
    # let go before the modifiers, as a hand does (xdotool's "key" lets the modifiers go first).
    xdotool(desktop, "keydown", "ctrl", "keydown", "shift", "keydown", "equal", "keyup", "equal",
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
    again = desktop.launch([build_app(programs, http_server)])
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
    state = subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], env=desktop.env,
                           capture_output=True, text=True).stdout
    return "_NET_WM_STATE_FULLSCREEN" in state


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
    app = desktop.launch([build_app(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    xdotool(desktop, "windowactivate", "--sync", wid)
    xdotool(desktop, "mousemove", "--window", wid, "400", "300", "click", "1")
    http_server.wait_for_report(lambda r: r.get("element") == "v", timeout=30)
    wait_until(lambda: is_fullscreen(desktop, wid), 30, "the window to go full screen")
    xdotool(desktop, "key", "Escape")
    http_server.wait_for_report(lambda r: "element" in r and r["element"] is None, timeout=30)
    wait_until(lambda: not is_fullscreen(desktop, wid), 30, "the window to leave full screen")
    assert app.stop() == 0
