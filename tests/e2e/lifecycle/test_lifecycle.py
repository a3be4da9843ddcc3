"""The main road of the app: the configured site in a real window, revealed once, remembered,
recovered after its web process dies, with popups that keep their opener and one instance."""

import os
import re
import signal
import threading
import time
from pathlib import Path

import pytest

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, Response, wait_until, web_processes

TITLE = "Vimo E2E"
IDENTIFIER = "io.tavrix.desktop"
COLOUR = (0x2E, 0x7D, 0x32)

APP = vimo_e2e.AppVariant(
    "vimo-tavrix-e2e", vimo_e2e.window_config(TITLE, hide_on_close=True, min_width=0, min_height=0))


def build_app(programs, http_server, window=None, wrapper=None, injected="", local_page=None):
    files = [("injected.js", injected)]
    if local_page is not None:
        files.append(("pages/index.html", local_page))
    return APP.build(programs, http_server, window, wrapper, files)


def launch(desktop, exe, name=None):
    return desktop.launch([exe], name=name)


def page(body="", head=""):
    return (f"<!doctype html><html><head><title>{TITLE}</title>{REPORT_SCRIPT}{head}</head>"
            f"<body style='margin:0; background:#2e7d32; font: 32px sans-serif'>{body}</body></html>")


def windows(desktop, name=TITLE, visible=True):
    return desktop.windows(name, visible)


def start_and_show(desktop, http_server, programs, window):
    """Starts the app with `window` settings and waits for its page and its window."""
    app = launch(desktop, build_app(programs, http_server, window=window))
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    desktop.wait_for_window(TITLE)
    return app


def click(desktop, x, y=300):
    desktop.xdotool("mousemove", str(x), str(y), "click", "1")


def data_file(desktop, name):
    return desktop.home / ".local/share" / IDENTIFIER / name


def requests_to(http_server, route):
    return [r for r in list(http_server.requests) if r.route == route]


def test_main_window_is_revealed_once_its_first_page_has_loaded(desktop, http_server, programs):
    release = threading.Event()
    http_server.route("/held.png", lambda request: (release.wait(30), Response(404))[1])
    http_server.page("/app", page(
        "<img src='/held.png'><p>revealed</p>",
        "<script>addEventListener('DOMContentLoaded', () => report({dom: true}));</script>"))
    exe = build_app(programs, http_server)
    started = time.monotonic()
    app = launch(desktop, exe)
    try:
        http_server.wait_for_report(lambda r: r.get("dom"), timeout=60)
        # The fallback reveals at 3 s; before that, only a finished load may.
        if time.monotonic() - started < 2:
            assert not windows(desktop), "shown before its page finished loading"
    finally:
        release.set()
    wait_until(lambda: windows(desktop), 30, "the revealed main window")
    shot = desktop.wait_for_screen(lambda s: s.fraction_of(COLOUR, tolerance=2) > 0.2,
                                   what="the page on the screen")
    shot.assert_not_blank()
    assert app.stop() == 0


def test_a_page_that_never_finishes_is_revealed_by_the_fallback(desktop, http_server, programs):
    release = threading.Event()
    http_server.route("/never.png", lambda request: (release.wait(60), Response(404))[1])
    http_server.page("/app", page(
        "<img src='/never.png'>",
        "<script>addEventListener('load', () => report({loaded: true}));"
        "addEventListener('DOMContentLoaded', () => report({dom: true}));</script>"))
    exe = build_app(programs, http_server)
    app = launch(desktop, exe)
    try:
        http_server.wait_for_report(lambda r: r.get("dom"), timeout=60)
        wait_until(lambda: windows(desktop), 30, "the fallback reveal")
        assert not any(r.get("loaded") for r in http_server.reports)
    finally:
        release.set()
    assert app.stop() == 0


def test_page_sees_its_configuration_first_and_the_injected_script_last(
        desktop, http_server, programs):
    injected = ("window.__vimoInjected = {config: typeof window.vimoConfig,"
                " readyState: document.readyState};")
    probe = ("report({frame: window !== top, config: typeof window.vimoConfig,"
             " url: window.vimoConfig && vimoConfig.url, popup: window.vimoConfig &&"
             " ('page_popup' in vimoConfig), siteStyles: window.vimoConfig && vimoConfig.site_styles,"
             " injected: window.__vimoInjected || null});")
    http_server.page("/app", page("<iframe src='/frame'></iframe>", f"<script>{probe}</script>"))
    http_server.page("/frame", f"<html><head>{REPORT_SCRIPT}<script>{probe}</script></head></html>")
    exe = build_app(programs, http_server, injected=injected)
    app = launch(desktop, exe)
    main = http_server.wait_for_report(lambda r: r.get("frame") is False, timeout=60)
    frame = http_server.wait_for_report(lambda r: r.get("frame") is True)
    assert main["config"] == "object"
    assert main["url"] == http_server.url("/app")
    assert main["popup"] is False and main["siteStyles"] is True
    assert main["injected"] == {"config": "object", "readyState": "loading"}
    # The configuration reaches every frame; the injected script only the top one.
    assert frame["config"] == "object" and frame["injected"] is None
    assert app.stop() == 0


@pytest.mark.parametrize("incognito", [False, True], ids=["remembered", "incognito"])
def test_hide_on_close_remembers_the_address_and_the_cookie(
        desktop, window_manager, http_server, programs, incognito):
    http_server.route("/app", body=page("<script>location.replace('/inbox?tab=2#top')</script>"),
                      headers={"Set-Cookie": "sid=abc123; Path=/; Max-Age=3600; HttpOnly"})
    http_server.page("/inbox", page("<script>report({at: location.href})</script>"))
    exe = build_app(programs, http_server, window={"incognito": incognito})

    app = launch(desktop, exe)
    http_server.wait_for_report(lambda r: "inbox" in r.get("at", ""), timeout=60)
    wid = wait_until(lambda: windows(desktop), 30, "the main window")[0]
    desktop.activate(wid)
    desktop.xdotool("key", "alt+F4")
    wait_until(lambda: not windows(desktop), 30, "the main window to hide")
    assert app.running(), "a close request on the main window must not end the app"
    last_url = data_file(desktop, "last-url.txt")
    if incognito:
        assert not last_url.exists()
    else:
        assert last_url.read_bytes() == http_server.url("/inbox?tab=2#top").encode()
    assert app.stop() == 0

    first_run = len(http_server.requests)
    again = launch(desktop, exe)
    opened = http_server.wait_for_request(
        lambda r: r in http_server.requests[first_run:] and r.route in ("/app", "/inbox"),
        timeout=60)
    if incognito:
        assert opened.route == "/app" and "sid=" not in opened.headers.get("cookie", "")
        assert not last_url.exists()
    else:
        assert opened.path == "/inbox?tab=2"
        assert "sid=abc123" in opened.headers.get("cookie", "")
    assert again.stop() == 0


POPUP_OPENER = """
<button id=b style='position:fixed; inset:0; width:100%; height:100%'>open</button>
<script>
let clicks = 0;
addEventListener('message', e => report({message: e.data}));
document.getElementById('b').onclick = () => {
  clicks += 1;
  // The link script keeps an unsized window.open of the site's own address in the window; a
  // javascript: address reaches the engine's new-window request as it is.
  const w = clicks === 1 ? window.open('javascript:void 0')
                         : window.open('/popup', '', 'width=320,height=240');
  report({click: clicks});
};
addEventListener('load', () => report({ready: true}));
</script>"""

POPUP = page("<script>report({popup: location.pathname, config: typeof vimoConfig, "
             " hasOpener: !!window.opener}); window.opener.postMessage('hello opener', '*');"
             "</script>").replace(f"<title>{TITLE}</title>", "")


def test_window_open_makes_a_popup_that_answers_its_opener(desktop, http_server, programs):
    http_server.page("/app", page("""
<button id=b style='position:fixed; inset:0; width:100%; height:100%'>open</button>
<script>
addEventListener('message', e => report({message: e.data}));
document.getElementById('b').onclick = () => window.open('/popup');
addEventListener('load', () => report({ready: true}));
</script>"""))
    http_server.page("/popup", POPUP)
    app = start_and_show(desktop, http_server, programs, window={"new_window": True})
    click(desktop, 400)
    popup = http_server.wait_for_report(lambda r: r.get("popup"))
    assert popup["config"] == "object" and popup["hasOpener"] is True, popup
    assert http_server.wait_for_report(lambda r: r.get("message"))["message"] == "hello opener"
    # The popup's title is the host of the address it was opened for.
    wait_until(lambda: windows(desktop, name=r"^127\.0\.0\.1$"), 30, "the popup window")
    assert app.stop() == 0


def test_without_new_window_only_a_sized_window_open_is_honoured(desktop, http_server, programs):
    http_server.page("/app", page(POPUP_OPENER))
    http_server.page("/popup", POPUP)
    app = start_and_show(desktop, http_server, programs, window={"new_window": False})
    click(desktop, 400)
    http_server.wait_for_report(lambda r: r.get("click") == 1)
    click(desktop, 400)
    assert http_server.wait_for_report(lambda r: r.get("popup"))["hasOpener"] is True
    popups = wait_until(lambda: windows(desktop, name=r"^127\.0\.0\.1$"), 30, "the popup")
    # The plain request opened nothing and loaded nothing; the sized one has its size.
    assert len(popups) == 1 and len(requests_to(http_server, "/popup")) == 1
    assert desktop.geometry(popups[0])[2:] == (320, 240)
    assert app.stop() == 0


SIZED_OPENER = """
<div style='display:flex; position:fixed; inset:0'>
  <form id=form action='/popup' target=_blank style='flex:1; display:flex'>
    <input type=hidden name=via value=form><button style='flex:1'>form</button>
  </form>
  <button id=sized style='flex:1'>500x400</button>
  <button id=same style='flex:1'>same size</button>
</div>
<script>
document.getElementById('form').onsubmit = () => report({click: 'form'});
document.getElementById('sized').onclick = () =>
  window.open('/popup?sized', '', 'width=500,height=400');
document.getElementById('same').onclick = () => {
  report({same: [innerWidth, innerHeight]});
  window.open('/popup?same', '', `width=${innerWidth},height=${innerHeight}`);
};
addEventListener('load', () => report({ready: true}));
</script>"""

SIZED_POPUP = page("<script>const tell = () => report({popup: location.search,"
                   " inner: [innerWidth, innerHeight]});"
                   " addEventListener('load', tell); addEventListener('resize', tell);"
                   "</script>").replace(f"<title>{TITLE}</title>", "")


def test_only_a_size_the_page_names_opens_a_window_without_new_window(
        desktop, http_server, programs):
    # A target=_blank form or link names no size, whatever rectangle the engine makes up for it
    # (the link script keeps the site's own links in the window, so a form takes the engine's
    # road here); a window.open that names exactly its opener's size still named one.
    http_server.page("/app", page(SIZED_OPENER))
    http_server.page("/popup", SIZED_POPUP)
    app = start_and_show(desktop, http_server, programs, window={"new_window": False})
    click(desktop, 100)
    http_server.wait_for_report(lambda r: r.get("click") == "form")
    click(desktop, 400)
    http_server.wait_for_report(lambda r: r.get("popup") == "?sized" and r["inner"] == [500, 400],
                                what="the 500x400 popup")
    click(desktop, 700)
    same = http_server.wait_for_report(lambda r: r.get("same"))["same"]
    http_server.wait_for_report(lambda r: r.get("popup") == "?same" and r["inner"] == same,
                                what=f"a popup of its opener's size {same}")
    popups = windows(desktop, name=r"^127\.0\.0\.1$")
    assert len(popups) == 2, "the form opened a window"
    assert app.stop() == 0


OUT_OF_REACH_OPENER = """
<button id=b style='position:fixed; inset:0; width:100%; height:100%'>open</button>
<script>
const token = Math.random();
addEventListener('message', e => report({alive: token, message: e.data}));
document.getElementById('b').onclick = () =>
  window.open('/popup', 'p', 'width=40000,height=40000,left=-30000,top=-30000');
addEventListener('load', () => report({ready: true, token}));
</script>"""

# Once its window has been drawn, the popup asks its opener to answer.
DRAWN_POPUP = page("<script>addEventListener('load', () => requestAnimationFrame(() =>"
                   " requestAnimationFrame(() => {"
                   " report({popup: location.pathname, inner: [innerWidth, innerHeight]});"
                   " window.opener.postMessage('drawn', '*'); })));"
                   "</script>").replace(f"<title>{TITLE}</title>", "")


def test_a_popup_the_page_names_huge_and_off_screen_opens_on_the_screen(
        desktop, http_server, programs):
    # Such a window was 32767 pixels square, where the user could neither see nor close it, and
    # the web process it shares with its opener died drawing it.
    http_server.page("/app", page(OUT_OF_REACH_OPENER))
    http_server.page("/popup", DRAWN_POPUP)
    app = launch(desktop, build_app(programs, http_server, window={"new_window": True}))
    token = http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)["token"]
    desktop.wait_for_window(TITLE)
    before = web_processes(app.pid)
    click(desktop, 400)
    popup = wait_until(lambda: windows(desktop, name=r"^127\.0\.0\.1$"), 30, "the popup")[0]
    x, y, width, height = desktop.geometry(popup)
    assert 0 <= x and 0 <= y and x + width <= 1280 and y + height <= 800, (x, y, width, height)
    inner = http_server.wait_for_report(lambda r: r.get("popup"))["inner"]
    assert inner[0] <= 1280 and inner[1] <= 800, inner
    # The opener's own document answers from the web process it had.
    answer = http_server.wait_for_report(lambda r: r.get("message") == "drawn")
    assert answer["alive"] == token
    assert all(pid in web_processes(app.pid) for pid in before), "a web process died"
    assert len(requests_to(http_server, "/app")) == 1
    assert app.stop() == 0


def compositing_switch_and_threads(pid):
    environment = dict(entry.split("=", 1) for entry in
                       Path(f"/proc/{pid}/environ").read_text().split("\0") if "=" in entry)
    threads = [Path(task, "comm").read_text().strip() for task in Path(f"/proc/{pid}/task").iterdir()]
    return environment.get("WEBKIT_DISABLE_COMPOSITING_MODE"), threads


@pytest.mark.compositing
@pytest.mark.parametrize("users_switch, web_processes_switch", [(None, "1"), ("0", "0"), ("1", "1")],
                         ids=["unset", "user-wants-compositing", "user-switched-it-off"])
def test_without_render_node_the_engine_never_prepares_compositing(
        desktop, http_server, programs, users_switch, web_processes_switch):
    # The per-view setting alone left the engine setting up a GL context at start-up, which the
    # engine's own switch, read before its first use, skips; a setting of the user's stays.
    if list(Path("/dev/dri").glob("renderD*")):
        pytest.skip("this machine has a render node: the engine keeps its default")
    http_server.page("/app", page(
        "<p>painted</p>", "<script>addEventListener('load', () => report({ready: true}))</script>"))
    app = desktop.launch([build_app(programs, http_server)],
                         env={"WEBKIT_DISABLE_COMPOSITING_MODE": users_switch})
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    desktop.wait_for_screen(lambda s: s.fraction_of(COLOUR, tolerance=2) > 0.2,
                            what="the page's colour on the screen")
    found = wait_until(lambda: web_processes(app.pid), 30, "a web process")
    for pid in found:
        switch, threads = compositing_switch_and_threads(pid)
        assert switch == web_processes_switch
        assert not [name for name in threads if "Compositor" in name], threads
    assert app.stop() == 0


TRAY_ON, TRAY_OFF = ({"system_tray": {"macos": not on, "linux": on, "windows": not on}}
                     for on in (True, False))


WATCHER = Path(__file__).resolve().parent.parent / "controls" / "sni_watcher.py"


def skips_taskbar(desktop, wid):
    """Whether the window asks for no place in the taskbar and the pager; fails when it asks
    for one of the two only."""
    state = desktop.run(["xprop", "-id", wid, "_NET_WM_STATE"]).stdout
    skips = {hint in state for hint in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER")}
    assert len(skips) == 1, (wid, state)
    return skips.pop()


def start_tray_host(desktop):
    watcher = desktop.launch(["/usr/bin/python3", WATCHER], name="tray-host")
    desktop.wait_for_bus_name("org.kde.StatusNotifierWatcher")
    return watcher


# Without a tray host (GNOME without its AppIndicator extension) no icon shows: a window out of
# the taskbar could then never be found again once hidden.
@pytest.mark.parametrize("wrapper", [TRAY_ON, TRAY_OFF], ids=["tray", "no-tray"])
def test_hide_dock_icon_keeps_every_window_out_of_the_taskbar_only_while_a_tray_host_shows_it(
        desktop, window_manager, http_server, programs, wrapper):
    http_server.page("/app", page("""
<button id=b style='position:fixed; inset:0; width:100%; height:100%'>open</button>
<script>
document.getElementById('b').onclick = () => window.open('/popup', '', 'width=320,height=240');
addEventListener('load', () => report({ready: true}));
</script>"""))
    http_server.page("/popup", POPUP)
    exe = build_app(programs, http_server, window={"hide_dock_icon": True}, wrapper=wrapper)
    app = launch(desktop, exe)
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    main = desktop.wait_for_window(TITLE)
    # A window the page opens carries the hints as well.
    click(desktop, 400)
    popup = wait_until(lambda: windows(desktop, name=r"^127\.0\.0\.1$"), 30, "the popup")[0]
    for wid in (main, popup):
        assert not skips_taskbar(desktop, wid)

    host = start_tray_host(desktop)
    shown = wrapper is TRAY_ON
    for wid in (main, popup):
        wait_until(lambda wid=wid: skips_taskbar(desktop, wid) == shown, 30,
                   f"the hints of {wid} with the tray host there")
    if shown:
        host.stop()
        for wid in (main, popup):
            wait_until(lambda wid=wid: not skips_taskbar(desktop, wid), 30,
                       f"the hints of {wid} lifted with the tray host gone")
    assert app.stop() == 0


def test_pages_get_the_linux_user_agent(desktop, http_server, programs):
    http_server.page("/app", page("<script>report({agent: navigator.userAgent})</script>"))
    agents = {"macos": "VimoAgent/mac", "linux": "VimoAgent/linux", "windows": "VimoAgent/win"}
    exe = build_app(programs, http_server, wrapper={"user_agent": agents})
    app = launch(desktop, exe)
    assert http_server.wait_for_report(timeout=60)["agent"] == "VimoAgent/linux"
    assert requests_to(http_server, "/app")[0].headers["user-agent"] == "VimoAgent/linux"
    assert app.stop() == 0


def test_start_to_tray_shows_the_window_while_no_tray_host_holds_the_tray(
        desktop, http_server, programs):
    # No tray host on the test's bus: hidden, the window could never be brought back.
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    exe = build_app(programs, http_server, window={"start_to_tray": True},
                    wrapper={"system_tray": {"macos": False, "linux": True, "windows": False}})
    app = launch(desktop, exe)
    http_server.wait_for_report(timeout=60)
    wait_until(lambda: windows(desktop), 30, "the main window")
    assert app.stop() == 0


def window_icons(desktop, wid):
    """_NET_WM_ICON of a window: {size: [ARGB pixel, ...]} per square icon in it."""
    text = desktop.run(["xprop", "-len", "4000000", "-id", wid, "-notype", "-f", "_NET_WM_ICON",
                        "32c", " = $0+\n", "_NET_WM_ICON"]).stdout
    values = [int(v) for v in text.split("=", 1)[1].split(",")] if "=" in text else []
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        assert width == height, f"a {width}x{height} icon"
        icons[width], values = values[2:2 + width * height], values[2 + width * height:]
    return icons


def test_a_window_without_a_title_gives_the_window_manager_the_product_name_and_icon(
        desktop, http_server, programs):
    # Task switchers show the window's name; a nameless one shows as "Unnamed Window".
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    exe = build_app(programs, http_server, window={"title": None})
    app = launch(desktop, exe)
    http_server.wait_for_report(timeout=60)
    wid = wait_until(lambda: windows(desktop, name="^Tavrix$"), 30, "a window named Tavrix")[0]
    # Beside the name, the app's art at the sizes window managers and task lists draw.
    icons = window_icons(desktop, wid)
    assert sorted(icons) == [16, 24, 32, 48, 64, 128]
    for size, pixels in icons.items():
        assert len(pixels) == size * size
        assert [pixels[i] >> 24 for i in (0, size - 1, size * (size - 1), size * size - 1)] == [0] * 4
        assert pixels[size // 2 * size + size // 5] >> 24 > 250, f"the {size} px icon is blank"
    assert app.stop() == 0


def test_web_process_deaths_are_reloaded_twice_a_minute(desktop, http_server, programs):
    # A reload after a crash may come from the engine's cache; the page's report says it ran.
    http_server.page("/app", page("<script>report({loaded: performance.now()})</script>"))
    exe = build_app(programs, http_server)
    app = launch(desktop, exe)
    http_server.wait_for_report(timeout=60)
    for death in (1, 2, 3):
        victims = wait_until(lambda: web_processes(app.pid), 30, "a web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        if death < 3:
            wait_until(lambda: len(http_server.reports) == death + 1, 30, f"reload {death}")
    # No condition marks a reload that does not come; give it the time a reload took above.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        assert len(http_server.reports) == 3, "a third death within a minute reloaded"
        time.sleep(0.1)
    assert "Failed to reload" not in app.stderr
    assert app.stop() == 0


# On Linux the launcher starts the program again where a dock click would reopen it: with no
# window on screen, a second launch brings the hidden main window back, multi-window or not.
@pytest.mark.parametrize("multi_window, hidden", [(False, True), (True, False), (True, True)],
                         ids=["single", "multi-window", "multi-window-hidden"])
def test_a_second_launch_hands_over_and_exits_0(
        desktop, window_manager, http_server, programs, multi_window, hidden):
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    exe = build_app(programs, http_server, wrapper={"multi_window": multi_window})
    app = launch(desktop, exe)
    http_server.wait_for_report(timeout=60)
    wid = wait_until(lambda: windows(desktop), 30, "the main window")[0]
    if hidden:
        desktop.activate(wid)
        desktop.xdotool("key", "alt+F4")
        wait_until(lambda: not windows(desktop), 30, "the main window to hide")
    second = launch(desktop, exe, name="second-launch")
    assert second.wait() == 0
    if not hidden:
        wait_until(lambda: len(requests_to(http_server, "/app")) == 2, 30, "the window vimo-1")
        wait_until(lambda: len(windows(desktop)) == 2, 30, "two windows")
    else:
        assert wait_until(lambda: windows(desktop), 30, "the main window brought back") == [wid]
        assert len(requests_to(http_server, "/app")) == 1, "a second launch opened a window"
    assert app.running()
    assert app.stop() == 0


def running(pid):
    try:
        return "zombie" not in Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False


def processes_of(exe):
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "exe") == str(exe):
                found.append(int(entry.name))
        except OSError:
            continue
    return found


# Clear Cache & Restart starts the program anew. The single instance passes to the new process
# once it has started, and stays with the running one when it cannot start: a program file
# removed since (a package upgrade) cannot be started again.
@pytest.mark.parametrize("starts", [True, False], ids=["restarted", "start-fails"])
def test_a_restart_leaves_one_instance_whether_or_not_it_starts(
        desktop, window_manager, http_server, programs, starts):
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    built = build_app(programs, http_server)
    exe = built.with_name(built.name + "-restarting")
    exe.unlink(missing_ok=True)
    os.link(built, exe)
    try:
        app = launch(desktop, exe)
        http_server.wait_for_report(timeout=60)
        desktop.activate(wait_until(lambda: windows(desktop), 30, "the main window")[0])
        if not starts:
            exe.unlink()
        desktop.xdotool("key", "ctrl+shift+BackSpace")
        if starts:
            assert app.wait() == 0
            wait_until(lambda: len(requests_to(http_server, "/app")) == 2, 60,
                       "the page of the restarted app")
            restarted = wait_until(lambda: processes_of(exe), 30, "the restarted app")
        else:
            app.wait_for_stderr(r"Failed to restart: ")
            restarted = []
        # A later launch hands over to the one app that runs.
        second = launch(desktop, built, name="second-launch")
        assert second.wait() == 0, second.stderr
        assert len(requests_to(http_server, "/app")) == (2 if starts else 1)
        if starts:
            assert processes_of(exe) == restarted
        else:
            assert app.running()
    finally:
        exe.unlink(missing_ok=True)
    for pid in restarted:
        os.kill(pid, signal.SIGTERM)
    wait_until(lambda: not any(map(running, restarted)), 30, "the restarted app to end")
    if not starts:
        assert app.stop() == 0


def test_a_wrapper_document_without_url_stops_start_up_with_101(desktop, http_server, programs):
    exe = build_app(programs, http_server, window={"url": None})
    app = launch(desktop, exe)
    assert app.wait() == 101
    assert re.search(r"^Failed to parse vimo config: missing field `url` at line \d+ column \d+$",
                     app.stderr, re.M), app.stderr


def test_a_local_window_opens_the_apps_own_page(desktop, http_server, programs):
    # The page comes from the program itself; it reports to the test's server.
    local_page = ("<!doctype html><title>" + TITLE + "</title><body><script>"
                  f"fetch('{http_server.url('/report')}', {{method: 'POST', body: JSON.stringify("
                  "{href: location.href, secure: isSecureContext, url: vimoConfig.url})});"
                  "</script></body>")
    exe = build_app(programs, http_server, window={"url": "index.html", "url_type": "local"},
                    local_page=local_page)
    app = launch(desktop, exe)
    report = http_server.wait_for_report(timeout=60)
    assert report == {"href": "vimo://localhost/index.html", "secure": True, "url": "index.html"}
    wait_until(lambda: windows(desktop), 30, "the revealed main window")
    assert app.stop() == 0
