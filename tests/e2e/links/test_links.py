"""The link policy in the real program: other sites open in the desktop's default handler while the
window stays; the site's own links, sign-in links and files stay in the app; a cross-origin frame's
external link reaches the handler through the top page while its forged messages, the pages it
opens without a click and an advert frame's while the user types in the page open nothing; links
inside SVG are routed as HTML ones; the page's own context menu downloads an image and opens a link
in the browser, which gets the user's environment without the app's own engine switches."""

from pathlib import Path

import pytest

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, wait_until

APP = vimo_e2e.AppVariant("vimo-tavrix-links-e2e", vimo_e2e.window_config("Vimo links"))
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cf"
    "c0f01f0005000201a5d8a0c10000000049454e44ae426082")

# Four quadrants of the window, each one link or frame, so that a click at a known point hits it.
QUADRANTS = """<style>
body { margin: 0 }
.q { position: fixed; width: 50vw; height: 50vh; display: block; border: 0 }
#tl { left: 0; top: 0; background: #a33 } #tr { right: 0; top: 0; background: #3a3 }
#bl { left: 0; bottom: 0; background: #33a } #br { right: 0; bottom: 0 }
</style>"""


def record_default_handler(desktop, tmp_path):
    """Makes a recorder the desktop's handler for web and mail addresses; returns its log."""
    record = tmp_path / "opened.txt"
    desktop.record_default_handlers({record: ["x-scheme-handler/http", "x-scheme-handler/https",
                                              "x-scheme-handler/mailto"]})
    return record


def main_window(desktop):
    return desktop.wait_for_window("^Vimo links$")


def click(desktop, wid, x, y, *keys):
    command = ["mousemove", "--window", wid, str(x), str(y)]
    for key in keys:
        command += ["keydown", key]
    command += ["click", "1"]
    for key in keys:
        command += ["keyup", key]
    desktop.xdotool(*command)


def test_links_go_where_they_belong(desktop, window_manager, http_server, programs, tmp_path):
    record = record_default_handler(desktop, tmp_path)
    frame_origin = http_server.url("/").replace("127.0.0.1", "localhost").rstrip("/")
    http_server.page("/frame", f"""<!doctype html><html><head>{QUADRANTS}</head><body>
    <a class=q style="inset:0;width:100vw;height:100vh;background:#aa3"
       href="https://example.org/from-frame" target="_blank">frame link</a>
    <script>
    // A hostile frame tries to make the top page open what it must not, and, with no click,
    // what it may open only when the user asks: an advert's pages, one after another.
    for (const url of ["javascript:alert(1)", "file:///etc/passwd", "{http_server.url('/inside')}"])
      top.postMessage({{type: "vimo:frame-external-link", url}}, "*");
    for (let i = 0; i < 10; i++) {{
      open("https://example.org/opened-" + i);
      top.postMessage({{type: "vimo:frame-external-link", url: "https://example.org/posted-" + i}}, "*");
    }}
    </script></body></html>""")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}{QUADRANTS}</head><body>
    <a id=tl class=q href="https://example.org/elsewhere" target="_blank">external</a>
    <a id=tr class=q href="/inside">internal</a>
    <a id=bl class=q href="/ctrl">internal, for a Control-click</a>
    <iframe id=br class=q src="{frame_origin}/frame"></iframe>
    <script>
    document.cookie = "session=abc; path=/";
    // A message of the page's own window is no frame's.
    postMessage({{type: "vimo:frame-external-link", url: "https://example.org/self"}}, "*");
    addEventListener("load", () => report({{ready: true}}));
    </script></body></html>""")
    http_server.page("/inside", f"""<!doctype html><html><head>{REPORT_SCRIPT}{QUADRANTS}</head>
    <body><a id=tl class=q href="/oauth/authorize?client_id=1&amp;redirect_uri=/back">sign in</a>
    <script>addEventListener("load", () => report({{inside: true}}))</script></body></html>""")
    http_server.page("/oauth/authorize", f"""<!doctype html><html><head>{REPORT_SCRIPT}{QUADRANTS}
    </head><body><a id=tl class=q href="/files/report.zip">archive</a>
    <script>addEventListener("load", () => report({{signin: true}}))</script></body></html>""")
    http_server.route("/files/report.zip", body=b"PK\x05\x06" + bytes(18),
                      content_type="application/zip")
    app = desktop.launch([APP.build(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    desktop.activate(wid)

    click(desktop, wid, 200, 150)
    wait_until(lambda: "https://example.org/elsewhere" in vimo_e2e.recorded(record), 30,
               "the external link in the default handler")
    click(desktop, wid, 200, 450, "ctrl")
    wait_until(lambda: http_server.url("/ctrl") in vimo_e2e.recorded(record), 30,
               "the Control-clicked link in the default handler")
    click(desktop, wid, 600, 450)
    wait_until(lambda: "https://example.org/from-frame" in vimo_e2e.recorded(record), 30,
               "the frame's link in the default handler")
    # The window kept its page throughout: the internal link still navigates in place.
    assert not any(r.route in ("/inside", "/ctrl") for r in http_server.requests)
    click(desktop, wid, 600, 150)
    http_server.wait_for_report(lambda r: r.get("inside"), timeout=30)
    click(desktop, wid, 200, 150)
    http_server.wait_for_report(lambda r: r.get("signin"), timeout=30)
    click(desktop, wid, 200, 150)
    saved = Path(desktop.home) / "Downloads" / "report.zip"
    wait_until(lambda: saved.exists() and saved.stat().st_size == 22, 30,
               "the archive in the Downloads folder")
    fetched = next(r for r in http_server.requests if r.route == "/files/report.zip")
    assert fetched.headers.get("cookie") == "session=abc"

    # Every address the desktop was asked to open, in order: the forged ones are not among them.
    assert vimo_e2e.recorded(record) == ["https://example.org/elsewhere", http_server.url("/ctrl"),
                              "https://example.org/from-frame"]
    assert app.running()
    assert app.stop() == 0


def test_the_context_menu_downloads_an_image_and_opens_a_link(
        desktop, window_manager, http_server, programs, tmp_path):
    record = record_default_handler(desktop, tmp_path)
    http_server.route("/pictures/cat.png", body=PNG, content_type="image/png")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}{QUADRANTS}</head><body>
    <img id=tl class=q src="/pictures/cat.png">
    <a id=tr class=q href="https://example.org/menu">link</a>
    <script>addEventListener("load", () => report({{ready: true}}));</script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    desktop.activate(wid)

    # The menu opens at the pointer; its first item sits just below and to the right of it.
    desktop.click_in(wid, 100, 100, button=3)
    click(desktop, wid, 130, 115)
    saved = Path(desktop.home) / "Downloads" / "cat.png"
    # The free name is held from the start of the download; the bytes arrive with its end.
    wait_until(lambda: saved.exists() and saved.read_bytes() == PNG, 30,
               "the image in the Downloads folder")

    # A plain link offers "Copy Address" and then "Open in Browser".
    desktop.click_in(wid, 500, 100, button=3)
    click(desktop, wid, 530, 157)
    wait_until(lambda: "https://example.org/menu" in vimo_e2e.recorded(record), 30,
               "the link in the default handler")
    assert app.stop() == 0


def test_svg_links_go_to_the_default_handler_and_the_window_stays(
        desktop, window_manager, http_server, programs, tmp_path):
    record = record_default_handler(desktop, tmp_path)
    svg = """<svg class=q id={id} viewBox="0 0 10 10" preserveAspectRatio="none">
      <a {attribute}="https://example.org/{name}" {extra}><rect width="10" height="10" fill="{fill}"/>
      <text x="1" y="5" font-size="2">{name}</text></a></svg>"""
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}{QUADRANTS}</head><body>
    {svg.format(id="tl", attribute="href", name="svg", extra="", fill="#a33")}
    {svg.format(id="tr", attribute="xlink:href", name="svg-tab", extra='target="_blank"', fill="#3a3")}
    {svg.format(id="bl", attribute="href", name="svg-menu", extra="", fill="#33a")}
    <button id=br class=q onclick="report({{still: location.pathname}})">here?</button>
    <script>addEventListener("load", () => report({{ready: true}}))</script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    desktop.activate(wid)

    click(desktop, wid, 200, 150)
    wait_until(lambda: "https://example.org/svg" in vimo_e2e.recorded(record), 30,
               "the SVG link in the default handler")
    click(desktop, wid, 600, 150)
    wait_until(lambda: "https://example.org/svg-tab" in vimo_e2e.recorded(record), 30,
               "the SVG xlink:href new-tab link in the default handler")
    # The page's own menu: "Copy Address", then "Open in Browser".
    desktop.click_in(wid, 100, 500, button=3)
    click(desktop, wid, 130, 557)
    wait_until(lambda: "https://example.org/svg-menu" in vimo_e2e.recorded(record), 30,
               "the SVG link opened in the browser from the menu")
    # The window kept its page throughout, and opened no other.
    click(desktop, wid, 600, 450)
    http_server.wait_for_report(lambda r: r.get("still") == "/app", timeout=30)
    assert vimo_e2e.recorded(record) == ["https://example.org/svg", "https://example.org/svg-tab",
                                         "https://example.org/svg-menu"]
    assert len(desktop.windows("^Vimo links$")) == 1
    assert app.stop() == 0


def test_a_frame_opens_nothing_while_the_user_types_in_the_page(
        desktop, window_manager, http_server, programs, tmp_path):
    record = record_default_handler(desktop, tmp_path)
    frame_origin = http_server.url("/").replace("127.0.0.1", "localhost").rstrip("/")
    # An advert in another site's frame hands the top page an address every 50 ms and counts them.
    http_server.page("/advert", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body>
    <script>
    let sent = 0;
    setInterval(() => {{
      top.postMessage({{type: "vimo:frame-external-link", url: "https://example.org/advert-" + sent}}, "*");
      if (++sent % 10 === 0) report({{advert: sent}});
    }}, 50);
    </script></body></html>""")
    http_server.page("/widget", f"""<!doctype html><html><head>{QUADRANTS}</head><body>
    <a class=q style="inset:0;width:100vw;height:100vh;background:#aa3"
       href="https://example.org/from-widget" target="_blank">widget link</a></body></html>""")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}{QUADRANTS}</head><body>
    <input id=tl class=q>
    <iframe id=tr class=q src="{frame_origin}/advert"></iframe>
    <iframe id=bl class=q src="{frame_origin}/widget"></iframe>
    <script>
    document.getElementById("tl").addEventListener("input", (event) => report({{typed: event.target.value}}));
    addEventListener("load", () => report({{ready: true}}));
    </script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    desktop.activate(wid)

    def advert_count():
        return max((r.get("advert", 0) for r in http_server.reports), default=0)

    click(desktop, wid, 200, 150)
    desktop.xdotool("type", "--delay", "80", "typing in the site while an advert posts")
    http_server.wait_for_report(
        lambda r: r.get("typed") == "typing in the site while an advert posts", timeout=30)
    typed_until = advert_count()
    wait_until(lambda: advert_count() >= typed_until + 20, 30, "the advert posting on")
    assert typed_until >= 20
    assert vimo_e2e.recorded(record) == []
    # The widget's link, clicked in its own frame, still reaches the handler, and only it.
    click(desktop, wid, 200, 450)
    wait_until(lambda: "https://example.org/from-widget" in vimo_e2e.recorded(record), 30,
               "the widget's link in the default handler")
    clicked_until = advert_count()
    wait_until(lambda: advert_count() >= clicked_until + 20, 30, "the advert posting on")
    assert vimo_e2e.recorded(record) == ["https://example.org/from-widget"]
    assert app.stop() == 0


@pytest.mark.compositing
@pytest.mark.parametrize("users_switch", [None, "1"], ids=["unset", "user-switched-it-off"])
def test_the_default_handler_gets_the_users_compositing_switch(
        desktop, window_manager, http_server, programs, tmp_path, users_switch):
    # Without a render node the app sets the engine's compositing switch for itself; a browser it
    # starts must not inherit it, while a value the user set reaches it.
    record = tmp_path / "opened.txt"
    applications = Path(desktop.env["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "vimo-test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Browser\nMimeType=x-scheme-handler/https;\n"
        "Exec=/bin/sh -c 'echo \"$1 ${WEBKIT_DISABLE_COMPOSITING_MODE-unset}\" >> "
        f"{record}' sh %u\n")
    (Path(desktop.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/https=vimo-test-browser.desktop\n")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}{QUADRANTS}</head><body>
    <a id=tl class=q style="width:100vw;height:100vh" href="https://example.org/elsewhere"
       target="_blank">external</a>
    <script>addEventListener("load", () => report({{ready: true}}))</script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)],
                         env={"WEBKIT_DISABLE_COMPOSITING_MODE": users_switch})
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    desktop.activate(wid)
    click(desktop, wid, 200, 150)
    opened = wait_until(lambda: vimo_e2e.recorded(record), 30, "the link in the default handler")
    assert opened == [f"https://example.org/elsewhere {users_switch or 'unset'}"]
    assert app.stop() == 0
