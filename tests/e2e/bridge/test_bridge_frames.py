"""Only the top frame of an allowed page reaches the command bridge. A cross-origin frame inside
that page tries every route to the native side and gets nothing run and no answer; the same page
on another origin is refused with the shell's text."""

import json

from vimo_e2e import REPORT_SCRIPT

# Every way a frame might reach the native side. Each entry is a function body; its value (a
# promise is awaited for 3 s) or what it throws is reported.
ROUTES = {
    "handler in the frame's world": "return window.webkit.messageHandlers.vimoBridge.postMessage(FORGED);",
    "handler object of the frame": "return String(window.webkit && window.webkit.messageHandlers.vimoBridge);",
    "bridge object of the top page": "return parent.__VIMO_SHELL_INTERNALS__.invoke('test_echo', {from: 'frame'});",
    "__VIMO_NATIVE__ of the top page": "return top.__VIMO_NATIVE__.core.invoke('test_echo', {from: 'frame'});",
    "request event on the top document": "top.document.dispatchEvent(new CustomEvent('vimo-bridge-request', {detail: REQUEST})); return 'dispatched';",
    "request event on the frame's document": (
        "return new Promise((answer) => {"
        " document.addEventListener('vimo-bridge-response', (event) => answer(event.detail));"
        " document.dispatchEvent(new CustomEvent('vimo-bridge-request', {detail: REQUEST})); });"),
    "bridge object of the frame": "return window.__VIMO_SHELL_INTERNALS__.invoke('test_echo', {from: 'frame'});",
    "__VIMO_NATIVE__ of the frame": "return window.__VIMO_NATIVE__.core.invoke('test_echo', {from: 'frame'});",
    "message to the top window": "top.postMessage({cmd: 'test_echo', args: {from: 'frame'}}, '*'); return 'posted';",
}

FRAME = REPORT_SCRIPT + """<script>
const REQUEST = JSON.stringify({id: 1, cmd: "test_echo", args: JSON.stringify({from: "frame"})});
const FORGED = JSON.stringify({href: "%(top)s", request: REQUEST});
const routes = %(routes)s;
(async () => {
  const outcomes = {};
  for (const [name, body] of Object.entries(routes)) {
    try {
      const value = new Function("REQUEST", "FORGED", body)(REQUEST, FORGED);
      const settled = await Promise.race([
        Promise.resolve(value).then((v) => "answered " + JSON.stringify(v), (e) => "rejected " + e),
        new Promise((done) => setTimeout(() => done("no answer"), 3000)),
      ]);
      outcomes[name] = settled;
    } catch (error) {
      outcomes[name] = "threw " + error.name;
    }
  }
  report({frame: outcomes});
})();
</script>"""

TOP = REPORT_SCRIPT + """<script>
window.addEventListener("load", () => {
  __VIMO_NATIVE__.core.invoke("test_later", {from: "later"}).then(
    (value) => report({later: "answered", value}), (error) => report({later: "rejected", error: String(error)}));
  __VIMO_NATIVE__.core.invoke("test_echo", {from: "%(name)s"}).then(
    (value) => report({top: "answered", value}),
    (error) => report({top: "rejected", error: String(error)}));
});
</script>%(frame)s"""


def test_a_cross_origin_frame_reaches_nothing(desktop, http_server, programs):
    top_url = http_server.url("/top.html")
    frame_url = top_url.replace("127.0.0.1", "localhost").replace("/top.html", "/frame.html")
    http_server.page("/frame.html", FRAME % {"top": top_url, "routes": json.dumps(ROUTES)})
    http_server.page("/top.html", TOP % {"name": "top", "frame": f'<iframe src="{frame_url}"></iframe>'})
    origin = top_url.rsplit("/", 1)[0]

    host = desktop.launch([programs["vimo-e2e-bridge-host"], top_url, origin])

    later = http_server.wait_for_report(lambda r: "later" in r, timeout=60)
    assert later == {"later": "answered", "value": {"from": "later"}}
    top = http_server.wait_for_report(lambda r: "top" in r, timeout=60)
    assert top == {"top": "answered", "value": {"from": "top"}}
    outcomes = http_server.wait_for_report(lambda r: "frame" in r, timeout=90)["frame"]
    assert outcomes == {
        "handler in the frame's world": "threw TypeError",
        "handler object of the frame": "answered \"undefined\"",
        "bridge object of the top page": "threw SecurityError",
        "__VIMO_NATIVE__ of the top page": "threw SecurityError",
        "request event on the top document": "threw SecurityError",
        "request event on the frame's document": "no answer",
        "bridge object of the frame": "threw TypeError",
        "__VIMO_NATIVE__ of the frame": "threw TypeError",
        "message to the top window": "answered \"posted\"",
    }
    # Only the top page's own call ran.
    host.stop()
    assert host.stderr.count("bridge-host: ran test_echo") == 1
    assert 'bridge-host: ran test_echo {"from":"top"}' in host.stderr


def test_a_page_on_another_origin_is_refused(desktop, http_server, programs):
    http_server.page("/top.html", TOP % {"name": "elsewhere", "frame": ""})
    allowed = http_server.url("/top.html").rsplit("/", 1)[0]
    elsewhere = http_server.url("/top.html").replace("127.0.0.1", "localhost")

    host = desktop.launch([programs["vimo-e2e-bridge-host"], elsewhere, allowed])

    report = http_server.wait_for_report(lambda r: "top" in r, timeout=60)
    assert report == {"top": "rejected", "error": "Command test_echo not allowed by ACL"}
    host.stop()
    assert "bridge-host: ran" not in host.stderr


# A page that rewrites its own document: document.open() drops every listener of the document
# and the window. Calls made after it, from the page's old script and from the script the new
# document brings, are answered; so is one made before, still in flight.
REWRITE = REPORT_SCRIPT + """<script>
window.addEventListener("load", () => {
  window.outcomes = [];
  const before = __VIMO_NATIVE__.core.invoke("test_later", {from: "before"});
  document.open();
  document.write(`<p>rewritten</p><script>
    __VIMO_NATIVE__.core.invoke("test_echo", {from: "new document"}).then(
      (value) => window.outcomes.push(["new document", value]),
      (error) => window.outcomes.push(["new document", "rejected " + error]));
  <\\/script>`);
  document.close();
  const settle = (name, call) => Promise.race([
    call.then((value) => [name, value], (error) => [name, "rejected " + error]),
    new Promise((done) => setTimeout(() => done([name, "no answer"]), 10000)),
  ]);
  Promise.all([settle("before", before),
               settle("after", __VIMO_NATIVE__.core.invoke("test_echo", {from: "after"}))])
    .then((settled) => setTimeout(() => report({rewritten: settled.concat(window.outcomes)}), 500));
});
</script>"""


def test_a_page_that_rewrites_its_document_keeps_the_bridge(desktop, http_server, programs):
    http_server.page("/rewrite.html", REWRITE)
    url = http_server.url("/rewrite.html")

    host = desktop.launch([programs["vimo-e2e-bridge-host"], url, url.rsplit("/", 1)[0]])

    report = http_server.wait_for_report(lambda r: "rewritten" in r, timeout=60)
    assert sorted(report["rewritten"]) == [
        ["after", {"from": "after"}],
        ["before", {"from": "before"}],
        ["new document", {"from": "new document"}],
    ]
    host.stop()


# Each document of the top frame calls once and then goes on to the next address. A document on
# another site may get a new web process, whose bridge module learns the web view's label only
# from the app; a document on the same site gets it at its start from the module it shares.
HOP = REPORT_SCRIPT + """<script>
window.addEventListener("load", () => {
  __VIMO_NATIVE__.core.invoke("test_echo", {from: "%(name)s"}).then(
    (value) => "answered " + JSON.stringify(value), (error) => "rejected " + error)
    .then((outcome) => report({hop: "%(name)s", outcome}))
    .then(() => { if ("%(next)s") location.href = "%(next)s"; });
});
</script>"""


def test_every_document_of_the_top_frame_is_judged_as_itself(desktop, http_server, programs):
    first = http_server.url("/first.html")
    other_site = first.replace("127.0.0.1", "localhost")
    hops = [  # name, address, next
        ("first", first, http_server.url("/same-site.html")),
        ("same-site", http_server.url("/same-site.html"), other_site.replace("first", "other-site")),
        ("other-site", other_site.replace("first", "other-site"), http_server.url("/back.html")),
        ("back", http_server.url("/back.html"), ""),
    ]
    for name, address, after in hops:
        http_server.page("/" + address.rsplit("/", 1)[1], HOP % {"name": name, "next": after})

    host = desktop.launch([programs["vimo-e2e-bridge-host"], first, first.rsplit("/", 1)[0]])

    http_server.wait_for_report(lambda r: r.get("hop") == "back", timeout=90)
    assert [(r["hop"], r["outcome"]) for r in http_server.reports if "hop" in r] == [
        ("first", 'answered {"from":"first"}'),
        ("same-site", 'answered {"from":"same-site"}'),
        ("other-site", "rejected Command test_echo not allowed by ACL"),
        ("back", 'answered {"from":"back"}'),
    ]
    host.stop()
    assert host.stderr.count("bridge-host: ran test_echo") == 3
