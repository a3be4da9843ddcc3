"""Web extensions in the wrapped site: the app loads the unpacked extensions of its extensions
folder, runs their content scripts in the site's pages (in a script world of each extension's own,
filtered by their match patterns and globs, at their run_at time, in subframes with all_frames),
gives them their own browser.* API with storage kept by the app, and opens the site only once they
have loaded."""

import json
import os
import re
import shutil
import signal
import threading
from pathlib import Path

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, wait_until, web_processes

HERE = Path(__file__).resolve().parent
IDENTIFIER = "io.tavrix.desktop"
TITLE = "Vimo extensions"
WINDOW = vimo_e2e.window_config(TITLE, min_width=0, min_height=0)
FORM_HISTORY = Path("/usr/share/webext/form-history-control")
DEBIAN_QUERIES = Path("/usr/share/webext/debian-buttons")


# The errors Debian's extensions report in this app, each explained; any other is a fault.
EXPLAINED_ERRORS = [
    # It sends messages to its own pages while none is open, and leaves the rejection unhandled,
    # as it does in browsers.
    r"The extension form-history-control reported an error: Unhandled Promise Rejection: Error: "
    r"Could not establish connection\. Receiving end does not exist\.",
]


def unexplained_errors(stderr):
    """The extension errors of `stderr` that EXPLAINED_ERRORS does not account for."""
    return [line for line in stderr.splitlines() if "reported an error" in line
            and not any(re.search(known, line) for known in EXPLAINED_ERRORS)]


def install(programs, http_server, extensions, wrapper=None, window=None):
    """Builds the variant against `http_server` with the extensions folder holding `extensions`
    ({folder name: source folder}), plus top-level wrapper keys `wrapper` and window settings
    `window`."""
    exe = Path(programs["vimo-tavrix-extensions-e2e"])
    folder = exe.parent / "app-config" / "extensions"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, source in extensions.items():
        shutil.copytree(source, folder / name)
    return vimo_e2e.build_app(exe, http_server, {**WINDOW, **(window or {})}, wrapper=wrapper)


def page(body, script):
    return (f"<!doctype html><html><head><title>{TITLE}</title>{REPORT_SCRIPT}</head>"
            f"<body style='margin:0; height:100vh; background:#ffffff'>{body}"
            f"<script>{script}</script></body></html>")


# What a page of the site reports once its document has loaded and the extension's later
# scripts have had their turn.
REPORT_MARKS = """
var pageGlobal = 'page';
document.body.insertAdjacentHTML('beforeend', '<i id="page-ran"></i>');
window.addEventListener('load', () => setTimeout(() => {
  const banner = document.getElementById('marker-banner');
  report({
    where: WHERE,
    banner: banner && banner.textContent,
    data: banner && Object.assign({}, banner.dataset),
    top: document.documentElement.dataset.top || null,
    browser: typeof browser, chrome: typeof chrome, contentGlobal: typeof contentGlobal,
    background: getComputedStyle(document.body).backgroundColor,
  });
}, 100));
"""


def marks(where):
    return page("", f"const WHERE = {json.dumps(where)};" + REPORT_MARKS)


def test_content_scripts_run_in_their_own_world_where_their_patterns_match(
        desktop, http_server, programs):
    port = http_server.url("/").split(":")[2].split("/")[0]
    frames = (f"<iframe src='http://localhost:{port}/frame.html'></iframe>"
              "<iframe src='/skip-frame.html'></iframe>")
    http_server.page("/app", page(frames, "const WHERE = 'top';" + REPORT_MARKS))
    http_server.page("/frame.html", marks("frame"))
    http_server.page("/skip-frame.html", marks("skipped"))
    broken = desktop.home / "broken"
    broken.mkdir()
    (broken / "manifest.json").write_text('{"manifest_version": 2, "name": "x",}')
    exe = install(programs, http_server, {"marker": HERE / "marker", "zz-broken": broken})

    app = desktop.launch([exe])
    top = http_server.wait_for_report(lambda r: r.get("where") == "top", timeout=60)
    frame = http_server.wait_for_report(lambda r: r.get("where") == "frame")
    skipped = http_server.wait_for_report(lambda r: r.get("where") == "skipped")

    assert top["banner"] == "Hello, user!"
    assert top["data"]["id"] == "marker"
    assert top["data"]["url"] == "webkit-extension://marker/icon.png"
    # document_start ran before the page's own script; the page's globals and the extension's
    # are invisible to each other, and the page has no extension API.
    assert top["data"]["start"] == "loading"
    assert top["data"]["pageGlobal"] == "undefined"
    assert (top["browser"], top["chrome"], top["contentGlobal"]) == ("undefined",) * 3
    # The style sheet, with its message, applies to the page.
    assert top["background"] == "rgb(0, 160, 0)"
    assert top["top"] == "yes"
    # all_frames reaches the cross-origin frame; the script without it stays in the top frame.
    assert frame["banner"] == "Hello, user!" and frame["top"] is None
    # exclude_globs keeps the banner out of a matching frame.
    assert skipped["banner"] is None and skipped["background"] == "rgb(255, 255, 255)"

    wait_until(lambda: desktop.screenshot().fraction_of((0, 160, 0), 8) > 0.3, 30,
               "the page in the extension's colour")
    app.wait_for_stderr(r"\[Vimo\] Could not read the extension zz-broken: manifest.json is not "
                        r"valid JSON")
    assert "Extensions are still loading" not in app.stderr

    # storage.local is the app's: what both pages stored is there, and still there after a
    # restart, in a private file.
    stored = desktop.home / ".local/share" / IDENTIFIER / "extension-storage" / "marker.json"
    wait_until(lambda: stored.exists() and json.loads(stored.read_text()).get("shown") == 2, 30,
               "the stored count")
    assert oct(stored.stat().st_mode & 0o777) == "0o600"
    assert app.stop() == 0
    http_server.reports.clear()
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("where") == "top", timeout=60)
    wait_until(lambda: json.loads(stored.read_text()).get("shown") == 4, 30, "the count going on")
    assert app.stop() == 0


def test_a_first_page_held_for_sign_in_also_waits_for_the_background_pages(
        desktop, http_server, programs):
    # With basic_auth the main window holds its first page for the sign-in handler; it still
    # opens only once the background page has run, so the content script finds its store, or
    # when the wait's limit is up (a machine too busy to start the background in time), which
    # the app says.
    http_server.page("/app", page("", """
        const timer = setInterval(() => {
          const opened = document.documentElement.dataset.opened;
          if (opened === undefined) return;
          clearInterval(timer);
          report({opened});
        }, 50);
    """))
    exe = install(programs, http_server, {"starter": HERE / "starter"},
                  wrapper={"basic_auth": True})
    app = desktop.launch([exe])
    if http_server.wait_for_report(lambda r: "opened" in r, timeout=60)["opened"] != "true":
        app.wait_for_stderr(r"\[Vimo\] Extensions are still loading; opening the page without them")
    assert app.stop() == 0


def test_debian_extensions_load_and_form_history_control_runs_in_the_page(
        desktop, window_manager, http_server, programs):
    field = ("<input id='field' type='text' autocomplete='on' "
             "style='position:fixed; left:0; top:0; width:100%; height:300px; font-size:40px'>")
    http_server.page("/app", page(field, """
        const input = document.getElementById('field');
        input.addEventListener('focus', () => setTimeout(() => report({
          focused: true, fhc: input.getAttribute('data-fhc'),
          sheets: document.adoptedStyleSheets.length,
        }), 200));
        window.addEventListener('load', () => report({loaded: true}));
    """))
    exe = install(programs, http_server,
                  {"debian-buttons": DEBIAN_QUERIES, "form-history-control": FORM_HISTORY})
    # What the user chose in an earlier session: the extension's own completion list.
    storage = desktop.home / ".local/share" / IDENTIFIER / "extension-storage"
    storage.mkdir(parents=True)
    (storage / "form-history-control.json").write_text('{"prefUseCustomAutocomplete": true}')

    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    window = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    desktop.activate(window)
    desktop.click_in(window, 200, 100)
    focused = http_server.wait_for_report(lambda r: r.get("focused"), timeout=30)
    # Its content scripts ran in the page: the style sheet is adopted, and the completion script
    # read the stored preference through storage.local and took the field on its focus.
    assert focused["sheets"] >= 1
    assert focused["fhc"]
    assert "Could not read the extension" not in app.stderr

    # The Extensions menu lists both by their names, in folder order; Debian queries' popup
    # shows in its 420 x 620 window with its own style sheet (the grey of its button list).
    choose_extension(desktop, window, 1)
    popup = wait_until(lambda: windows_named(desktop, "Debian queries"), 30, "its popup")[0]
    x, y, width, height = window_geometry(desktop, popup)
    assert (width, height) == (420, 620)
    wait_until(lambda: region_fraction(desktop.screenshot(), (x, y, width, height),
                                       (234, 234, 235), 2) > 0.3, 30, "the popup's button list")
    choose_extension(desktop, window, 2)
    wait_until(lambda: windows_named(desktop, "Form History Control (II)"), 30,
               "form-history-control's popup")
    assert "is not loaded" not in app.stderr and "no page to show" not in app.stderr
    # Their background pages started, and their popups opened, without an unexplained error.
    assert unexplained_errors(app.stderr) == []
    assert app.stop() == 0


CLIPBOARD_READER = (
    "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
    "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')")


def clipboard_text(desktop):
    return desktop.run(["/usr/bin/python3", "-c", CLIPBOARD_READER]).stdout.strip()


def first_spot(shot, region, near):
    """The screen point of the topmost, then leftmost, pixel of `region` that `near` accepts."""
    x, y, width, height = region
    for row in range(max(y, 0), min(y + height, shot.height)):
        for column in range(max(x, 0), min(x + width, shot.width)):
            at = (row * shot.width + column) * 3
            if near(shot.pixels[at:at + 3]):
                return column, row
    return None


def test_debian_queries_looks_up_the_copied_text_from_the_main_window(
        desktop, window_manager, http_server, programs):
    words = "<p id='bug' style='font-size:40px; margin:40px'>#1034567</p>"
    http_server.page("/app", page(words, """
        window.addEventListener('load', () => {
          getSelection().selectAllChildren(document.getElementById('bug'));
          setTimeout(() => report({loaded: true}), 300);
        });
    """))
    exe = install(programs, http_server, {"debian-buttons": DEBIAN_QUERIES})

    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    main = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    # The user copies a bug number from the page and opens the extension's popup, which reads
    # the clipboard (it asked for clipboardRead): the number makes "Bug tracker", at the top of
    # its list, the likely query, drawn in full blue instead of faded.
    desktop.activate(main)
    desktop.xdotool("key", "ctrl+c")
    wait_until(lambda: clipboard_text(desktop) == "#1034567", 30, "the number on the clipboard")
    choose_extension(desktop, main, 1)
    popup = wait_until(lambda: windows_named(desktop, "Debian queries"), 30, "its popup")[0]
    x, y, width, height = window_geometry(desktop, popup)
    left_part = (x, y, width // 3, height)
    spot = wait_until(lambda: first_spot(desktop.screenshot(), left_part,
                                         lambda p: p[2] > 200 and p[0] < 80 and p[1] < 80),
                      30, "the likely query in full blue")
    # Its click runs the extension's script in the main window's page, which goes to the bug's
    # page; the popup closes itself.
    desktop.xdotool("mousemove", spot[0] + 2, spot[1] + 3, "click", 1)
    wait_until(lambda: popup not in windows_named(desktop, "Debian queries"), 30,
               "the popup closed")
    desktop.activate(main)
    desktop.xdotool("key", "ctrl+l")
    wait_until(lambda: clipboard_text(desktop) == "https://bugs.debian.org/1034567", 30,
               "the bug's address in the main window")
    assert "Could not read the extension" not in app.stderr
    assert app.stop() == 0


def test_form_history_control_keeps_what_the_user_types_and_offers_it_again(
        desktop, window_manager, http_server, programs):
    # Two fields of one name: the extension reads what the first holds a moment after the user
    # leaves it, so that one keeps its text while the second asks for suggestions.
    fields = "".join(
        f"<input name='query' type='text' autocomplete='on' style='position:fixed; left:0; "
        f"top:{top}px; width:100%; height:150px; font-size:40px'>" for top in (0, 200))
    http_server.page("/app", page(fields, """
        window.addEventListener('load', () => report({loaded: true}));
        setInterval(() => {
          const shown = [...document.querySelectorAll('.autocomplete-suggestion')]
            .map((item) => item.textContent);
          if (shown.length) report({suggestions: shown});
        }, 200);
    """))
    exe = install(programs, http_server, {"form-history-control": FORM_HISTORY})
    storage = desktop.home / ".local/share" / IDENTIFIER / "extension-storage"
    storage.mkdir(parents=True)
    (storage / "form-history-control.json").write_text('{"prefUseCustomAutocomplete": true}')

    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    window = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    desktop.activate(window)
    desktop.click_in(window, 200, 75)
    desktop.xdotool("type", "--delay", "60", "kept entry")

    # Once its background has stored the entry (in its own database), typing the first letter
    # into the other field brings it back in the extension's completion list.
    def offered():
        http_server.reports.clear()
        # Away from the fields (the first one's change is noted), then into the second.
        desktop.click_in(window, 200, 500)
        desktop.click_in(window, 200, 275)
        desktop.xdotool("key", "ctrl+a", "BackSpace", "k")
        found = wait_until_or_none(lambda: next(
            (r for r in http_server.reports if "suggestions" in r), None), 3)
        return found if found and any("kept entry" in text for text in found["suggestions"]) \
            else None

    wait_until(offered, 120, "the typed entry offered again")
    # The extension's popup lists it, in this launch and in the next one (its database is kept).
    assert_popup_lists(desktop, window, "kept entry")
    assert "Could not read the extension" not in app.stderr
    assert unexplained_errors(app.stderr) == []
    assert app.stop() == 0

    app = desktop.launch([exe], name="second-launch")
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    window = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    assert_popup_lists(desktop, window, "kept entry")
    assert unexplained_errors(app.stderr) == []
    assert app.stop() == 0


def wait_until_or_none(predicate, timeout):
    try:
        return wait_until(predicate, timeout, "")
    except TimeoutError:
        return None


def dark(shot, column, row, limit=60):
    at = (row * shot.width + column) * 3
    return max(shot.pixels[at:at + 3]) < limit


def popup_list(shot, region):
    """Where form-history-control's popup (at `region` of the screen) shows its list: the row of
    the dark line under the column titles, or None while it is not drawn; and the number of its
    rows, each of which starts with a green button that opens the entry's details."""
    x, y, width, height = region
    # In the upper half: the window's own frame below is a dark line too.
    top = next((row for row in range(y, min(y + height // 2, shot.height))
                if sum(dark(shot, column, row) for column in range(x, x + width)) > width * 0.8),
               None)
    if top is None:
        return None, None
    buttons, before = 0, False
    for row in range(top + 1, min(y + height, shot.height)):
        line = shot.pixels[(row * shot.width + x) * 3:(row * shot.width + x + 60) * 3]
        green = any(line[i + 1] > 140 and line[i] < 120 and line[i + 2] < 120
                    for i in range(0, len(line), 3))
        buttons += green and not before
        before = green
    return top, buttons


def search_field(shot, region, list_top):
    """A point inside the list's search field: the grey frame whose top edge is the lowest long
    line above the column titles, in the right half of the popup."""
    x, y, width, _ = region
    for row in range(list_top - 25, y, -1):
        start, run = None, 0
        for column in range(x + width // 2, x + width):
            if dark(shot, column, row, limit=150):
                start = column if run == 0 else start
                run += 1
                if run >= 40:
                    return start + 30, row + 9
            else:
                run = 0
    return None


def assert_popup_lists(desktop, window, entry):
    """Opens form-history-control's popup from the Extensions menu of `window`, clicks into the
    search field of its list and types `entry` and one more letter: the list shows no row until
    the letter is taken back, and then one: `entry`'s. A click selects that row, and the popup
    keeps the focus. The popup is closed again."""
    title = "Form History Control (II)"
    choose_extension(desktop, window, 1)
    popup = wait_until(lambda: windows_named(desktop, title), 30, "its popup")[0]
    region = window_geometry(desktop, popup)

    def drawn():
        shot = desktop.screenshot()
        top = popup_list(shot, region)[0]
        return top and search_field(shot, region, top)

    field = wait_until(drawn, 30, "the popup's list under its search field")
    # The popup has the focus before the click, so that the click goes to the field and the
    # keys after it follow it there.
    desktop.activate(popup)
    desktop.xdotool("mousemove", *field, "click", 1)
    desktop.xdotool("type", "--delay", "100", entry + "x")
    wait_until(lambda: popup_list(desktop.screenshot(), region)[1] == 0, 30, "an empty list")
    desktop.xdotool("key", "BackSpace")
    wait_until(lambda: popup_list(desktop.screenshot(), region)[1] == 1, 30,
               f"{entry} alone in the list")
    row = (region[0] + region[2] // 2, popup_list(desktop.screenshot(), region)[0] + 11)
    desktop.xdotool("mousemove", *row, "click", 1)
    wait_until(lambda: region_fraction(desktop.screenshot(), (row[0] - 50, row[1] - 5, 100, 10),
                                       (205, 232, 255), 8) > 0.5, 30, "the row drawn selected")
    assert desktop.active_window() == popup
    desktop.activate(popup)
    desktop.xdotool("key", "alt+F4")
    wait_until(lambda: popup not in windows_named(desktop, title), 30, "the popup closed")


def test_extension_files_reach_a_site_only_when_listed_and_never_from_outside_their_folder(
        desktop, http_server, programs):
    probes = {
        "listed": "webkit-extension://marker/shared.js",
        "unlisted": "webkit-extension://marker/top.js",
        "manifest": "webkit-extension://marker/manifest.json",
        "dots": "webkit-extension://marker/../../../../etc/passwd",
        "encoded": "webkit-extension://marker/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "encoded-slash": "webkit-extension://marker/..%2f..%2f..%2f..%2fetc%2fpasswd",
        "link": "webkit-extension://marker/leak.js",
        "unknown": "webkit-extension://nobody/top.js",
    }
    http_server.page("/app", page("", f"""
        const probes = {json.dumps(probes)};
        const results = {{}};
        for (const [name, address] of Object.entries(probes)) {{
          const script = document.createElement('script');
          script.onload = () => done(name, 'served');
          script.onerror = () => done(name, 'refused');
          script.src = address;
          document.head.appendChild(script);
        }}
        function done(name, how) {{
          results[name] = how;
          if (Object.keys(results).length < Object.keys(probes).length) return;
          report({{results}});
          // The window is sent to an extension's page (one it may frame, too): it stays on the
          // site, which is still there to say so a second later.
          location.href = 'webkit-extension://pages/options.html';
          let ticks = 0;
          const timer = setInterval(() => {{
            if (++ticks < 10) return;
            clearInterval(timer);
            report({{stayed: location.href}});
          }}, 100);
        }}
    """))
    exe = install(programs, http_server, {"marker": HERE / "marker", "pages": HERE / "pages"})
    folder = exe.parent / "app-config" / "extensions"
    # A link inside the extension's folder that leads out of it, listed for the site.
    (folder / "marker" / "leak.js").symlink_to("/etc/passwd")
    (folder / "pages" / "report.js").write_text(
        f"const REPORT = {json.dumps(http_server.url('/report'))};")

    app = desktop.launch([exe])
    results = http_server.wait_for_report(lambda r: "results" in r, timeout=60)["results"]
    # Only the file the manifest lists for every origin reaches it: not the extension's other
    # scripts, nor its manifest, which would tell the site what is installed.
    assert results == {"listed": "served", "unlisted": "refused", "manifest": "refused",
                       "dots": "refused", "encoded": "refused", "encoded-slash": "refused",
                       "link": "refused", "unknown": "refused"}
    stayed = http_server.wait_for_report(lambda r: "stayed" in r, timeout=30)
    assert stayed["stayed"] == http_server.url("/app")
    # The extension's page never loaded in the window, with its API or without.
    assert not [r for r in http_server.reports if "where" in r or "framed" in r]
    assert app.running()
    assert app.stop() == 0


# Loads each of FILES of the extension "sharer" as a script that does not name the page asking
# for it, and gives {file: "served" | "refused"}.
PROBE_SHARER = """
const FILES = ['site.js', 'ad.js', 'open.js', 'hidden.js', 'secret.js'];
const probed = Promise.all(FILES.map(name => new Promise(done => {
  const script = document.createElement('script');
  script.referrerPolicy = 'no-referrer';
  script.onload = () => done([name, 'served']);
  script.onerror = () => done([name, 'refused']);
  script.src = 'webkit-extension://sharer/' + name;
  document.head.appendChild(script);
}))).then(Object.fromEntries);
"""


def test_a_document_that_cannot_name_its_origin_gets_only_the_files_open_to_every_origin(
        desktop, http_server, make_http_server, programs):
    # The site (127.0.0.1) holds an advert of another origin (localhost, another server) and a
    # page of the extension listed for the site, which the site's frame navigation names. A
    # script, style or image request names no document: any frame of the window may have asked.
    advert = make_http_server()
    http_server.page("/app", page(
        f"<iframe src='http://localhost:{advert.port}/ad.html'></iframe>"
        "<iframe src='webkit-extension://sharer/framed.html'></iframe>",
        PROBE_SHARER + """
        let framed = null;
        window.addEventListener('message', event => { framed = event.data.framed; });
        probed.then(top => {
          const timer = setInterval(() => {
            if (framed === null) return;
            clearInterval(timer);
            report({top, framed});
          }, 50);
        });
    """))
    advert.page("/ad.html", page("", PROBE_SHARER + "probed.then(frame => report({frame}));"))
    exe = install(programs, http_server, {"sharer": HERE / "sharer"})

    app = desktop.launch([exe])
    frame = advert.wait_for_report(lambda r: "frame" in r, timeout=60)["frame"]
    site = http_server.wait_for_report(lambda r: "top" in r, timeout=60)
    # Only the file listed for every origin: the advert never gets the site's file, and the
    # site does not get the advert's.
    everyone = {"site.js": "refused", "ad.js": "refused", "open.js": "served",
                "hidden.js": "refused", "secret.js": "refused"}
    assert frame == everyone
    assert site["top"] == everyone
    # The extension's page the site framed was served by the site's listing; what it asks for
    # in turn names no document either.
    assert site["framed"] == {"site.js": "refused", "open.js": "served", "secret.js": "refused"}
    # The file for a per-run address is served at no fixed one, and the app says why.
    assert ("The extension sharer: manifest.json: web_accessible_resources[3] is left out"
            in app.stderr)
    assert app.stop() == 0


def write_extension(folder, files):
    """An extension made for one test: `files` maps each file's name to its text."""
    folder.mkdir(parents=True)
    for name, text in files.items():
        (folder / name).write_text(text if isinstance(text, str) else json.dumps(text))
    return folder


def test_a_folder_added_beside_another_never_gets_its_origin_or_its_stored_data(
        desktop, http_server, programs):
    # "x41" is installed alone and keeps a token, which an earlier version of the app stored
    # under the page host "x41", and its pages kept data of the engine's (localStorage) under that
    # origin. "A" is then added: its name was written "x41" as well, and it sorts first.
    http_server.page("/app", page("", ""))
    report = f"const REPORT = {json.dumps(http_server.url('/report'))};"
    def extension(name, source=None, first=""):
        return write_extension(desktop.home / (source or "sources") / name, {
            "manifest.json": {
                "manifest_version": 2, "name": name, "version": "1.0",
                "permissions": ["storage", "http://127.0.0.1/*"],
                "background": {"scripts": ["report.js", "background.js"]},
            },
            "report.js": report,
            "background.js": first + f"""
                browser.storage.local.get(null).then((stored) => fetch(REPORT, {{
                  method: 'POST',
                  body: JSON.stringify({{name: {json.dumps(name)}, url: location.href, stored,
                                        kept: localStorage.getItem('kept')}}),
                }}));
            """,
        })
    # What the earlier version's x41 left at webkit-extension://x41/ is written there by the one
    # folder that can still have that origin, and the data folder is then as that version left it.
    exe = install(programs, http_server, {
        "A": extension("A", "earlier", "localStorage.setItem('kept', 'ENGINE-DATA-OF-x41');")})
    app = desktop.launch([exe])
    assert http_server.wait_for_report(lambda r: r.get("name") == "A", timeout=60)["kept"] == (
        "ENGINE-DATA-OF-x41")
    assert app.stop() == 0
    storage = desktop.home / ".local/share" / IDENTIFIER / "extension-storage"
    for noted in ("named-by-host", "retired-hosts"):
        (storage / noted).unlink(missing_ok=True)
    shutil.rmtree(exe.parent / "app-config" / "extensions" / "A")
    shutil.copytree(extension("x41"), exe.parent / "app-config" / "extensions" / "x41")
    storage.mkdir(parents=True, exist_ok=True)
    (storage / "x41.json").write_text('{"x41_token": "TOKEN-OF-x41"}')

    def run():
        http_server.reports.clear()
        app = desktop.launch([exe])
        http_server.wait_for_report(lambda r: r.get("name") == "x41", timeout=60)
        return app

    app = run()
    assert [r for r in http_server.reports if r.get("name") == "x41"] == [
        {"name": "x41", "url": "webkit-extension://x783431/_generated_background_page.html",
         "stored": {"x41_token": "TOKEN-OF-x41"}, "kept": None}]
    assert app.stop() == 0

    # A would be at webkit-extension://x41/, where the engine still keeps x41's data: it is not
    # loaded, and says so.
    shutil.copytree(extension("A"), exe.parent / "app-config" / "extensions" / "A")
    app = run()
    app.wait_for_stderr(r"\[Vimo\] Could not load the extension A: its page host x41 was another "
                        r"extension's in an earlier version, whose pages' data is still kept "
                        r"there")
    assert app.stop() == 0
    assert [r for r in http_server.reports if r.get("name") == "A"] == []
    assert [r for r in http_server.reports if r.get("name") == "x41"] == [
        {"name": "x41", "url": "webkit-extension://x783431/_generated_background_page.html",
         "stored": {"x41_token": "TOKEN-OF-x41"}, "kept": None}]


def test_the_site_errors_after_a_refused_navigation_to_an_extension_page_stay_the_sites(
        desktop, http_server, programs):
    # The site sends its window to an extension's page, which is refused, and then fails in a
    # loop: its errors are its own business, and must not use up the extension's lines of the
    # minute, which the extension's own error then still gets.
    blamed = write_extension(desktop.home / "blamed", {
        "manifest.json": {
            "manifest_version": 2, "name": "Blamed", "version": "1.0",
            "background": {"scripts": ["background.js"]},
            "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["content.js"]}],
        },
        "page.html": "<!doctype html><title>Blamed</title>",
        "background.js": "browser.runtime.onMessage.addListener((message) => {"
                         " if (message === 'fail') console.error('the error of the extension'); });",
        "content.js": "window.addEventListener('message', (event) => {"
                      " if (event.data === 'fail') browser.runtime.sendMessage('fail'); });",
    })
    http_server.page("/app", page("", """
        window.addEventListener('load', () => {
          location.href = 'webkit-extension://blamed/page.html';
          let count = 0;
          const timer = setInterval(() => {
            console.error('an error of the site ' + count);
            if (++count < 15) return;
            clearInterval(timer);
            postMessage('fail', '*');
            report({done: location.href});
          }, 100);
        });
    """))
    exe = install(programs, http_server, {"blamed": blamed})
    app = desktop.launch([exe])
    done = http_server.wait_for_report(lambda r: "done" in r, timeout=60)
    assert done["done"] == http_server.url("/app")
    app.wait_for_stderr(r"\[Vimo\] The extension blamed reported an error: "
                        r"the error of the extension")
    assert "an error of the site" not in app.stderr
    assert app.stop() == 0


def test_background_pages_answer_content_scripts_and_reach_them_through_their_tab(
        desktop, http_server, programs):
    # The content scripts write what they heard into the document; the page reports it once both
    # extensions are done.
    http_server.page("/app", page("", """
        const timer = setInterval(() => {
          const data = document.documentElement.dataset;
          const relay = data.relay ? JSON.parse(data.relay) : {};
          if (!relay.confirm || !data.worker) return;
          clearInterval(timer);
          report({relay, worker: JSON.parse(data.worker), browser: typeof browser});
        }, 100);
    """))
    exe = install(programs, http_server,
                  {"relay": HERE / "relay", "worker": HERE / "worker"})

    app = desktop.launch([exe])
    result = http_server.wait_for_report(lambda r: "relay" in r, timeout=60)
    relay = result["relay"]
    port = http_server.url("/").split(":")[2].split("/")[0]
    # MV2 background scripts ran in order in the extension's own background page, which got the
    # message with the sender as the engine knows it.
    who = relay["who"]
    assert who["who"] == "relay" and who["background"] is True
    assert who["senderId"] == "relay" and who["frameId"] == 0
    assert who["senderUrl"] == who["tabUrl"] == f"http://127.0.0.1:{port}/app"
    assert isinstance(who["tabId"], int) and who["tabId"] > 0
    # Answers later (return true), by promise, none at all, a rejected promise, and a message
    # over the bound.
    assert relay["later"] == "later:2"
    assert relay["promise"] == "promised:3"
    assert relay["unanswered"] == "undefined"
    assert relay["fail"] == "error: refused on purpose"
    assert relay["tooLarge"] == "error: The message is larger than 32 MiB"
    assert relay["callback"] == "later:4"
    # Content scripts have no tabs; the page world has no API at all.
    assert relay["tabs"] == "undefined" and result["browser"] == "undefined"
    # A port both ways, then the background reached the tab: a message the content script
    # answered, and a port it opened there.
    assert relay["port"] == "ping-pong:chat:true"
    assert relay["tabMessageSender"] == "relay true"
    assert relay["confirm"] == "content-ack down-pong:down"
    assert "error" not in relay
    # The module service worker imported its answer; it heard only its own extension.
    assert result["worker"] == {"who": "worker"}
    stored = desktop.home / ".local/share" / IDENTIFIER / "extension-storage" / "relay.json"
    wait_until(lambda: stored.exists() and json.loads(stored.read_text()).get("starts") == 1, 30,
               "the background's stored start")
    assert "Could not read the extension" not in app.stderr


def resident_kib(pid, field="VmRSS"):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(rf"^{field}:\s+(\d+)", status, re.M).group(1))


def test_a_flood_of_large_messages_is_bounded_and_a_later_message_is_answered(
        desktop, http_server, programs):
    http_server.page("/app", page("", """
        const timer = setInterval(() => {
          const flood = document.documentElement.dataset.flood;
          if (!flood) return;
          clearInterval(timer);
          report(JSON.parse(flood));
        }, 100);
    """))
    exe = install(programs, http_server, {"flood": HERE / "flood"})
    app = desktop.launch([exe])
    result = http_server.wait_for_report(lambda r: "outcomes" in r or "error" in r, timeout=180)
    # 24 messages of 24 MiB sent at once: the app holds at most two of them at a time and
    # refuses what goes beyond with the API's error; each it took was answered.
    outcomes = result["outcomes"]
    refused = "The extension has more than 64 MiB of messages in flight"
    assert set(outcomes) <= {"answered", refused}, outcomes
    assert outcomes[0] == "answered"
    # The message sent after it is answered as any other.
    assert result["small"] == {"n": "small", "size": 0}
    # What the flood took of the UI process at its height (the note's measurement), and the
    # bound it stays in (not under AddressSanitizer, which keeps freed memory aside).
    peak = resident_kib(app.pid, "VmHWM")
    (desktop.directory / "peak-kib.txt").write_text(f"{peak}\n")
    if not vimo_e2e.SANITIZED:
        assert peak < 768 * 1024, peak
    assert app.stop() == 0


def test_a_port_carries_every_large_message_in_order_or_ends_with_a_word(
        desktop, http_server, programs):
    http_server.page("/app", page("", """
        const timer = setInterval(() => {
          const porter = document.documentElement.dataset.porter;
          if (!porter) return;
          clearInterval(timer);
          report(JSON.parse(porter));
        }, 100);
    """))
    exe = install(programs, http_server, {"porter": HERE / "porter"})
    app = desktop.launch([exe])
    result = http_server.wait_for_report(lambda r: True, timeout=240)
    # Six messages of 31 MiB posted at once, far past what the app holds for one extension at a
    # time: the port carries them all, in order, and then the last small one.
    size = 31 * 1024 * 1024
    assert result == {"thrown": [], "received": [[n, size] for n in range(6)]}, \
        {k: v for k, v in result.items()}
    assert app.stop() == 0


def test_background_pages_share_a_web_process_and_all_come_back_when_it_ends(
        desktop, window_manager, http_server, programs):
    # Each load of the page reports what both backgrounds answered its content scripts. The page
    # holds 128 MiB, so that its web process is told apart from the backgrounds' by its size.
    http_server.page("/app", page("", """
        window.ballast = new Uint8Array(128 * 1024 * 1024).fill(1);
        const timer = setInterval(() => {
          const data = document.documentElement.dataset;
          const relay = data.relay ? JSON.parse(data.relay) : {};
          if (!relay.confirm || !data.worker) return;
          clearInterval(timer);
          report({who: relay.who.who, confirm: relay.confirm, worker: JSON.parse(data.worker)});
        }, 100);
    """))
    exe = install(programs, http_server, {"relay": HERE / "relay", "worker": HERE / "worker"})
    stored = desktop.home / ".local/share" / IDENTIFIER / "extension-storage" / "relay.json"

    def starts():
        return json.loads(stored.read_text()).get("starts", 0) if stored.exists() else 0

    answered = {"who": "relay", "confirm": "content-ack down-pong:down", "worker": {"who": "worker"}}
    app = desktop.launch([exe])
    assert http_server.wait_for_report(lambda r: "worker" in r, timeout=60) == answered
    wait_until(lambda: starts() == 1, 30, "the relay's first start")
    # One web process for the site's page and one for both background pages, apart from it.
    site, shared = sorted(web_processes(app.pid), key=resident_kib, reverse=True)
    assert resident_kib(site) - resident_kib(shared) > 64 * 1024

    os.kill(shared, signal.SIGKILL)
    wait_until(lambda: starts() == 2, 30, "the relay's start after its web process ended")
    # Both are back, again in one web process of their own; the site's page went on undisturbed.
    def after():
        found = web_processes(app.pid)
        return shared not in found and len(found) == 2 and found
    assert site in wait_until(after, 30, "the backgrounds' new web process")
    assert len(http_server.reports) == 1

    # The site's page loaded again: both backgrounds answer its content scripts again, and the
    # relay reaches back into its tab.
    http_server.reports.clear()
    desktop.xdotool("windowactivate", "--sync", desktop.wait_for_window(TITLE))
    desktop.xdotool("key", "ctrl+r")
    assert http_server.wait_for_report(lambda r: "worker" in r, timeout=60) == answered
    assert "keeps ending" not in app.stderr
    assert app.stop() == 0


def test_storage_changes_reach_every_context_and_the_background_hears_its_own_life(
        desktop, http_server, programs):
    http_server.page("/app", page("", """
        const timer = setInterval(() => {
          const data = document.documentElement.dataset.keeper;
          if (!data || !data.includes('local:heard')) return;
          clearInterval(timer);
          report({keeper: JSON.parse(data)});
        }, 100);
    """))
    exe = install(programs, http_server, {"keeper": HERE / "keeper"})
    data = desktop.home / ".local/share" / IDENTIFIER
    local = data / "extension-storage" / "keeper.json"

    def stored():
        return json.loads(local.read_text()) if local.exists() else {}

    def events_after(count):
        return wait_until(lambda: len(stored().get("events", [])) >= count
                          and stored()["events"], 60, f"{count} events of the background")

    app = desktop.launch([exe])
    heard = http_server.wait_for_report(lambda r: "keeper" in r, timeout=60)["keeper"]
    # The content script's storage.sync change reached the background, whose storage.local
    # answer reached the content script; storage.session is not offered to content scripts.
    assert "sync:n:1" in heard["heard"]
    assert 'local:heard:{"area":"sync","newValue":1,"oldValue":null}' in heard["heard"]
    assert heard["session"] == "undefined"
    # Installed; its first alarm made it reload itself: the new background started without the
    # far-off alarm of the old one, heard of the update and got its own alarm.
    events = events_after(6)
    assert sorted(events[:3]) == ["alarm:tick:number", "alarms-at-start:", "install:"]
    assert sorted(events[3:6]) == ["alarm:tick:number", "alarms-at-start:", "update:1.0"]
    facts = stored()["facts"]
    assert {key: facts[key] for key in ("session", "browser", "os")} == {
        "session": 1, "browser": "Vimo", "os": "linux"}
    # The uninstall address: the wrong scheme and a too long one refused, the last one kept.
    assert facts["uninstall"] == ["The uninstall URL must have the http or https scheme",
                                  "The uninstall URL is longer than 1023 characters"]
    # The language of a sentence, told apart from every other; digits and signs are none.
    assert facts["languages"] == [
        {"isReliable": True, "languages": [{"language": "fr", "percentage": 100}]},
        {"isReliable": False, "languages": [{"language": "und", "percentage": 100}]}]
    sync = data / "extension-storage" / "keeper.sync.json"
    assert json.loads(sync.read_text()) == {"n": 1}
    assert oct(sync.stat().st_mode & 0o777) == "0o600"
    assert json.loads((data / "extension-versions.json").read_text()) == {"keeper": "1.0"}
    uninstall = data / "extension-uninstall-urls.json"
    assert json.loads(uninstall.read_text()) == {
        "keeper": "http://127.0.0.1:9/keeper-bye?from=keeper"}
    assert oct(uninstall.stat().st_mode & 0o777) == "0o600"
    assert app.stop() == 0

    # The next launch is a start-up, not an install; the areas kept what they had.
    http_server.reports.clear()
    app = desktop.launch([exe])
    heard = http_server.wait_for_report(lambda r: "keeper" in r, timeout=60)["keeper"]
    assert "sync:n:2" in heard["heard"]
    events = events_after(9)
    assert sorted(events[6:9]) == ["alarm:tick:number", "alarms-at-start:", "startup"]
    assert "Could not read the extension" not in app.stderr
    assert app.stop() == 0

    # Removed from the folder: the next start hands its uninstall address to the user's browser,
    # and forgets it.
    record = desktop.home / "opened.txt"
    desktop.record_default_handlers({record: ["x-scheme-handler/http",
                                              "x-scheme-handler/https"]})
    shutil.rmtree(exe.parent / "app-config" / "extensions" / "keeper")
    app = desktop.launch([exe])
    wait_until(lambda: vimo_e2e.recorded(record), 30, "the uninstall address opened")
    assert vimo_e2e.recorded(record) == ["http://127.0.0.1:9/keeper-bye?from=keeper"]
    assert json.loads(uninstall.read_text()) == {}
    assert app.stop() == 0


PAGES_TITLE = "Page tester"


# The harness's, under the names the tests below use.
windows_named = vimo_e2e.Desktop.windows_titled
window_geometry = vimo_e2e.Desktop.geometry


def choose_extension(desktop, window, position=1):
    """Opens the menu bar of `window` with F10 and chooses the item at `position` of
    "Extensions", the sixth title after the application's own, File, Edit, View and Navigation."""
    desktop.activate(window)
    desktop.xdotool("key", "--delay", "150", "F10", "Right", "Right", "Right", "Right", "Right",
                    *["Down"] * position, "Return")


def region_fraction(shot, region, colour, tolerance):
    """The share of the pixels of `region` (x, y, width, height) near `colour`."""
    x, y, width, height = region
    near = 0
    for row in range(max(y, 0), min(y + height, shot.height)):
        line = shot.pixels[(row * shot.width + max(x, 0)) * 3:(row * shot.width
                                                                + min(x + width, shot.width)) * 3]
        near += sum(1 for i in range(0, len(line), 3)
                    if all(abs(line[i + c] - colour[c]) <= tolerance for c in range(3)))
    return near / (width * height)


def test_extension_pages_open_from_the_menu_and_from_the_extension(
        desktop, window_manager, http_server, programs):
    button = ("<button id='options' style='position:fixed; left:0; top:0; width:100%; "
              "height:300px'>Options</button>"
              "<iframe src='webkit-extension://pages/options.html'></iframe>")
    http_server.page("/app", page(button, "window.addEventListener('load', "
                                          "() => setTimeout(() => report({loaded: true}), 300));"))
    pageless = desktop.home / "pageless"
    pageless.mkdir()
    (pageless / "manifest.json").write_text(json.dumps({
        "manifest_version": 3, "name": "Pageless",
        "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["ask.js"]}]}))
    (pageless / "ask.js").write_text("chrome.runtime.openOptionsPage();")
    exe = install(programs, http_server, {"pages": HERE / "pages", "pageless": pageless})
    folder = exe.parent / "app-config" / "extensions" / "pages"
    opened = desktop.directory / "opened.txt"
    desktop.record_default_handlers({opened: ["x-scheme-handler/https"]})
    (folder / "report.js").write_text(f"const REPORT = {json.dumps(http_server.url('/report'))};")

    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    # An extension without an options page that asks for one only gets the line.
    app.wait_for_stderr(r"\[Vimo\] The extension pageless has no page to show")
    main = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    # The site frames the extension's page: the page loads, without the extension's API.
    framed = http_server.wait_for_report(lambda r: "framed" in r)
    assert framed == {"framed": "options.html", "chrome": "undefined"}

    # The Extensions menu lists the one extension with a page; choosing it opens its popup in a
    # 420 x 620 window of its own, titled with its localised name, in its own origin and with
    # its API: i18n, storage.local kept by the app, runtime; never the app's native channel.
    choose_extension(desktop, main)
    popup = http_server.wait_for_report(lambda r: r.get("where") == "popup.html", timeout=30)
    assert popup == {"where": "popup.html", "heading": "Settings of popup.html", "id": "pages",
                     "origin": "webkit-extension://pages", "opened": 1,
                     "url": "webkit-extension://pages/x.png", "native": "undefined"}
    window = wait_until(lambda: windows_named(desktop, PAGES_TITLE), 30, "the popup window")[0]
    assert window_geometry(desktop, window)[2:] == (420, 620)
    # The web links the user follows from it, in place or to a new window, open in the desktop's
    # default handler; the popup stays on its page (nothing reloads it, below).
    for x, address in ((100, "https://example.org/from-popup"),
                       (300, "https://example.org/new-window")):
        desktop.click_in(window, x, 450)
        wait_until(lambda: address in vimo_e2e.recorded(opened), 30, f"{address} opened")
    assert vimo_e2e.recorded(opened) == ["https://example.org/from-popup",
                                         "https://example.org/new-window"]

    # The site's page asks through the content script for the options page: a second window.
    desktop.activate(main)
    desktop.click_in(main, 200, 150)
    options = http_server.wait_for_report(lambda r: r.get("where") == "options.html", timeout=30)
    assert options["heading"] == "Settings of options.html" and options["opened"] == 1
    wait_until(lambda: len(windows_named(desktop, PAGES_TITLE)) == 2, 30, "the options window")

    # Choosing the menu item again brings the popup window back to the front; nothing reloads.
    choose_extension(desktop, main)
    wait_until(lambda: desktop.active_window() == window, 30,
               "the popup window in front")
    assert len(windows_named(desktop, PAGES_TITLE)) == 2
    assert [r["where"] for r in http_server.reports if "where" in r] == ["popup.html",
                                                                         "options.html"]

    # Closed, it opens afresh, and the page's storage counted on.
    desktop.activate(window)
    desktop.xdotool("key", "alt+F4")
    wait_until(lambda: window not in windows_named(desktop, PAGES_TITLE), 30, "the popup closed")
    choose_extension(desktop, main)
    again = http_server.wait_for_report(
        lambda r: r.get("where") == "popup.html" and r.get("opened") == 2, timeout=30)
    assert again["heading"] == "Settings of popup.html"
    stored = desktop.home / ".local/share" / IDENTIFIER / "extension-storage" / "pages.json"
    assert json.loads(stored.read_text()) == {"opened": {"popup.html": 2, "options.html": 1}}
    assert "is not loaded" not in app.stderr
    assert app.running()


def test_settings_page_applies_its_preset_once_and_keeps_snapshots(desktop, http_server, programs):
    # Every load of the site's page reports the colour the extension's content script shows it.
    http_server.page("/app", page("", """
        const seen = () => {
          const colour = document.documentElement.dataset.colour;
          if (colour) report({colour, load: performance.timeOrigin});
          else setTimeout(seen, 50);
        };
        seen();
    """))
    exe = install(programs, http_server, {"tuner": HERE / "tuner"})
    data = desktop.home / ".local/share" / IDENTIFIER
    stored = data / "extension-storage" / "tuner.json"
    settings = data / "extension-settings"

    def storage():
        return json.loads(stored.read_text()) if stored.exists() else {}

    def snapshot():
        file = settings / "tuner.json"
        return json.loads(file.read_text()) if file.exists() else {}

    app = desktop.launch([exe])
    # The hidden settings page applies the preset through the extension's own storage, says
    # "written", restarts the extension, and the main window loads again, with the new colour.
    def loads():
        return {r["load"]: r["colour"] for r in http_server.reports if "colour" in r}

    http_server.wait_for_report(lambda r: "colour" in r, timeout=60)
    wait_until(lambda: len(loads()) >= 2, 30, "the main window reloaded")
    assert list(loads().values())[-1] == "teal"
    assert storage()["applied"] == 1
    # The preset is noted as applied and seen, in private files of a private folder.
    wait_until(lambda: (settings / "tuner.applied").exists(), 30, "the applied notes")
    assert (settings / "tuner.applied").read_text() == "teal-1\n"
    assert (settings / "tuner.ids").read_text() == "teal-1\n"
    # Watching again, the page's settings are kept as a snapshot.
    wait_until(lambda: snapshot().get("views") == 1, 30, "the first snapshot")
    assert snapshot() == {"id": "teal-1", "colour": "teal", "applied": 1, "views": 1}
    assert oct(settings.stat().st_mode & 0o777) == "0o700"
    for name in ("tuner.applied", "tuner.ids", "tuner.json"):
        assert oct((settings / name).stat().st_mode & 0o777) == "0o600", name
    assert not list(settings.glob("*.partial"))
    assert "[Vimo] Could not" not in app.stderr
    assert app.stop() == 0

    # The next launch only watches: the preset is not applied again, and the new view of the
    # settings is snapshotted afresh.
    http_server.reports.clear()
    app = desktop.launch([exe])
    assert http_server.wait_for_report(lambda r: "colour" in r, timeout=60)["colour"] == "teal"
    wait_until(lambda: snapshot().get("views") == 2, 30, "the snapshot of the second launch")
    assert snapshot()["applied"] == 1 and storage()["applied"] == 1
    assert (settings / "tuner.applied").read_text() == "teal-1\n"
    assert "[Vimo] Could not" not in app.stderr
    assert app.stop() == 0


def test_an_extension_sees_the_app_windows_as_tabs_and_runs_scripts_in_them(
        desktop, window_manager, http_server, programs):
    # The first window's page reports once the extension's script has marked it and its style
    # sheet has turned it blue.
    http_server.page("/frame", "<!doctype html><p>A frame of the site</p>")
    http_server.page("/app", page("<iframe src='/frame'></iframe>", """
        var pageGlobal = 'page';
        setTimeout(() => { throw new Error('The page fails on purpose'); }, 0);
        setTimeout(() => eval("throw new Error('The page fails as the extension');\\n" +
                              "//# sourceURL=webkit-extension://tabber/content.js"), 0);
        const timer = setInterval(() => {
          const marked = document.documentElement.dataset.marked;
          const background = getComputedStyle(document.body).backgroundColor;
          if (!marked || background !== 'rgb(0, 0, 200)') return;
          clearInterval(timer);
          report({marked, background});
        }, 100);
    """))
    exe = install(programs, http_server, {"tabber": HERE / "tabber"},
                  wrapper={"multi_window": True})
    folder = exe.parent / "app-config" / "extensions" / "tabber"
    (folder / "report.js").write_text(f"const REPORT = {json.dumps(http_server.url('/report'))};")
    site = http_server.url("/app")

    app = desktop.launch([exe])
    checked = http_server.wait_for_report(lambda r: "checked" in r or "failed" in r, timeout=60)
    assert "failed" not in checked, checked
    # The one app window is tab 1 of window 1, loaded; the extension sees its address (it holds
    # "tabs"); a query by pattern finds it, one for another site does not.
    assert checked["all"] == [[1, 0, 1, site, "complete"]]
    assert checked["active"] == [1]
    assert (checked["byUrl"], checked["none"]) == (1, 0)
    # A message to a tab whose content script never used the API finds no listener there, and
    # says so at once; the API is made when a script first reaches for it.
    assert checked["unheard"] == "Could not establish connection. Receiving end does not exist."
    # The script ran in the extension's own world of the page: the page's title, the extension's
    # API, none of the page's globals; a promise gave the value it settled to; the file it ran
    # answered the extension's message there; a script that throws, or whose promise is
    # rejected, is the call's error.
    assert checked["values"] == [f"{TITLE}|function|undefined"]
    assert checked["later"] == [{"later": TITLE}]
    assert checked["answer"] == "hello-back:true"
    assert checked["refused"] == ["on purpose", "later"]
    # scripting: each frame's answer; a file runs under its extension address; a style sheet
    # applies until it is taken away again.
    assert checked["scripted"] == [{"frameId": 0, "result": f"{TITLE}!"}]
    assert checked["stack"] == [[0, True]]
    assert checked["colours"] == ["rgb(0, 128, 0)", "rgb(0, 0, 0)"]
    # A throw in one frame is that frame's error; the top frame's result stays.
    assert checked["mixed"] == [[True, "top", None], [False, None, "Tabber frame fails on purpose"]]
    assert checked["rejected"] == [[0, False, 7]]
    assert checked["windows"] == [[1, "normal", 1]]
    # No tab is opened for the extension; a background page has no tab of its own.
    assert (checked["created"], checked["current"]) == ("undefined", "undefined")
    assert checked["permissions"] == {"permissions": ["tabs", "scripting", "bookmarks"],
                                      "origins": ["http://127.0.0.1/*"]}
    assert checked["granted"] is True and checked["background"] == "true"
    # The page turned blue: the red style sheet, which would win, was taken away again.
    marked = http_server.wait_for_report(lambda r: "marked" in r, timeout=30)
    assert marked == {"marked": "undefined", "background": "rgb(0, 0, 200)"}

    # A second launch opens a second window: tab 2, heard as it is made and when it has loaded.
    first = wait_until(lambda: windows_named(desktop, TITLE), 30, "the first window")[0]
    assert desktop.launch([exe], name="second-launch").wait() == 0
    http_server.wait_for_report(lambda r: r.get("event") == "created" and r["id"] == 2,
                                timeout=30)
    complete = http_server.wait_for_report(
        lambda r: r.get("event") == "complete" and r["id"] == 2, timeout=30)
    assert complete["url"] == site
    second = wait_until(lambda: [w for w in windows_named(desktop, TITLE) if w != first], 30,
                        "the second window")[0]

    # Switching between the windows moves the active tab.
    def heard(event, value):
        return [r for r in http_server.reports if r.get("event") == event and r["id"] == value]

    desktop.activate(second)
    wait_until(lambda: heard("activated", 2), 30, "tab 2 active")
    # The extension's popup takes the focus: no app window has it, so the oldest tab is the
    # active one, and the window has lost the focus.
    choose_extension(desktop, second, 1)
    popup = http_server.wait_for_report(lambda r: "popup" in r, timeout=30)
    assert popup == {"popup": [1], "focused": False, "own": "undefined"}
    wait_until(lambda: heard("focus", -1), 30, "the window without the focus")
    wait_until(lambda: heard("activated", 1), 30, "tab 1 active")
    # Back in an app window, the window has the focus again.
    regained = len(heard("focus", 1))
    desktop.activate(first)
    wait_until(lambda: len(heard("focus", 1)) > regained, 30, "the window with the focus")
    # The errors of its background page and of its popup window are in the app's log, one line
    # each, naming the extension and where the error came from.
    app.wait_for_stderr(r"\[Vimo\] The extension tabber reported an error: TypeError: Tabber fails "
                        r"on purpose \(webkit-extension://tabber/background\.js:\d+\)\n")
    app.wait_for_stderr(r"\[Vimo\] The extension tabber reported an error: Tabber popup complains "
                        r"on purpose \(webkit-extension://tabber/popup\.js:\d+\)\n")
    # So is what its content script throws in the site's page, named by its file; the page's own
    # errors are not, even one that calls itself a file of the extension.
    app.wait_for_stderr(r"\[Vimo\] The extension tabber reported an error: Error: Tabber content "
                        r"script fails on purpose \(webkit-extension://tabber/content\.js:2\)\n")
    assert "The page fails" not in app.stderr
    assert "Could not read the extension" not in app.stderr
    assert app.stop() == 0


def background_only(desktop, http_server, name, script, manifest=None):
    """A folder in the test's HOME holding an extension `name` whose background page runs
    `script`, where send(value) posts to the test server, with `manifest` keys added."""
    folder = desktop.home / name.lower()
    folder.mkdir()
    (folder / "manifest.json").write_text(json.dumps({
        "manifest_version": 2, "name": name, "version": "1.0",
        "background": {"scripts": ["background.js"]}, **(manifest or {})}))
    (folder / "background.js").write_text(
        f"const send = (value) => fetch({json.dumps(http_server.url('/report'))},"
        " {method: 'POST', body: JSON.stringify(value)});\n" + script)
    return folder


def test_an_extension_cannot_size_or_move_a_window_out_of_reach(desktop, http_server, programs):
    # No permission is needed for this; the window was 32767 pixels square, wholly off the
    # screen, and it came back there at every start.
    http_server.page("/app", page("", "report({loaded: true});"))
    mover = background_only(desktop, http_server, "Mover", """
let moved = false;
browser.tabs.onUpdated.addListener((id, change) => {
  if (change.status !== 'complete' || moved) return;
  moved = true;
  browser.windows.update(browser.windows.WINDOW_ID_CURRENT,
                         {left: -30000, top: -30000, width: 40000, height: 40000})
    .then(() => send({moved: true}), (error) => send({moved: String(error)}));
});""")
    exe = install(programs, http_server, {"mover": mover})
    app = desktop.launch([exe])
    assert http_server.wait_for_report(lambda r: "moved" in r, timeout=60)["moved"] is True
    main = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    # It grows from the configured 800 x 600 as far as the screen lets it.
    x, y, width, height = wait_until(
        lambda: (lambda g: g if g[2] > 800 else None)(window_geometry(desktop, main)), 30,
        "the window resized")
    assert 0 <= x and 0 <= y and x + width <= 1280 and y + height <= 800, (x, y, width, height)
    assert app.stop() == 0
    saved = json.loads((desktop.home / ".config" / IDENTIFIER / "window-state.json").read_text())
    assert saved["vimo"]["x"] >= 0 and saved["vimo"]["y"] >= 0, saved
    assert saved["vimo"]["width"] <= 1280 and saved["vimo"]["height"] <= 800, saved


# Asks for "/private" through the proxy, which wants a sign-in, and sends what came back.
ASK_PRIVATE = """
const ask = (where) => fetch(PRIVATE).then(
  (response) => send({where, status: response.status}),
  (error) => send({where, status: String(error)}));
"""


def test_extension_views_get_the_refusal_where_a_sign_in_is_wanted(desktop, http_server, programs):
    # The app asks the user to sign in only to its own site, in its own windows. Left to the
    # engine, an extension's page window showed a sign-in form of its own, and a background page,
    # in no window, waited forever for an answer to a form no one could see. The test's server
    # stands in for the configured proxy too: a sign-in it wants reaches every view, whatever the
    # origin (a site's own Basic challenge never reaches an extension's cross-origin request).
    http_server.page("/app", page("", "report({loaded: true});"))
    http_server.route("/private", lambda request: vimo_e2e.Response(
        407, "sign in first", "text/plain",
        {"Proxy-Authenticate": 'Basic realm="members"', "Access-Control-Allow-Origin": "*"}))
    private = f"const PRIVATE = {json.dumps(http_server.url('/private'))};" + ASK_PRIVATE
    asker = background_only(desktop, http_server, "Asker",
                            private + "browser.runtime.openOptionsPage(); ask('background');",
                            {"options_ui": {"page": "options.html"}})
    (asker / "options.html").write_text(
        "<!doctype html><title>Asker</title><script src='options.js'></script>")
    (asker / "options.js").write_text(
        f"const send = (value) => fetch({json.dumps(http_server.url('/report'))},"
        " {method: 'POST', body: JSON.stringify(value)});\n" + private + "ask('page');")
    exe = install(programs, http_server, {"asker": asker},
                  wrapper={"proxy_url": http_server.url("/")})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    for where in ("background", "page"):
        answer = http_server.wait_for_report(lambda r, where=where: r.get("where") == where,
                                             timeout=30)
        assert answer["status"] == 407, answer
    assert all("proxy-authorization" not in r.headers for r in http_server.requests
               if r.route == "/private")
    assert app.stop() == 0


TRAY_HOST = HERE.parent / "controls" / "sni_watcher.py"


def test_a_tray_only_app_keeps_its_extension_pages_out_of_the_taskbar(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", page("", "report({loaded: true});"))
    opener = background_only(desktop, http_server, "Opener",
                             "browser.runtime.openOptionsPage();",
                             {"options_ui": {"page": "options.html"}})
    (opener / "options.html").write_text("<!doctype html><p>Options</p>")
    exe = install(programs, http_server, {"opener": opener}, window={"hide_dock_icon": True},
                  wrapper={"system_tray": {"macos": False, "linux": True, "windows": False}})
    # Only while a tray host shows the icon, which then leads back to the windows.
    desktop.launch(["/usr/bin/python3", TRAY_HOST], name="tray-host")
    desktop.wait_for_bus_name("org.kde.StatusNotifierWatcher")
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    main = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    options = wait_until(lambda: windows_named(desktop, "Opener"), 30, "the options page")[0]
    for wid in (main, options):
        wait_until(lambda wid=wid: all(hint in desktop.window_properties(wid, "_NET_WM_STATE")
                                       for hint in ("_NET_WM_STATE_SKIP_TASKBAR",
                                                    "_NET_WM_STATE_SKIP_PAGER")),
                   30, f"{wid} out of the taskbar and the pager")
    assert app.stop() == 0


def test_a_tab_tells_the_document_it_shows_while_another_loads(desktop, http_server, programs):
    # The page the extension navigates to answers only when the test lets it.
    http_server.page("/app", page("", ""))
    release = threading.Event()

    def slow(request):
        release.wait(60)
        return vimo_e2e.Response(body="<!doctype html><title>Slow</title>"
                                      "<link rel=icon href=/icon.png><p>Slow")

    # Its icon only once the page has changed its address: the icon is still the document's.
    pushed_away = threading.Event()

    def icon(request):
        pushed_away.wait(60)
        return vimo_e2e.Response(body=(HERE / "surfaces" / "icon.png").read_bytes(),
                                 content_type="image/png")

    http_server.route("/slow/", slow)
    http_server.route("/icon.png", icon)
    # A page without an icon, which the slow page leaves for by itself.
    http_server.page("/next", "<!doctype html><title>Next</title><p>Next")
    exe = install(programs, http_server, {"tracker": HERE / "tracker"})
    site, later, last = (http_server.url(path) for path in ("/app", "/slow/", "/next"))
    (exe.parent / "app-config" / "extensions" / "tracker" / "report.js").write_text(
        f"const REPORT = {json.dumps(http_server.url('/report'))};\n"
        f"const SITE = {json.dumps(site)};\nconst SLOW = {json.dumps(later)};\n"
        f"const NEXT = {json.dumps(last)};\n")

    def reached(step):
        report = http_server.wait_for_report(
            lambda r: r.get("step") == step or "failed" in r, timeout=60)
        assert "failed" not in report, report
        return report

    app = desktop.launch([exe])
    # The tab says it shows the site only once the site's document is in its frame (its title
    # may follow a moment later, as the engine tells it).
    first = reached("first")
    assert (first["tab"]["url"], first["tab"]["status"], first["tab"]["pendingUrl"]) == (
        site, "complete", None)
    assert first["frame"] == TITLE
    assert first["message"] == "Could not establish connection. Receiving end does not exist."
    # While the next page is on its way, the tab still shows the site's document with its
    # title, and says where it goes.
    loading = reached("slow loading")
    assert loading["tab"] == {"url": site, "title": TITLE, "status": "loading",
                              "pendingUrl": later, "favIconUrl": None}
    assert loading["frame"] == TITLE
    release.set()
    arrived = reached("slow")
    assert (arrived["tab"]["url"], arrived["tab"]["status"], arrived["tab"]["pendingUrl"]) == (
        later, "complete", None)
    assert arrived["frame"] == "Slow"
    # An address the page changes itself is heard without a load.
    pushed = reached("pushed")
    pushed_away.set()
    assert pushed["tab"] == {"url": later + "pushed#here", "title": "Slow", "status": "complete",
                             "pendingUrl": None, "favIconUrl": None}

    def changes():
        return [r["change"] for r in http_server.reports if "change" in r]

    wait_until(lambda: {"url": later + "pushed#here"} in changes(), 30, "the pushed address")
    heard = changes()
    committed = next(i for i, change in enumerate(heard) if change.get("url") == later)
    assert heard[committed - 1] == {"status": "loading"}
    finished = heard.index({"status": "complete"}, committed)
    # (The page leaves once its icon is heard.)
    iconed = next((i for i, change in enumerate(heard) if "favIconUrl" in change), len(heard))
    assert not any("status" in change for change in heard[finished + 1:iconed])
    # The slow page's icon, which the site's page did not have; the engine keeps icons in a
    # private folder of the app's data.
    icon = reached("icon")
    assert icon["tab"]["url"] == later + "pushed#here"
    assert icon["tab"]["favIconUrl"] == http_server.url("/icon.png")
    assert loading["tab"]["favIconUrl"] is None
    icons = desktop.home / ".local/share" / IDENTIFIER / "favicons"
    assert oct(icons.stat().st_mode & 0o777) == "0o700"
    for kept in icons.iterdir():
        assert oct(kept.stat().st_mode & 0o777) == "0o600", kept.name
    # The page leaves by itself: the engine knows where it goes only once that load started,
    # and the tab tells it then, as a "loading" whose tab names the pending address (the tab the
    # event comes with, as it was then).
    leaving = reached("leaving")
    assert leaving["tab"] == {"url": later + "pushed#here", "title": "Slow", "status": "loading",
                              "pendingUrl": last, "favIconUrl": http_server.url("/icon.png")}
    arrived = reached("next")
    assert (arrived["tab"]["url"], arrived["tab"]["pendingUrl"]) == (last, None)
    # That page has no icon: the slow page's leaves the tab, and no change tells of it (as in
    # browsers, whose change info has no key for an icon that went away).
    assert arrived["tab"]["favIconUrl"] is None
    icon_changes = [change for change in changes() if "favIconUrl" in change]
    assert icon_changes == [{"favIconUrl": http_server.url("/icon.png")}]
    assert app.stop() == 0


NOTIFICATION_SERVICE = HERE.parent / "notify" / "notification_service.py"


def notify_record(path):
    """What the test notification service was asked, one JSON object a line."""
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line]


def choose_last_menu_item(desktop, window, x, y, what):
    """Right-clicks `window` at (x, y) and chooses the last entry of the page's context menu."""
    desktop.click_in(window, x, y, button=3)
    wait_until(lambda: len(desktop.ask("search", "--onlyvisible", "--class", IDENTIFIER).split())
               >= 2, 10, what)
    desktop.xdotool("key", "--delay", "200", "Up", "Return")


def test_menu_items_commands_notifications_and_the_action_reach_the_extension(
        desktop, window_manager, http_server, programs):
    from gi.repository import GLib

    record = desktop.directory / "notifications.jsonl"
    desktop.launch(["/usr/bin/python3", NOTIFICATION_SERVICE, record],
                   name="notification-service")
    desktop.wait_for_bus_name("org.freedesktop.Notifications")
    words = ("<p id='words' style='font-size:40px; margin:40px'>Select these words</p>"
             "<iframe src='/inner.html' style='position:fixed; left:0; top:200px; "
             "width:400px; height:200px; border:0'></iframe>")
    http_server.page("/inner.html", "<!doctype html><body style='height:100vh'>Inner</body>")
    http_server.page("/app", page(words, """
        window.addEventListener('load', () => {
          getSelection().selectAllChildren(document.getElementById('words'));
          setTimeout(() => report({loaded: true}), 300);
        });
    """))
    # The extension asks for notifications only as an optional permission, which the app grants
    # at once: its notifications must still reach the desktop.
    exe = install(programs, http_server, {"surfaces": HERE / "surfaces"})
    folder = exe.parent / "app-config" / "extensions" / "surfaces"

    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    main = wait_until(lambda: windows_named(desktop, TITLE), 30, "the main window")[0]
    # The background's own calls: create gave the id back at once and its callback no error; a
    # bad pattern was refused; the popup it set is the one the state answers with.
    assert http_server.wait_for_report(lambda r: "created" in r, timeout=90) == {
        "created": "look", "error": None, "surfaces": True}
    assert http_server.wait_for_report(lambda r: "badPattern" in r)["badPattern"] == (
        "Invalid url pattern 'not a pattern'")
    assert http_server.wait_for_report(lambda r: "popupSet" in r) == {
        "popupSet": "webkit-extension://surfaces/chosen.html", "badge": "3", "surfaces": True}

    # A right click on the selected words opens the page's context menu with the extension's
    # item at its end (the only one of its items that fits a selection here); choosing it tells
    # the background what was selected and where.
    desktop.activate(main)
    choose_last_menu_item(desktop, main, 120, 70, "the context menu")
    clicked = http_server.wait_for_report(lambda r: "menu" in r, timeout=30)
    port = http_server.url("/").split(":")[2].split("/")[0]
    assert clicked["menu"] == "look" and clicked["selection"] == "Select these words"
    assert clicked["pageUrl"] == clicked["tabUrl"] == f"http://127.0.0.1:{port}/app"
    assert isinstance(clicked["tabId"], int)
    # In the subframe only the frame item fits; its click names the frame, and the extension's
    # script runs there.
    choose_last_menu_item(desktop, main, 100, 300, "the frame's context menu")
    framed = http_server.wait_for_report(lambda r: "framed" in r, timeout=30)
    assert framed["framed"] > 0, framed
    assert framed["frameUrl"] == f"http://127.0.0.1:{port}/inner.html"
    assert framed["ran"] == ["/inner.html"]

    # Its notification went to the desktop's service with the icon from its folder; a click on
    # it comes back to the background, which clears it.
    assert http_server.wait_for_report(lambda r: "notified" in r)["notified"] == "hello"
    shown = wait_until(lambda: [e for e in notify_record(record) if e["call"] == "Notify"], 30,
                       "the notification on the service")[0]
    assert (shown["summary"], shown["body"]) == ("Surfaces", "You chose Select these words")
    assert Path(shown["app_icon"]) == (folder / "icon.png").resolve()
    assert shown["actions"][0] == "default"
    desktop.bus().call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "io.vimo.test.Notifications", "Click",
                            GLib.Variant("(u)", (shown["id"],)), None, 0, 5000, None)
    assert http_server.wait_for_report(lambda r: "notificationClicked" in r)[
        "notificationClicked"] == "hello"
    assert http_server.wait_for_report(lambda r: "notificationClosed" in r) == {
        "notificationClosed": "hello", "byUser": False, "surfaces": True}
    wait_until(lambda: any(e["call"] == "CloseNotification" and e["id"] == shown["id"]
                           for e in notify_record(record)), 30, "the notification withdrawn")

    # The command's Linux key pressed in the app window reaches onCommand; Ctrl+Q stays the
    # menu's, so that command has no shortcut.
    desktop.activate(main)
    desktop.xdotool("key", "alt+shift+y")
    command = http_server.wait_for_report(lambda r: "command" in r, timeout=30)
    assert command["command"] == "shout"
    assert command["tabUrl"] == f"http://127.0.0.1:{port}/app"
    assert command["shortcuts"] == [["shout", "Alt+Shift+Y"], ["quit-like", ""]]

    # The Extensions menu opens the popup the extension set.
    choose_extension(desktop, main)
    opened = http_server.wait_for_report(lambda r: "popup" in r, timeout=30)
    assert opened["popup"] == "/chosen.html" and opened["title"] == "Chosen popup"
    assert "Could not read the extension" not in app.stderr
    assert app.running()
