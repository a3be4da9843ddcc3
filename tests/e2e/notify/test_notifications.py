"""Notifications and the launcher badge in the real program, against a notification service and a
dock listener on the test's private bus: a page's notification reaches the service, a click there
comes back to the very notification object in the raising window, copies from two windows are
shown once, a service without click reports leaves the click to the page's focus guess, no service
fails the notification, the badge follows the page, and a burst of 1,000 stays bounded."""

import json
import threading
import time
from pathlib import Path

import vimo_e2e
from gi.repository import GLib
from vimo_e2e import REPORT_SCRIPT, Response, wait_until

HERE = Path(__file__).parent
IDENTIFIER = "io.tavrix.desktop"
TITLE = "Vimo notifications"
APP = vimo_e2e.AppVariant(
    "vimo-tavrix-notify-e2e", vimo_e2e.window_config(TITLE, width=640, height=480))

# The page takes commands from the test (GET /command?token=… answers the next one, long-polled)
# and reports what its notifications see.
PAGE = f"""<!doctype html><html><head><title>{TITLE}</title>{REPORT_SCRIPT}<script>
const token = Math.random().toString(36).slice(2);
const notes = {{}};
function watch(key, note) {{
  notes[key] = note;
  for (const type of ["show", "click", "close", "error"]) {{
    note.addEventListener(type, (event) => report({{token, key, event: type,
                                                    same: event.target === notes[key]}}));
  }}
}}
const actions = {{
  raise: (c) => {{
    watch(c.key, new Notification(c.title, {{body: c.body, tag: c.tag}}));
    report({{token, key: c.key, raisedAt: Date.now()}});
  }},
  close: (c) => notes[c.key].close(),
  focusState: (c) => report({{token, key: c.key, hasFocus: document.hasFocus()}}),
  setAppBadge: (c) => navigator.setAppBadge(c.count),
  clearAppBadge: () => navigator.clearAppBadge(),
  burst: (c) => {{
    let answers = 0;
    for (let i = 0; i < c.count; i += 1) {{
      const note = new Notification("burst " + c.round + " " + i, {{body: "b"}});
      const answered = () => {{
        answers += 1;
        if (answers === c.count) report({{token, burst: c.round, answers}});
      }};
      note.addEventListener("show", answered);
      note.addEventListener("close", answered);
      note.addEventListener("error", answered);
    }}
  }},
}};
async function serve() {{
  for (;;) {{
    const command = await (await fetch("/command?token=" + token)).json();
    if (command.action) actions[command.action](command);
  }}
}}
addEventListener("load", () => {{
  report({{token, loaded: true, focused: document.hasFocus()}});
  serve();
}});
</script></head><body style="margin:0;background:#3949ab"></body></html>"""


class Commands:
    """Hands commands to the pages: to one page by its token, or to every page."""

    def __init__(self, http_server):
        self._lock = threading.Condition()
        self._queues = {}
        http_server.route("/command", self._next)

    def _next(self, request):
        token = request.path.split("token=")[-1]
        with self._lock:
            self._queues.setdefault(token, [])
            self._lock.notify_all()
            self._lock.wait_for(lambda: self._queues[token], timeout=1)
            command = self._queues[token].pop(0) if self._queues[token] else {}
        return Response(200, json.dumps(command), "application/json")

    def send(self, token, **command):
        with self._lock:
            self._queues.setdefault(token, []).append(command)
            self._lock.notify_all()


class Record:
    """What a test service wrote, one JSON object a line."""

    def __init__(self, path):
        self.path = path
        self.service = None  # the service's process, once started

    def entries(self, **match):
        if not self.path.exists():
            return []
        found = [json.loads(line) for line in self.path.read_text().splitlines() if line]
        return [e for e in found if all(e.get(k) == v for k, v in match.items())]

    def wait(self, what, count=1, timeout=30, **match):
        return wait_until(lambda: len(self.entries(**match)) >= count and self.entries(**match),
                          timeout, what)


def start_service(desktop, *flags):
    record = Record(desktop.directory / "notifications.jsonl")
    record.service = desktop.launch(
        ["/usr/bin/python3", HERE / "notification_service.py", record.path, *flags],
        name="notification-service")
    desktop.wait_for_bus_name("org.freedesktop.Notifications")
    return record


def start_listener(desktop):
    record = Record(desktop.directory / "launcher.jsonl")
    desktop.launch(["/usr/bin/python3", HERE / "launcher_listener.py", record.path],
                   name="launcher-listener")
    desktop.wait_for_bus_name("io.vimo.test.LauncherListener")
    return record


def service_call(desktop, method, *args, signature="()"):
    reply = desktop.bus().call_sync(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "io.vimo.test.Notifications", method, GLib.Variant(signature, args) if args else None,
        None, 0, 5000, None)
    return reply.unpack()


def launch_app(desktop, http_server, programs, wrapper=None):
    http_server.page("/app", PAGE)
    exe = APP.build(programs, http_server, wrapper=wrapper)
    return desktop.launch([exe])


def loaded_page(http_server, known=()):
    report = http_server.wait_for_report(lambda r: r.get("loaded") and r["token"] not in known,
                                         timeout=60)
    return report["token"]


def events(http_server, token, key):
    return [r["event"] for r in list(http_server.reports)
            if r.get("token") == token and r.get("key") == key and "event" in r]


def wait_for_event(http_server, token, key, event, timeout=30):
    report = http_server.wait_for_report(
        lambda r: r.get("token") == token and r.get("key") == key and r.get("event") == event,
        timeout=timeout)
    assert report["same"], "the event's target is not the notification object"


def wait_until_page_lacks_focus(http_server, commands, token, tries=60):
    for attempt in range(tries):
        key = f"focus-{attempt}"
        commands.send(token, action="focusState", key=key)
        report = http_server.wait_for_report(
            lambda r: r.get("token") == token and r.get("key") == key and "hasFocus" in r)
        if not report["hasFocus"]:
            return
        time.sleep(0.5)
    raise AssertionError("the page still has the focus after its window was minimised")


def app_window(desktop):
    return desktop.wait_for_window(TITLE, what="the app's window")


def test_a_click_on_the_desktop_reaches_the_notification_that_raised_it(
        desktop, window_manager, http_server, programs):
    record = start_service(desktop)
    launcher = start_listener(desktop)
    commands = Commands(http_server)
    app = launch_app(desktop, http_server, programs)
    token = loaded_page(http_server)
    wid = app_window(desktop)

    # Docks and notification services know the app by its identifier.
    wm_class = desktop.window_properties(wid, "WM_CLASS")
    assert f'"{IDENTIFIER}", "{IDENTIFIER}"' in wm_class

    commands.send(token, action="raise", key="a", title="Hello", body="From the page")
    commands.send(token, action="raise", key="b", title="Other", body="Second")
    notified = record.wait("two notifications", count=2, call="Notify")
    first = notified[0]
    assert (first["summary"], first["body"]) == ("Hello", "From the page")
    assert first["hints"] == {"desktop-entry": IDENTIFIER}
    assert first["app_name"] == "Tavrix"
    assert first["app_icon"] == IDENTIFIER
    assert first["actions"][0] == "default"
    wait_for_event(http_server, token, "a", "show")

    # The user clicks the first one while the window is minimised: it comes back to the front and
    # only that notification object hears the click.
    desktop.xdotool("windowminimize", "--sync", wid)
    service_call(desktop, "Click", first["id"], signature="(u)")
    wait_for_event(http_server, token, "a", "click")
    wait_until(lambda: desktop.active_window() == wid, 30,
               "the raising window to come to the front")
    assert "click" not in events(http_server, token, "b")
    # The clicked notification is taken off the desktop.
    record.wait("the clicked notification closed", call="CloseNotification", id=first["id"])

    # close() takes the other one back.
    commands.send(token, action="close", key="b")
    record.wait("the closed notification withdrawn", call="CloseNotification", id=notified[1]["id"])
    assert service_call(desktop, "Shown") == ([],)

    # Each shown notification counted on the launcher badge.
    update = launcher.wait("the badge at 2", **{"properties": {"count": 2, "count-visible": True,
                                                               "urgent": False}})[-1]
    assert update["app_uri"] == f"application://{IDENTIFIER}.desktop"
    assert app.stop() == 0


def test_the_badge_follows_the_page_and_answers_a_query(desktop, http_server, programs):
    start_service(desktop)
    launcher = start_listener(desktop)
    commands = Commands(http_server)
    app = launch_app(desktop, http_server, programs)
    token = loaded_page(http_server)

    def badge(count, visible, urgent=False):
        return {"properties": {"count": count, "count-visible": visible, "urgent": urgent}}

    commands.send(token, action="setAppBadge", count=5)
    update = launcher.wait("count 5 shown", **badge(5, True))[-1]
    commands.send(token, action="setAppBadge")  # no count: the dot, which the protocol shows as urgent
    launcher.wait("the dot as urgent", **badge(0, False, True))
    commands.send(token, action="setAppBadge", count=250000)
    launcher.wait("the count kept at 99999", **badge(99999, True))

    # A dock that starts now asks for the state.
    reply = desktop.bus().call_sync(update["sender"], update["path"],
                                    "com.canonical.Unity.LauncherEntry", "Query", None, None, 0,
                                    5000, None).unpack()
    assert reply == (f"application://{IDENTIFIER}.desktop",
                     {"count": 99999, "count-visible": True, "urgent": False})

    commands.send(token, action="clearAppBadge")
    launcher.wait("the badge hidden", **badge(0, False))
    assert app.stop() == 0


def test_copies_from_two_windows_are_shown_once(desktop, http_server, programs):
    record = start_service(desktop)
    commands = Commands(http_server)
    app = launch_app(desktop, http_server, programs, wrapper={"multi_window": True})
    first = loaded_page(http_server)
    exe = APP.build(programs, http_server, wrapper={"multi_window": True})
    assert desktop.launch([exe], name="second-launch").wait() == 0  # opens a second window
    second = loaded_page(http_server, known={first})

    # The two pages raise the same message as close together as the machine allows; a round in
    # which they were a second or more apart proves nothing and is tried again.
    def raised_at(token, key):
        return next(r["raisedAt"] for r in list(http_server.reports)
                    if r.get("token") == token and r.get("key") == key and "raisedAt" in r)

    for attempt in range(5):
        key, title = f"same{attempt}", f"New message {attempt}"
        for token in (first, second):
            commands.send(token, action="raise", key=key, title=title, body="Hi")
        # Each page then raises one of its own: once both reached the service, both copies were
        # decided.
        for token in (first, second):
            commands.send(token, action="raise", key=f"own{attempt}",
                          title=f"Own {token} {attempt}", body="")
        for token in (first, second):
            record.wait("the page's own notification", summary=f"Own {token} {attempt}")
        if abs(raised_at(first, key) - raised_at(second, key)) >= 900:
            continue
        assert len(record.entries(call="Notify", summary=title)) == 1
        # The pages report their events over HTTP, after the service has seen the calls: wait for
        # the shown copy's event and for each page's own, which that page heard after it.
        http_server.wait_for_report(
            lambda r: r.get("key") == key and r.get("event") == "show"
            and r.get("token") in (first, second), what="the shown copy's show event")
        for token in (first, second):
            wait_for_event(http_server, token, f"own{attempt}", "show")
        shown = [token for token in (first, second) if "show" in events(http_server, token, key)]
        assert len(shown) == 1
        break
    else:
        raise AssertionError("the two windows never raised within a second of each other")
    assert app.stop() == 0


def test_without_click_reports_a_focus_soon_after_counts_as_the_click(
        desktop, window_manager, http_server, programs):
    record = start_service(desktop, "--no-actions")
    commands = Commands(http_server)
    app = launch_app(desktop, http_server, programs)
    token = loaded_page(http_server)
    wid = app_window(desktop)

    # Raised while the window is in the background. The web process learns of the lost focus a
    # moment after the window manager has minimised the window: wait until the page sees it.
    desktop.xdotool("windowminimize", "--sync", wid)
    wait_until_page_lacks_focus(http_server, commands, token)
    commands.send(token, action="raise", key="a", title="Background", body="")
    assert record.wait("the notification", call="Notify")[0]["actions"] == []
    wait_for_event(http_server, token, "a", "show")
    desktop.activate(wid)
    wait_for_event(http_server, token, "a", "click")
    assert app.stop() == 0


def test_a_service_that_reads_markup_gets_the_body_escaped(desktop, http_server, programs):
    plain = start_service(desktop)
    commands = Commands(http_server)
    app = launch_app(desktop, http_server, programs)
    token = loaded_page(http_server)
    title = "Tom & Jerry <3"
    body = 'Tom & Jerry <3 <a href="https://evil.test/">it\'s here</a>'
    commands.send(token, action="raise", key="plain", title=title, body=body)
    shown = plain.wait("the notification", call="Notify")[0]
    assert (shown["summary"], shown["body"]) == (title, body)

    # The desktop's service gives way to one that reads the body as markup (another desktop's,
    # or the same restarted): the page's text is escaped for it, the summary stays plain text.
    plain.service.stop()
    wait_until(lambda: not desktop.bus().call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        GLib.Variant("(s)", ("org.freedesktop.Notifications",)), None, 0, 5000, None).unpack()[0],
        30, "the plain service to be gone")
    markup = start_service(desktop, "--body-markup")
    commands.send(token, action="raise", key="markup", title=title, body=body)
    shown = markup.wait("the notification to the markup service", count=2, call="Notify")[-1]
    assert shown["summary"] == title
    assert shown["body"] == ("Tom &amp; Jerry &lt;3 &lt;a href=&quot;https://evil.test/&quot;&gt;"
                             "it&apos;s here&lt;/a&gt;")
    assert app.stop() == 0


def test_without_a_service_the_notification_fails(desktop, http_server, programs):
    commands = Commands(http_server)
    app = launch_app(desktop, http_server, programs)
    token = loaded_page(http_server)
    commands.send(token, action="raise", key="a", title="Nobody listens", body="")
    wait_for_event(http_server, token, "a", "error")
    assert "show" not in events(http_server, token, "a")
    assert app.stop() == 0


def resident_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_a_burst_of_1000_is_answered_and_stays_bounded(desktop, http_server, programs):
    record = start_service(desktop)
    commands = Commands(http_server)
    app = launch_app(desktop, http_server, programs)
    token = loaded_page(http_server)

    sizes = []
    for round in range(1, 4):
        commands.send(token, action="burst", round=round, count=1000)
        answered = http_server.wait_for_report(lambda r: r.get("burst") == round, timeout=120)
        assert answered["answers"] == 1000
        # The page keeps its 200 newest, and so does the service: every other one was closed,
        # even those withdrawn before the service had named them, or never sent at all.
        def settled():
            notified = len(record.entries(call="Notify"))
            closed = len(record.entries(call="CloseNotification"))
            return notified - closed == 200 and len(service_call(desktop, "Shown")[0]) == 200

        wait_until(settled, 60, "the service to show only the page's 200 newest")
        sizes.append(resident_kib(app.pid))
    # Kept with the test's files for the record (the note's measurement).
    (desktop.directory / "resident-kib.txt").write_text(" ".join(map(str, sizes)) + "\n")
    # The second and third rounds add nothing lasting to the program. (Not under AddressSanitizer,
    # whose quarantine holds freed memory: the resident size says nothing about our objects there.)
    if not vimo_e2e.SANITIZED:
        assert sizes[2] - sizes[0] < 16 * 1024, sizes
    assert app.stop() == 0
