"""What the window adds around the page, driven through the X server as a user would: the back
and forward buttons of the header bar, the page's alert, confirm and prompt as dialogs of the
window, HTTP sign-in and certificate trust for the configured site, popups that close themselves,
and the theme variant the page declares."""

import base64
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import threading
from urllib.parse import parse_qs, urlsplit

import pytest

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, Response, wait_until

TITLE = "Vimo chrome"
APP = vimo_e2e.AppVariant(
    "vimo-tavrix-chrome-e2e", vimo_e2e.window_config(TITLE, min_width=0, min_height=0))
NO_STORE = {"Cache-Control": "no-store"}


def page(script="", body=""):
    return (f"<!doctype html><html><head><title>{TITLE}</title>{REPORT_SCRIPT}</head>"
            f"<body style='margin:0; height:100vh; background:#2e7d32'>{body}"
            f"<script>{script}</script></body></html>")


def main_window(desktop):
    return desktop.wait_for_window(f"^{TITLE}$")


def click(desktop, x, y):
    desktop.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")


def reports(http_server, key, value):
    return [r for r in list(http_server.reports) if r.get(key) == value]


# ---------------------------------------------------------------------------------------------
# Back and forward buttons

HISTORY_APP = page("""
addEventListener("pageshow", (e) => report({page: "app", persisted: e.persisted}));
addEventListener("popstate", () => report({popstate: location.pathname}));
let pushed = false;
document.body.addEventListener("click", () => {
  if (!pushed) {
    pushed = true;
    history.pushState({}, "", "/app/pushed");
    report({pushed: location.pathname});
  } else {
    location.href = "/two";
  }
});""")

HISTORY_TWO = page("""
addEventListener("pageshow", () => {
  if (!sessionStorage.getItem("reloaded")) {
    sessionStorage.setItem("reloaded", "1");
    location.reload();
    return;
  }
  report({page: "two"});
});""")


def history_buttons(desktop, wid):
    """Where the back and forward buttons are: at the start of the header bar, side by side."""
    x, y, _, _ = desktop.geometry(wid)
    return (x + 26, y + 26), (x + 60, y + 26)


def test_back_and_forward_buttons_step_through_loads_pushstate_and_reload(
        desktop, window_manager, http_server, programs):
    http_server.route("/app", body=HISTORY_APP, headers=NO_STORE)
    http_server.route("/two", body=HISTORY_TWO, headers=NO_STORE)
    exe = APP.build(programs, http_server, window={"navigation_buttons": True})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("page") == "app", timeout=60)
    wid = main_window(desktop)
    back, forward = history_buttons(desktop, wid)

    # On the first page there is nowhere to go: the click changes nothing.
    click(desktop, *back)
    click(desktop, 400, 350)
    http_server.wait_for_report(lambda r: r.get("pushed") == "/app/pushed")
    # A same-document entry makes back work, and back stays in the document.
    click(desktop, *back)
    http_server.wait_for_report(lambda r: r.get("popstate") == "/app")
    assert len(reports(http_server, "page", "app")) == 1

    click(desktop, 400, 350)
    http_server.wait_for_report(lambda r: r.get("page") == "two")
    assert [r.route for r in http_server.requests if r.method == "GET"] == ["/app", "/two", "/two"]
    click(desktop, *back)
    wait_until(lambda: len(reports(http_server, "page", "app")) == 2, 30, "the first page again")
    click(desktop, *forward)
    wait_until(lambda: len(reports(http_server, "page", "two")) == 2, 30, "the second page again")
    assert app.stop() == 0


# ---------------------------------------------------------------------------------------------
# The page's dialogs and popups that close themselves


def dialogs_of(desktop, wid):
    """The visible windows that are modal dialogs of window `wid`."""
    found = []
    for other in desktop.windows(""):
        props = desktop.window_properties(other, "WM_TRANSIENT_FOR", "_NET_WM_STATE")
        if f"window id # {hex(int(wid))}" in props and "_NET_WM_STATE_MODAL" in props:
            found.append(other)
    return found


def answer_next_dialog(desktop, wid, seen, *keys, text=None):
    """Waits for a new modal dialog of `wid`, then types `text` and presses `keys` in it."""
    dialog = wait_until(lambda: [d for d in dialogs_of(desktop, wid) if d not in seen], 30,
                        "a dialog of the window")[0]
    seen.append(dialog)
    desktop.activate(dialog)
    if text is not None:
        desktop.xdotool("key", "ctrl+a")
        desktop.xdotool("type", text)
    desktop.xdotool("key", *keys)
    return dialog


DIALOGS = page("""
addEventListener("load", () => setTimeout(async () => {
  alert("Hello");
  await report({alerted: true});
  await report({confirmed: confirm("Go on?")});
  await report({refused: confirm("Really?")});
  await report({prompted: prompt("Your name?", "default name")});
  await report({dismissed: prompt("Again?", "default name")});
}, 0));""")


def test_alert_confirm_and_prompt_are_modal_dialogs_of_their_window(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", DIALOGS)
    exe = APP.build(programs, http_server)
    app = desktop.launch([exe])
    wid = main_window(desktop)
    seen = []
    answer_next_dialog(desktop, wid, seen, "Return")
    http_server.wait_for_report(lambda r: r.get("alerted"))
    answer_next_dialog(desktop, wid, seen, "Return")
    answer_next_dialog(desktop, wid, seen, "Escape")
    answer_next_dialog(desktop, wid, seen, "Return", text="Ada")
    answer_next_dialog(desktop, wid, seen, "Escape", text="ignored")
    last = http_server.wait_for_report(lambda r: "dismissed" in r)
    answers = [r for r in http_server.reports if len(r) == 1]
    assert answers == [{"alerted": True}, {"confirmed": True}, {"refused": False},
                       {"prompted": "Ada"}, last] and last == {"dismissed": None}, answers
    assert app.stop() == 0


LEAVING = page("""
addEventListener("beforeunload", (event) => { event.preventDefault(); event.returnValue = ""; });
document.body.addEventListener("click", () => { location.href = "/next"; });""")


def test_a_page_that_asks_before_it_is_left_stays_on_escape_and_goes_on_enter(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", LEAVING)
    http_server.page("/next", page("report({next: true});"))
    exe = APP.build(programs, http_server)
    app = desktop.launch([exe])
    wid = main_window(desktop)
    http_server.wait_for_request(lambda r: r.route == "/app")
    seen = []
    click(desktop, 400, 350)
    answer_next_dialog(desktop, wid, seen, "Escape")
    # Still there: the next click asks again.
    click(desktop, 400, 350)
    answer_next_dialog(desktop, wid, seen, "Return")
    http_server.wait_for_report(lambda r: r.get("next"))
    assert [r.route for r in http_server.requests if r.route == "/next"] == ["/next"]
    assert app.stop() == 0


POPUP_OPENER = page("""
// The main window is not the page's to close.
window.close();
report({ready: true});
document.body.addEventListener("click", () => window.open("/popup", "popup", "width=320,height=240"));
""")
POPUP = page("""
report({popup: "open"});
document.body.addEventListener("click", () => window.close());
""").replace(f"<title>{TITLE}</title>", "<title>Vimo popup</title>")


def test_a_popup_that_closes_itself_goes_while_the_main_window_stays(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", POPUP_OPENER)
    http_server.page("/popup", POPUP)
    exe = APP.build(programs, http_server, window={"new_window": True})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    main = main_window(desktop)
    click(desktop, 400, 350)
    http_server.wait_for_report(lambda r: r.get("popup") == "open")
    popup = desktop.wait_for_window("^Vimo popup$", what="the popup")
    x, y, width, height = desktop.geometry(popup)
    click(desktop, x + width // 2, y + height // 2)
    desktop.wait_for_no_window("^Vimo popup$", what="the popup to hide")

    def destroyed():
        return subprocess.run(["xwininfo", "-id", popup], env=desktop.env,
                              capture_output=True).returncode != 0
    wait_until(destroyed, 30, "the popup's window to be destroyed")
    assert desktop.windows(f"^{TITLE}$") == [main]
    assert app.stop() == 0


# ---------------------------------------------------------------------------------------------
# The theme the site declares

# Dark by a class among others (tab-separated), then, on a click, light by the root's inline style
# alone: the page had no style attribute until its script set the colour scheme.
THEMED = (f"<!doctype html><html class='site\tdark'><head><title>{TITLE}</title>{REPORT_SCRIPT}"
          "</head><body style='margin:0; height:100vh; background:#2e7d32'><script>"
          "report({ready: true});"
          "document.body.addEventListener('click', () => {"
          "  document.documentElement.className = 'site';"
          "  document.documentElement.style.colorScheme = 'light';"
          "  report({light: true});"
          "});</script></body></html>")


def theme_variant(desktop, wid):
    """The theme variant GTK announces on the window: "dark" while the app prefers dark."""
    text = desktop.window_properties(wid, "_GTK_THEME_VARIANT")
    return text.split("=", 1)[1].strip().strip('"') if "=" in text else ""


def test_the_window_follows_the_theme_the_page_declares(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", THEMED)
    exe = APP.build(programs, http_server)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = main_window(desktop)
    wait_until(lambda: theme_variant(desktop, wid) == "dark", 30, "the dark variant")
    click(desktop, 400, 350)
    http_server.wait_for_report(lambda r: r.get("light"))
    wait_until(lambda: theme_variant(desktop, wid) != "dark", 30, "the light variant")
    assert app.stop() == 0


# ---------------------------------------------------------------------------------------------
# HTTP sign-in and certificate trust for the configured site

SIGNED_IN = page("report({authorization: document.title});")
REFUSED = page("report({refused: true});", body="<h1>Staff only</h1>")


def sign_in_dialog(desktop, title):
    return desktop.wait_for_window(f"^{title}$", 60, f"the dialog {title!r}")


def type_in(desktop, dialog, *steps):
    desktop.activate(dialog)
    for kind, value in steps:
        desktop.xdotool(kind, value)


def test_basic_sign_in_asks_retries_and_cancels_to_the_servers_answer(
        desktop, window_manager, http_server, programs):
    good = "Basic " + base64.b64encode(b"ada:s3cret").decode()

    def app_page(request):
        header = request.headers.get("authorization")
        if header == good:
            return Response(200, SIGNED_IN.replace(f"<title>{TITLE}</title>",
                                                   f"<title>{header}</title>"),
                            "text/html; charset=utf-8")
        return Response(401, REFUSED, "text/html; charset=utf-8",
                        {"WWW-Authenticate": 'Basic realm="Staff"'})

    http_server.route("/app", app_page)
    exe = APP.build(programs, http_server, wrapper={"basic_auth": True})
    app = desktop.launch([exe])
    # The user name has the focus; a wrong password asks again, saying so.
    dialog = sign_in_dialog(desktop, "Sign In to 127.0.0.1")
    type_in(desktop, dialog, ("type", "ada"), ("key", "Tab"), ("type", "wrong"), ("key", "Return"))
    dialog = sign_in_dialog(desktop, "Couldn't Sign In to 127.0.0.1")
    type_in(desktop, dialog, ("type", "ada"), ("key", "Tab"), ("type", "s3cret"), ("key", "Return"))
    assert http_server.wait_for_report(lambda r: "authorization" in r)["authorization"] == good
    assert not http_server.reports[:-1]
    assert app.stop() == 0

    # Credentials live as long as the session: the next run asks again; Escape gives up and the
    # page shows what the server answered without them.
    app = desktop.launch([exe], name="second-run")
    dialog = sign_in_dialog(desktop, "Sign In to 127.0.0.1")
    type_in(desktop, dialog, ("key", "Escape"))
    http_server.wait_for_report(lambda r: r.get("refused"))
    assert app.stop() == 0


# A refusal the server sends for a challenge of each scheme: the page reports its own name.
CHALLENGES = {
    "basic": 'Basic realm="Staff"',
    "digest": 'Digest realm="Staff", nonce="0123456789abcdef", qop="auth", algorithm=MD5',
}


def refusal(request):
    query = parse_qs(urlsplit(request.path).query)
    name = query["name"][0]
    return Response(401, page(f"report({{refused: {json.dumps(name)}}});"),
                    "text/html; charset=utf-8",
                    {"WWW-Authenticate": CHALLENGES[query["scheme"][0]], **NO_STORE})


@pytest.mark.parametrize("basic_auth", [True, False], ids=["basic_auth", "no_basic_auth"])
def test_challenges_the_app_does_not_take_show_the_servers_refusal_without_a_dialog(
        desktop, window_manager, http_server, programs, basic_auth):
    port = urlsplit(http_server.url("/")).port
    # Frames of the main window the app does not sign in to: another scheme, another host, and
    # the configured host itself when basic_auth is off.
    frames = {"digest": "/locked?scheme=digest&name=digest",
              "other host": f"http://localhost:{port}/locked?scheme=basic&name=other+host"}
    if not basic_auth:
        frames["configured host"] = "/locked?scheme=basic&name=configured+host"
    http_server.route("/locked", refusal)
    http_server.page("/app", page(
        "report({ready: true});"
        "document.body.addEventListener('click', () => window.open("
        "'/locked?scheme=basic&name=popup', 'popup', 'width=320,height=240'));",
        body="".join(f"<iframe src='{src}'></iframe>" for src in frames.values())))
    exe = APP.build(programs, http_server, window={"new_window": True},
                    wrapper={"basic_auth": basic_auth})
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    for name in frames:
        http_server.wait_for_report(lambda r, name=name: r.get("refused") == name)
    # A popup on the configured host is not the main window: no sign-in there either.
    x, y, width, height = desktop.geometry(main_window(desktop))
    click(desktop, x + width // 2, y + height - 40)
    http_server.wait_for_report(lambda r: r.get("refused") == "popup")
    assert not desktop.windows("Sign In")
    assert app.stop() == 0


class TlsServer:
    """An HTTPS server on 127.0.0.1 with a self-signed certificate for 127.0.0.1 and localhost.
    It records the GET requests it answers and every handshake: the name the client asked for
    and whether the client accepted the certificate."""

    def __init__(self, directory, pages):
        cert, key = directory / "cert.pem", directory / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", str(key),
                        "-out", str(cert)], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.sni_callback = lambda sock, name, _: setattr(sock, "requested_name", name)
        self.lock = threading.Condition()
        self.requests = []
        self.handshakes = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, format, *args):
                pass

            def setup(self):
                try:
                    self.request.do_handshake()
                    accepted = True
                except (ssl.SSLError, OSError):
                    accepted = False
                with server.lock:
                    server.handshakes.append((getattr(self.request, "requested_name", None),
                                              accepted))
                    server.lock.notify_all()
                if not accepted:
                    raise ConnectionAbortedError("the client refused the certificate")
                super().setup()

            def do_GET(self):
                with server.lock:
                    server.requests.append(self.path)
                    server.lock.notify_all()
                body = pages.get(self.path, "not found").encode()
                self.send_response(200 if self.path in pages else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def get_request(self):
                sock, address = self.socket.accept()
                return context.wrap_socket(sock, server_side=True,
                                           do_handshake_on_connect=False), address

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait(self, predicate, what, timeout=60):
        with self.lock:
            assert self.lock.wait_for(predicate, timeout), f"timed out waiting for {what}"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def test_certificate_errors_are_ignored_for_the_configured_host_only(
        desktop, window_manager, http_server, programs, tmp_path):
    pages = {}
    server = TlsServer(tmp_path, pages)
    other = f"https://localhost:{server.port}"

    def refusals():
        return server.handshakes.count(("localhost", False))

    try:
        pages["/app"] = page(f"""
        const first = !sessionStorage.getItem("moved");
        addEventListener("pageshow", (e) => {{
          if (!first || e.persisted) fetch("/shown-again", {{cache: "no-store"}});
        }});
        // Moved once loaded: a move while loading would take the page's place in the history.
        if (first) addEventListener("load", () => setTimeout(() => {{
          sessionStorage.setItem("moved", "1");
          location.href = "{other}/other";
        }}, 0));
        document.body.addEventListener("click", () =>
          window.open("/popup", "popup", "width=320,height=240"));""")
        pages["/other"] = page()
        # A window of its own on the configured host, which then moves to the other host.
        pages["/popup"] = page(f"""addEventListener("load", () => setTimeout(() => {{
          location.href = "{other}/other-popup";
        }}, 0));""")

        # The app is built for https://127.0.0.1:<port>/app instead of the plain server.
        class Address:
            def url(self, path):
                return f"https://127.0.0.1:{server.port}{path}"

        exe = APP.build(programs, Address(),
                        window={"ignore_certificate_errors": True, "navigation_buttons": True,
                                "new_window": True, "restore_last_url": True})
        app = desktop.launch([exe])
        server.wait(lambda: "/app" in server.requests, "the configured page")
        # Refused at first, then allowed for this host and loaded again.
        assert server.handshakes.index(("127.0.0.1", False)) < server.handshakes.index(
            ("127.0.0.1", True))
        server.wait(lambda: refusals() > 0, "the other host's refusal")
        # Going back loads the configured page again; by then a wrongly trusted second host
        # would have been loaded again too.
        wid = main_window(desktop)
        back, _ = history_buttons(desktop, wid)
        click(desktop, *back)
        server.wait(lambda: "/shown-again" in server.requests, "the configured page again")
        # Nor does the other host get the trust in another window.
        seen = refusals()
        x, y, width, height = desktop.geometry(wid)
        click(desktop, x + width // 2, y + height // 2)
        server.wait(lambda: "/popup" in server.requests, "the popup's page")
        server.wait(lambda: refusals() > seen, "the other host's refusal in the popup")
        assert "/other" not in server.requests and "/other-popup" not in server.requests
        assert ("localhost", True) not in server.handshakes
        assert app.stop() == 0

        # The window last showed the other host (a redirect, a sign-in page elsewhere): the next
        # start goes back there, but the trust stays with the configured host.
        last_url = desktop.home / ".local/share/io.tavrix.desktop/last-url.txt"
        last_url.write_text(f"{other}/other")
        os.chmod(last_url, 0o600)
        seen, shown = refusals(), server.requests.count("/app")
        app = desktop.launch([exe], name="second-run")
        server.wait(lambda: refusals() > seen, "the remembered host's refusal")
        desktop.activate(main_window(desktop))
        # The page goes first with every key, and the refused load is still being replaced by
        # the engine's error page when the refusal reaches the server: a key pressed in between
        # can end with the page that is going away, as a user's first press would. So press
        # again, as the user would, if the first one went nowhere.
        desktop.xdotool("key", "ctrl+shift+h")
        with server.lock:
            home = server.lock.wait_for(lambda: server.requests.count("/app") > shown, 15)
        if not home:
            desktop.xdotool("key", "ctrl+shift+h")
        server.wait(lambda: server.requests.count("/app") > shown, "the configured page by Home")
        assert "/other" not in server.requests
        assert ("localhost", True) not in server.handshakes
        assert app.stop() == 0
    finally:
        server.stop()
