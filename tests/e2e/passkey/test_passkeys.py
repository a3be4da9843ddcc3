"""Passkeys in the real app. A page on http://localhost (a secure context) registers with
navigator.credentials.create() and signs in with navigator.credentials.get(); the test's relying
party (python-fido2's Fido2Server) issues the challenges and verifies the attestation and every
assertion. The wrapping key lives in gnome-keyring on the test's own bus. The dialogs are
answered as a user answers them, with keys through the X server."""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from fido2.utils import websafe_encode

import private_polkit
import vimo_e2e
from relying_party import RelyingParty
from vimo_e2e import REPORT_SCRIPT, Response, wait_until, web_processes

# The app's address is compiled in; inside the test's private network nothing else holds it.
PORT = 18931
ORIGIN = f"http://localhost:{PORT}"
TITLE = "Vimo passkeys"
WINDOW = {
    "url": f"{ORIGIN}/app",
    "hide_title_bar": False, "fullscreen": False, "maximize": False, "width": 800,
    "height": 600, "resizable": True, "url_type": "web", "always_on_top": False,
    "dark_mode": False, "disabled_web_shortcuts": False, "activation_shortcut": "",
    "hide_on_close": False, "incognito": False, "enable_wasm": False, "start_to_tray": False,
    "title": TITLE,
}

PAGE = f"""<!doctype html><html><head><title>{TITLE}</title>{REPORT_SCRIPT}</head>
<body style="margin:0">
<button id=go style="position:fixed;inset:0;width:100vw;height:100vh">go</button>
<iframe id=frame style="position:fixed;width:1px;height:1px;bottom:0;right:0;border:0"></iframe>
<script>
const bytes = (text) => Uint8Array.from(
  atob(text.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((text.length + 3) % 4)),
  (c) => c.charCodeAt(0));
// Rewrites the document as some pages do: document.open() drops every listener of the document
// and the window (the one the passkey shim keeps for the page leaving, too).
function rewrite() {{
  const again = run;
  document.open();
  document.write(`<!doctype html><title>{TITLE}</title><body style="margin:0">
    <button id=go style="position:fixed;inset:0;width:100vw;height:100vh">rewritten</button>`);
  document.close();
  document.getElementById("go").addEventListener("click", again);
  report({{rewritten: true}});
}}
async function run() {{
  if (location.search === "?stale") return;
  const action = await (await fetch("/action")).json();
  if (action.op === "rewrite") return rewrite();
  if (action.op === "stale") return location.assign("/app?stale");
  const controller = new AbortController();
  let rewritten = false;
  // What the test has the page do while the ceremony runs.
  const watch = setInterval(async () => {{
    const step = await (await fetch("/step")).text();
    if (step === "abort") controller.abort();
    if (step === "rewrite" && !rewritten) {{
      rewritten = true;
      rewrite();
    }}
    if (step === "leave") location.assign("/app");
  }}, 100);
  try {{
    const o = action.options;
    let credential;
    if (action.op === "register") {{
      credential = await navigator.credentials.create({{signal: controller.signal, publicKey: {{
        ...o, challenge: bytes(o.challenge), user: {{...o.user, id: bytes(o.user.id)}},
        excludeCredentials: o.excludeCredentials.map((d) => ({{...d, id: bytes(d.id)}}))}}}});
    }} else {{
      credential = await navigator.credentials.get({{signal: controller.signal,
        publicKey: {{...o, challenge: bytes(o.challenge)}}}});
    }}
    const verdict = await (await fetch("/finish", {{method: "POST",
      body: JSON.stringify({{op: action.op, credential: credential.toJSON(),
        isPublicKeyCredential: credential instanceof PublicKeyCredential}})}})).json();
    report({{done: action.op, ...verdict}});
  }} catch (error) {{
    report({{done: action.op, error: error.name}});
  }} finally {{
    clearInterval(watch);
  }}
}}
document.getElementById("go").addEventListener("click", run);
if (location.search === "?stale") document.getElementById("go").addEventListener("click",
  () => window.open("/keeper", "", "width=300,height=200"));
addEventListener("load", async () => {{
  report({{ready: true, secure: isSecureContext, credentials: typeof navigator.credentials,
    platform: await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable()}});
  document.getElementById("frame").src = "http://127.0.0.1:{PORT}/frame";
}});
</script></body></html>"""

# A page of another origin inside the app's page, looking for any way to the passkey channel.
FRAME = f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>
const tries = {{credentials: typeof navigator.credentials,
  publicKeyCredential: typeof PublicKeyCredential,
  handler: typeof (window.webkit && window.webkit.messageHandlers &&
                   window.webkit.messageHandlers.vimoPasskey),
  native: typeof window.vimoPasskeyNative}};
try {{
  tries.topNative = typeof window.top.vimoPasskeyNative;
}} catch (error) {{
  tries.topNative = error.name;
}}
const probe = new CustomEvent("vimo-passkey-request",
  {{cancelable: true, detail: JSON.stringify({{probe: "vimoPasskey"}})}});
const node = document.createElement("span");
document.dispatchEvent(new MouseEvent("vimo-passkey-channel", {{relatedTarget: node}}));
tries.ownDocumentAnswered = !node.dispatchEvent(probe) || !document.dispatchEvent(probe);
try {{
  window.top.document.dispatchEvent(new CustomEvent("vimo-passkey-request", {{cancelable: true,
    detail: JSON.stringify({{seq: 1, request: '{{"kind":"available"}}'}})}}));
  tries.topDocument = "reached";
}} catch (error) {{
  tries.topDocument = error.name;
}}
report({{frame: tries}});
</script></body></html>"""


# A window of the page's origin that keeps the passkey function of the page's document, sends the
# page to its next document and then calls what it kept: the earlier document speaks for nothing.
# Its sign-in names a relying party the page's origin may not use, which the app refuses at once,
# without a prompt: a request that reached the app would be answered.
KEEPER = "<!doctype html><html><head>" + REPORT_SCRIPT + """</head><body><script>
const get = opener.navigator.credentials.get.bind(opener.navigator.credentials);
const first = opener.document;
opener.location.assign("/app?later");
(async () => {
  while (opener.document === first || opener.document.readyState !== "complete")
    await new Promise((done) => setTimeout(done, 50));
  const outcome = await Promise.race([
    get({publicKey: {challenge: new Uint8Array([1, 2, 3]), rpId: "example.com"}}).then(
      () => "answered", (error) => "rejected " + error.name),
    new Promise((done) => setTimeout(() => done("no answer"), 3000))]);
  await report({stale: outcome});
  close();
})();
</script></body></html>"""


class Site:
    """The test's server: the page, its frame, the relying party and what the page does next."""

    def __init__(self, server):
        self.server = server
        self.rp = RelyingParty(ORIGIN)
        self.action = None
        self.step = ""
        server.page("/app", PAGE)
        server.page("/frame", FRAME)
        server.page("/keeper", KEEPER)
        server.route("/action", lambda request: Response(
            body=json.dumps(self.action), content_type="application/json"))
        server.route("/step", lambda request: Response(body=self.step, content_type="text/plain"))
        server.route("/finish", self.finish, method="POST")

    def finish(self, request):
        sent = request.json()
        try:
            verify = self.rp.finish_register if sent["op"] == "register" else self.rp.finish_sign_in
            user, verified = verify(sent["credential"])
            verdict = {"ok": True, "user": user, "userVerified": verified,
                       "isPublicKeyCredential": sent["isPublicKeyCredential"]}
        except (ValueError, KeyError, AssertionError) as error:
            verdict = {"ok": False, "reason": repr(error)}
        return Response(body=json.dumps(verdict), content_type="application/json")

    def register(self, name, exclude=(), rp_id="localhost", user_verification="preferred"):
        self.action = {"op": "register", "options": self.rp.register_options(
            name, exclude, rp_id, user_verification)}

    def sign_in(self, rp_id="localhost", user_verification="preferred"):
        self.action = {"op": "get",
                       "options": self.rp.sign_in_options(rp_id, user_verification)}

    def rewrite(self):
        self.action = {"op": "rewrite"}

    def stale(self):
        self.action = {"op": "stale"}

    def reports_of(self, key):
        return [r for r in self.server.reports if isinstance(r, dict) and key in r]

    def take(self, key):
        """Waits for the page's report carrying `key` and takes it from the list."""
        found = self.server.wait_for_report(lambda r: isinstance(r, dict) and key in r,
                                            timeout=60)
        self.server.reports.remove(found)
        return found

    def outcome(self, op):
        found = self.server.wait_for_report(
            lambda r: isinstance(r, dict) and r.get("done") == op, timeout=60)
        self.server.reports.remove(found)
        return found


class App:
    def __init__(self, desktop, programs, server, env=None):
        self.desktop = desktop
        # The wrapping key's Secret Service: gnome-keyring with a new login keyring, unlocked.
        desktop.launch(["sh", "-c", "printf vimo-test | exec gnome-keyring-daemon --foreground "
                        "--unlock --components=secrets"], name="gnome-keyring")
        desktop.wait_for_bus_name("org.freedesktop.secrets")
        exe = vimo_e2e.build_app(programs["vimo-tavrix-passkey-e2e"], server, WINDOW)
        # The user is verified through polkit on the system bus; the test's desktop has none (and
        # the machine's own must not prompt its user), so nothing can verify the user here.
        no_system_bus = {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={desktop.runtime_dir}/no-system-bus"}
        self.program = desktop.launch([exe], env={**no_system_bus, **(env or {})})
        self.ready = server.wait_for_report(lambda r: isinstance(r, dict) and r.get("ready"),
                                            timeout=60)
        self.frame = server.wait_for_report(lambda r: isinstance(r, dict) and "frame" in r,
                                            timeout=60)["frame"]
        self.window = desktop.wait_for_window(f"^{TITLE}$")

    def active(self):
        return self.desktop.active_window()

    def start(self):
        """Brings the window forward and clicks the page's button, which runs the action."""
        self.desktop.activate(self.window)
        wait_until(lambda: self.active() == self.window, 30, "the main window to be active")
        self.desktop.click_in(self.window, 400, 300)

    def dialog(self, title):
        """Waits until the dialog titled `title` is in front of the window."""
        def shown():
            active = self.active()
            # Keys go where the X server's input focus is, which follows the window manager's
            # choice a moment later.
            return active not in ("", self.window) and \
                self.desktop.ask("getwindowname", active) == title and \
                self.desktop.ask("getwindowfocus") == active
        wait_until(shown, 30, f"the dialog {title!r}")

    def key(self, *keys):
        self.desktop.xdotool("key", "--clearmodifiers", *keys)

    def dialog_gone(self):
        wait_until(lambda: self.active() == self.window, 30, "the dialog to close")

    def stored(self):
        found = list(Path(self.desktop.env["XDG_DATA_HOME"]).rglob("passkeys.json"))
        if not found:
            return []
        assert oct(found[0].stat().st_mode & 0o777) == "0o600"
        return json.loads(found[0].read_text())["passkeys"]


@pytest.fixture
def site(make_http_server):
    return Site(make_http_server(port=PORT))


@pytest.fixture
def app(desktop, window_manager, site, programs):
    return App(desktop, programs, site.server)


@pytest.fixture
def polkit_bus(programs, tmp_path):
    """The address of a private system bus with polkitd and the app's passkey action."""
    why = private_polkit.missing()
    if why:
        pytest.skip(why)
    built = vimo_e2e.build_tree(programs["vimo-tavrix-passkey-e2e"]) / "desktop"
    [action] = built.glob("*.policy")
    scratch = tmp_path / "polkit"
    scratch.mkdir()
    serving = subprocess.Popen(
        private_polkit.in_namespace([sys.executable, private_polkit.__file__, "serve",
                                     str(action), str(scratch)]),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = serving.stdout.readline().split()
        assert line[:1] == ["ready"], line
        yield line[1]
    finally:
        serving.stdin.close()
        serving.wait(30)


def test_a_site_registers_and_signs_in_with_a_passkey(app, site):
    assert app.ready["secure"] is True and app.ready["credentials"] == "object"
    # Keys, but nothing that verifies the user (no polkitd): not a user-verifying authenticator.
    assert app.ready["platform"] is False

    site.register("ann")
    app.start()
    app.dialog("save a passkey for localhost")
    app.key("alt+c")
    registered = site.outcome("register")
    assert registered == {"done": "register", "ok": True, "user": "ann", "userVerified": False,
                          "isPublicKeyCredential": True}
    [record] = app.stored()
    assert record["rp_id"] == "localhost" and record["user_name"] == "ann"
    assert record["id"] == websafe_encode(site.rp.credentials[0].credential_id)

    # One passkey for the site: straight to the prompt, no account picker.
    site.sign_in()
    app.start()
    app.dialog("sign in to localhost")
    app.key("alt+c")
    assert site.outcome("get") == {"done": "get", "ok": True, "user": "ann", "userVerified": False,
                                   "isPublicKeyCredential": True}
    assert app.program.stop() == 0


def test_with_nothing_to_verify_the_user_a_passkey_claims_presence_only(app, site):
    # "required": refused before any dialog or key.
    site.register("ann", user_verification="required")
    app.start()
    assert site.outcome("register") == {"done": "register", "error": "NotAllowedError"}
    assert app.active() == app.window
    assert app.stored() == []

    site.register("ann", user_verification="preferred")
    app.start()
    app.dialog("save a passkey for localhost")
    app.key("alt+c")
    outcome = site.outcome("register")
    assert (outcome["ok"], outcome["userVerified"]) == (True, False), outcome

    site.sign_in(user_verification="required")
    app.start()
    assert site.outcome("get") == {"done": "get", "error": "NotAllowedError"}
    assert app.active() == app.window

    for wanted in ("preferred", "discouraged"):
        site.sign_in(user_verification=wanted)
        app.start()
        app.dialog("sign in to localhost")
        app.key("alt+c")
        outcome = site.outcome("get")
        assert (outcome["ok"], outcome["userVerified"]) == (True, False), (wanted, outcome)
    assert len(app.stored()) == 1
    assert app.program.stop() == 0


def test_polkit_that_lets_the_user_through_unasked_verifies_no_one(desktop, window_manager, site,
                                                                   programs, polkit_bus):
    # The test runs as root, whom polkitd authorizes without asking anyone: the app's dialog is
    # still the user's act, and the passkey says present, not verified.
    app = App(desktop, programs, site.server, env={"DBUS_SYSTEM_BUS_ADDRESS": polkit_bus})
    assert app.ready["platform"] is False

    site.register("ann")
    app.start()
    app.dialog("save a passkey for localhost")
    app.key("alt+c")
    assert site.outcome("register") == {"done": "register", "ok": True, "user": "ann",
                                        "userVerified": False, "isPublicKeyCredential": True}

    site.sign_in()
    app.start()
    app.dialog("sign in to localhost")
    app.key("alt+c")
    outcome = site.outcome("get")
    assert (outcome["ok"], outcome["userVerified"]) == (True, False), outcome

    # Escape in the dialog refuses, however ready polkit is to say yes.
    site.sign_in()
    app.start()
    app.dialog("sign in to localhost")
    app.key("Escape")
    assert site.outcome("get") == {"done": "get", "error": "NotAllowedError"}
    app.dialog_gone()

    # Nothing can verify the user: "required" is refused before any dialog.
    site.sign_in(user_verification="required")
    app.start()
    assert site.outcome("get") == {"done": "get", "error": "NotAllowedError"}
    assert app.active() == app.window
    assert len(app.stored()) == 1
    assert app.program.stop() == 0


def test_escape_in_the_prompt_refuses_and_keeps_nothing(app, site):
    site.register("ann")
    app.start()
    app.dialog("save a passkey for localhost")
    # Enter is not the dialog's default: a user typing into the page cannot approve it.
    app.key("Return")
    app.key("Escape")
    assert site.outcome("register") == {"done": "register", "error": "NotAllowedError"}
    app.dialog_gone()
    assert app.stored() == []
    assert site.rp.credentials == []
    assert app.program.stop() == 0


def test_two_accounts_show_the_picker_and_an_excluded_one_the_notice(app, site):
    for name in ("ann", "bob"):
        site.register(name)
        app.start()
        app.dialog("save a passkey for localhost")
        app.key("alt+c")
        assert site.outcome("register")["user"] == name
    stored = app.stored()
    assert [r["user_name"] for r in stored] == ["ann", "bob"]
    # The picker lists the newest first; passkeys saved within one second keep the store's order.
    listed = [r["user_name"] for r in sorted(stored, key=lambda r: -r["created"])]

    # The second entry of the list signs in as that user.
    site.sign_in()
    app.start()
    app.dialog("Sign In to localhost")
    app.key("Down")
    app.key("alt+c")
    app.dialog("sign in to localhost")
    app.key("alt+c")
    assert site.outcome("get")["user"] == listed[1]

    # Continue without a change signs in with the first, which is preselected.
    site.sign_in()
    app.start()
    app.dialog("Sign In to localhost")
    app.key("alt+c")
    app.dialog("sign in to localhost")
    app.key("alt+c")
    assert site.outcome("get")["user"] == listed[0]

    # Escape in the picker refuses.
    site.sign_in()
    app.start()
    app.dialog("Sign In to localhost")
    app.key("Escape")
    assert site.outcome("get") == {"done": "get", "error": "NotAllowedError"}
    app.dialog_gone()

    # Registering ann again while the site names her passkey as excluded.
    site.register("ann", exclude=site.rp.credentials[:1])
    app.start()
    app.dialog("This App Already Has a Passkey for localhost")
    app.key("Return")
    assert site.outcome("register") == {"done": "register", "error": "InvalidStateError"}
    assert len(app.stored()) == 2
    assert app.program.stop() == 0


def test_abort_closes_the_prompt_and_a_foreign_site_is_refused(app, site):
    site.register("ann")
    app.start()
    app.dialog("save a passkey for localhost")
    site.step = "abort"
    assert site.outcome("register") == {"done": "register", "error": "AbortError"}
    app.dialog_gone()
    assert app.stored() == []
    site.step = ""

    # A relying party the page's origin does not belong to: refused before any dialog.
    site.register("ann", rp_id="example.com")
    app.start()
    assert site.outcome("register") == {"done": "register", "error": "SecurityError"}
    assert app.active() == app.window
    site.sign_in(rp_id="example.com")
    app.start()
    assert site.outcome("get") == {"done": "get", "error": "SecurityError"}
    assert app.stored() == []
    assert app.program.stop() == 0


def test_a_cross_origin_frame_finds_no_way_to_the_channel(app):
    assert app.frame == {"credentials": "undefined", "publicKeyCredential": "undefined",
                         "handler": "undefined", "native": "undefined",
                         "topNative": "SecurityError", "ownDocumentAnswered": False,
                         "topDocument": "SecurityError"}
    assert app.program.stop() == 0


def test_a_rewritten_page_keeps_passkeys_and_a_page_that_leaves_ends_its_ceremony(app, site):
    # document.open() and a new document written in: the page still registers.
    site.rewrite()
    app.start()
    site.take("rewritten")
    site.register("ann")
    app.start()
    app.dialog("save a passkey for localhost")
    app.key("alt+c")
    assert site.outcome("register")["user"] == "ann"

    # A page that rewrites its document during the prompt has lost its own cancel on leaving;
    # when it then goes to another document, the app ends the ceremony itself.
    site.register("bob")
    app.start()
    app.dialog("save a passkey for localhost")
    site.step = "rewrite"
    site.take("rewritten")
    site.server.reports[:] = [r for r in site.server.reports if r not in site.reports_of("ready")]
    site.step = "leave"
    app.dialog_gone()
    site.take("ready")
    site.step = ""
    assert [r["user_name"] for r in app.stored()] == ["ann"]
    assert len(site.rp.credentials) == 1

    # The ceremony's hold on the app is gone with it: the new page registers.
    site.register("cat")
    app.start()
    app.dialog("save a passkey for localhost")
    app.key("alt+c")
    assert site.outcome("register")["user"] == "cat"
    assert site.reports_of("done") == [], "the page that left heard of its ceremony"
    assert [r["user_name"] for r in app.stored()] == ["ann", "cat"]
    assert app.program.stop() == 0


def test_a_later_document_is_not_served_by_an_earlier_ones_passkey_function(app, site):
    site.stale()
    site.server.reports[:] = [r for r in site.server.reports if r not in site.reports_of("ready")]
    app.start()
    site.take("ready")
    app.start()
    # The earlier document's call goes nowhere: no answer, no prompt, no ceremony held.
    assert site.take("stale") == {"stale": "no answer"}
    site.take("ready")
    site.register("ann")
    app.start()
    app.dialog("save a passkey for localhost")
    app.key("alt+c")
    assert site.outcome("register")["user"] == "ann"
    assert app.program.stop() == 0


def test_a_page_whose_web_process_ends_loses_its_ceremony(app, site):
    site.register("ann")
    app.start()
    app.dialog("save a passkey for localhost")
    site.server.reports[:] = [r for r in site.server.reports if r not in site.reports_of("ready")]
    for pid in wait_until(lambda: web_processes(app.program.pid), 30, "a web process"):
        os.kill(pid, signal.SIGKILL)
    app.dialog_gone()
    # The app reloads the page; there a new ceremony may start.
    site.take("ready")
    assert app.stored() == []
    site.register("bob")
    app.start()
    app.dialog("save a passkey for localhost")
    app.key("alt+c")
    assert site.outcome("register")["user"] == "bob"
    assert [r["user_name"] for r in app.stored()] == ["bob"]
    assert app.program.stop() == 0


def test_the_dialogs_speak_the_users_language(desktop, window_manager, site, programs):
    app = App(desktop, programs, site.server, env={"LANGUAGE": "zh_CN:en"})
    site.register("ann")
    app.start()
    app.dialog("为 localhost 存储通行密钥")
    # Continue is "继续(_C)": the same Alt+C.
    app.key("alt+c")
    assert site.outcome("register")["user"] == "ann"
    site.sign_in()
    app.start()
    app.dialog("登录 localhost")
    app.key("Escape")
    assert site.outcome("get") == {"done": "get", "error": "NotAllowedError"}
    assert app.program.stop() == 0
