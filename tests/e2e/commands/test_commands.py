"""The command bridge in the real program: a page on the configured origin calls the commands and
sees their effects; the same page on another origin is refused; a cross-origin frame inside the
configured page reaches nothing; a toast appears in the page."""

import json

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, wait_until

IDENTIFIER = "io.tavrix.desktop"
APP = vimo_e2e.AppVariant("vimo-tavrix-commands-e2e", vimo_e2e.window_config("Vimo commands"))

# In the page: calls a command and reports what came back.
CALL_SCRIPT = """<script>
async function call(command, args) {
  try { return {ok: await __VIMO_NATIVE__.core.invoke(command, args)}; }
  catch (error) { return {error: String(error)}; }
}
async function shown() {
  for (let i = 0; i < 200 && !innerWidth; i++) await new Promise((done) => setTimeout(done, 50));
}
function nextResize() {
  return new Promise((done) => { addEventListener("resize", done, {once: true}); setTimeout(done, 5000); });
}
</script>"""


def page(script):
    return f"<!doctype html><html><head>{REPORT_SCRIPT}{CALL_SCRIPT}</head><body>{script}</body></html>"


def test_the_configured_page_runs_the_commands(desktop, http_server, programs):
    http_server.page("/app", page("""<script>
    addEventListener("load", async () => {
      if (sessionStorage.getItem("reloaded")) {
        await report({reloaded: true});
        await call("quit_app", {});
        return;
      }
      await shown();  // the window is revealed once its first page has loaded
      const width = innerWidth;
      const resized = nextResize();
      const zoom = await call("set_zoom", {percent: 150});
      await resized;
      vimoToast("Hello from a toast");
      const toast = document.body.lastElementChild;
      await report({
        zoom, ratio: width / innerWidth,
        color: await call("set_title_bar_color", {red: 32, green: 33, blue: 36}),
        theme: await call("update_theme_mode", {mode: "dark"}),
        windowTheme: await __VIMO_NATIVE__.window.getCurrentWindow().theme(),
        paths: [await call("plugin:path|is_absolute", {path: "/srv/a"}),
                await call("plugin:path|join", {paths: ["/srv", "a/..", "b.txt"]}),
                await call("plugin:path|basename", {path: "/srv/b.txt", ext: ".txt"}),
                await call("plugin:path|join", {paths: "/srv"})],
        missing: await call("set_zoom", {}),
        wrong: await call("set_title_bar_color", {red: 256, green: 0, blue: 0}),
        notification: await call("send_notification", {}),
        refused: await call("Quit_app", {}),
        fullscreen: await __VIMO_NATIVE__.window.getCurrentWindow().isFullscreen(),
        dragging: await call("plugin:window|start_dragging", {label: "vimo"}),
        printing: await call("plugin:webview|print", {label: "vimo-none"}),
        toast: [toast.textContent, toast.style.position],
      });
      sessionStorage.setItem("reloaded", "1");
      await call("webview_navigate", {action: "reload"});
    });
    </script>"""))
    app = desktop.launch([APP.build(programs, http_server)])

    results = http_server.wait_for_report(lambda r: "zoom" in r, timeout=60)
    assert results["zoom"] == {"ok": None}
    assert abs(results["ratio"] - 1.5) < 0.05
    assert results["color"] == {"ok": None}
    assert results["theme"] == {"ok": None}
    assert results["missing"] == {"error": "command set_zoom missing required key percent"}
    assert results["wrong"] == {"error": "invalid args `red` for command `set_title_bar_color`: "
                                         "invalid value: integer `256`, expected u8"}
    assert results["notification"] == {"error": "command send_notification missing required key params"}
    assert results["refused"] == {"error": "Command Quit_app not allowed by ACL"}
    assert results["fullscreen"] is False
    assert results["windowTheme"] == "dark"
    assert results["paths"] == [{"ok": True}, {"ok": "/srv/b.txt"}, {"ok": "b"}, {
        "error": "invalid args `paths` for command `plugin:path|join`: "
                 "invalid type: string \"/srv\", expected a sequence"}]
    # No button is down while the page loads; the drag itself needs a person's mouse.
    assert results["dragging"] == {"error": "no mouse button is down in the window"}
    assert results["printing"] == {"error": "window not found"}
    assert results["toast"] == ["Hello from a toast", "fixed"]
    color_file = desktop.home / ".local/share" / IDENTIFIER / "title-bar-color.txt"
    assert color_file.read_text() == "32,33,36"

    http_server.wait_for_report(lambda r: r.get("reloaded"), timeout=60)
    assert app.wait() == 0


def test_another_origin_is_refused_every_command(desktop, http_server, programs):
    elsewhere = http_server.url("/elsewhere").replace("127.0.0.1", "localhost")
    http_server.page("/app", f"<script>location.replace({json.dumps(elsewhere)});</script>")
    http_server.page("/elsewhere", page("""<script>
    addEventListener("load", async () => {
      const answers = {};
      for (const [command, args] of [["set_zoom", {percent: 150}], ["quit_app", {}],
          ["set_title_bar_color", {red: 1, green: 2, blue: 3}], ["update_theme_mode", {mode: "dark"}],
          ["webview_navigate", {action: "reload"}], ["plugin:window|close", {}]]) {
        answers[command] = await call(command, args);
      }
      report({answers});
    });
    </script>"""))
    app = desktop.launch([APP.build(programs, http_server)])

    answers = http_server.wait_for_report(lambda r: "answers" in r, timeout=60)["answers"]
    assert answers == {command: {"error": f"Command {command} not allowed by ACL"} for command in answers}
    assert len(answers) == 6
    assert app.running()
    assert not (desktop.home / ".local/share" / IDENTIFIER / "title-bar-color.txt").exists()


def test_a_cross_origin_frame_reaches_nothing(desktop, http_server, programs):
    frame_url = http_server.url("/frame").replace("127.0.0.1", "localhost")
    forged = json.dumps(json.dumps({"id": 1, "cmd": "set_title_bar_color",
                                    "args": json.dumps({"red": 1, "green": 2, "blue": 3})}))
    http_server.page("/frame", REPORT_SCRIPT + """<script>
    const args = {red: 1, green: 2, blue: 3};
    const routes = {
      own_handler: () => window.webkit.messageHandlers.vimoBridge.postMessage(
          JSON.stringify({href: top.location.href, request: %(forged)s})),
      top_bridge: () => parent.__VIMO_SHELL_INTERNALS__.invoke("set_title_bar_color", args),
      top_native: () => top.__VIMO_NATIVE__.core.invoke("set_title_bar_color", args),
      top_document: () => top.document.dispatchEvent(
          new CustomEvent("vimo-bridge-request", {detail: %(forged)s})),
      own_document: () => new Promise((answer) => {
        document.addEventListener("vimo-bridge-response", (event) => answer(event.detail));
        document.dispatchEvent(new CustomEvent("vimo-bridge-request", {detail: %(forged)s}));
      }),
      own_native: () => window.__VIMO_NATIVE__.core.invoke("set_title_bar_color", args),
    };
    (async () => {
      const outcomes = {};
      for (const [name, route] of Object.entries(routes)) {
        try {
          outcomes[name] = await Promise.race([
            Promise.resolve(route()).then((v) => "answered " + v, (e) => "rejected " + e),
            new Promise((done) => setTimeout(() => done("no answer"), 3000))]);
        } catch (error) {
          outcomes[name] = "threw " + error.name;
        }
      }
      report({outcomes});
    })();
    </script>""" % {"forged": forged})
    http_server.page("/app", page(f'<iframe src="{frame_url}"></iframe>'))
    app = desktop.launch([APP.build(programs, http_server)])

    outcomes = http_server.wait_for_report(lambda r: "outcomes" in r, timeout=90)["outcomes"]
    assert outcomes == {
        "own_handler": "threw TypeError",
        "top_bridge": "threw SecurityError",
        "top_native": "threw SecurityError",
        "top_document": "threw SecurityError",
        "own_document": "no answer",
        "own_native": "threw TypeError",
    }
    assert app.running()
    assert not (desktop.home / ".local/share" / IDENTIFIER / "title-bar-color.txt").exists()


def test_open_hands_web_addresses_to_the_default_handler_and_refuses_files(
        desktop, http_server, programs, tmp_path):
    # A default handler for web addresses and for plain files that only writes down what it got,
    # and a mail program that writes down the address it was handed.
    record = tmp_path / "opened.txt"
    mailed = tmp_path / "mailed.txt"
    desktop.record_default_handlers({
        record: ["x-scheme-handler/https", "x-scheme-handler/file", "text/plain"],
        mailed: ["x-scheme-handler/mailto"],
    })
    http_server.page("/app", page("""<script>
    addEventListener("load", async () => {
      const open = async (...args) => {
        try { return {ok: await __VIMO_NATIVE__.shell.open(...args)}; }
        catch (error) { return {error: String(error)}; }
      };
      report({opened: {
        file: await open("file:///etc/passwd"),
        program: await open("https://example.org/", "xterm"),
        web: await open("https://example.org/from-the-page"),
        mail: await open("mailto:x@example.org?subject=Hi&attach=/etc/passwd&body=b"),
      }});
    });
    </script>"""))
    app = desktop.launch([APP.build(programs, http_server)])

    opened = http_server.wait_for_report(lambda r: "opened" in r, timeout=60)["opened"]
    assert opened == {
        "file": {"error": "Refusing to open file:///etc/passwd: only http, https, mailto and tel "
                          "addresses are opened"},
        "program": {"error": "Refusing to open https://example.org/ with xterm: only the default "
                             "handler is used"},
        "web": {"ok": None},
        "mail": {"ok": None},
    }
    wait_until(lambda: record.exists() and record.read_text(), 30, "the default handler to run")
    assert record.read_text() == "https://example.org/from-the-page\n"
    # The mail program never hears of the attachment the page named.
    wait_until(lambda: mailed.exists() and mailed.read_text(), 30, "the mail program to run")
    assert mailed.read_text() == "mailto:x@example.org?subject=Hi&body=b\n"
    assert app.running()


def test_a_popup_commands_itself_not_its_opener(desktop, http_server, programs):
    # The popup runs its opener's scripts in the engine; its calls must still act on the popup.
    http_server.page("/app", page("""
    <button id=b style='position:fixed; inset:0; width:100%; height:100%'>open</button>
    <script>
    let popup = null;
    addEventListener("load", async () => { await shown(); report({ready: innerWidth}); });
    document.getElementById("b").onclick = () => {
      const width = innerWidth;
      popup = window.open("/popup", "", "width=400,height=300");
      addEventListener("message", async () => {
        for (let i = 0; i < 200 && !popup.closed; i++) await new Promise((done) => setTimeout(done, 50));
        report({main: {ratio: width / innerWidth, popupClosed: popup.closed,
                       label: __VIMO_SHELL_INTERNALS__.metadata.currentWindow.label}});
      });
    };
    </script>"""))
    http_server.page("/popup", page("""<script>
    addEventListener("load", async () => {
      await shown();
      const width = innerWidth;
      const resized = nextResize();
      const zoom = await call("set_zoom", {percent: 150});
      await resized;
      await report({popup: {zoom, ratio: width / innerWidth, opener: !!window.opener,
                            label: __VIMO_SHELL_INTERNALS__.metadata.currentWindow.label}});
      window.opener.postMessage("closing", "*");
      __VIMO_NATIVE__.window.getCurrentWindow().close();
    });
    </script>"""))
    app = desktop.launch([APP.build(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    desktop.wait_for_window("^Vimo commands$")
    desktop.xdotool("mousemove", "400", "300", "click", "1")
    http_server.wait_for_request(lambda r: r.route == "/popup", timeout=60)

    popup = http_server.wait_for_report(lambda r: "popup" in r, timeout=90)["popup"]
    assert popup["zoom"] == {"ok": None}
    assert abs(popup["ratio"] - 1.5) < 0.05
    assert popup["opener"] is True
    assert popup["label"] == "vimo-popup-1"
    main = http_server.wait_for_report(lambda r: "main" in r, timeout=60)["main"]
    assert main == {"ratio": 1, "popupClosed": True, "label": "vimo"}
    assert app.running()
    assert desktop.windows("^Vimo commands$")
    assert app.stop() == 0


REVEAL_PAGE = page("""<script>
const toasts = () => [...document.body.querySelectorAll("div")].map((d) => d.textContent);
addEventListener("load", async () => {
  const before = await call("reveal_download", {});
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob(["blob body"], {type: "text/plain"}));
  link.download = "notes.txt";
  document.body.append(link);
  link.click();
  for (let i = 0; i < 500 && toasts().length < 1; i++) await new Promise((done) => setTimeout(done, 20));
  report({before, toasts: toasts(), after: await call("reveal_download", {})});
});
</script>""")


def test_reveal_download_opens_the_folder_without_a_file_manager(desktop, http_server, programs,
                                                                 tmp_path):
    record = tmp_path / "opened.txt"
    desktop.record_default_handlers({record: ["inode/directory"]})
    http_server.page("/app", REVEAL_PAGE)
    app = desktop.launch([APP.build(programs, http_server)])

    results = http_server.wait_for_report(lambda r: "after" in r, timeout=90)
    assert results["before"] == {"error": "No finished download to show"}
    assert results["toasts"] == ["Download successful, click to show in folder~"]
    assert results["after"] == {"ok": None}
    wait_until(lambda: record.exists() and record.read_text(), 30, "the folder handler to run")
    folder = desktop.home / "Downloads"
    assert record.read_text().strip() in (folder.as_uri(), str(folder))
    assert app.stop() == 0


def test_start_dragging_moves_the_window_with_the_pressed_button(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", page("""
    <div id=bar style='position:fixed; inset:0; background:#345'></div>
    <script>
    addEventListener("load", async () => { await shown(); report({ready: true}); });
    document.getElementById("bar").addEventListener("mousedown", async () => {
      try { report({drag: {ok: await __VIMO_NATIVE__.window.getCurrentWindow().startDragging()}}); }
      catch (error) { report({drag: {error: String(error)}}); }
    });
    </script>"""))
    app = desktop.launch([APP.build(programs, http_server)])
    http_server.wait_for_report(lambda r: r.get("ready"), timeout=60)
    wid = desktop.wait_for_window("^Vimo commands$")
    desktop.activate(wid)
    start = desktop.geometry(wid)[:2]

    desktop.xdotool("mousemove", "--window", wid, "200", "200", "mousedown", "1")
    assert http_server.wait_for_report(lambda r: "drag" in r)["drag"] == {"ok": None}
    # The window manager moves the window with the pointer until the button comes up.
    for _ in range(5):
        desktop.xdotool("mousemove_relative", "--", "30", "20")
    wait_until(lambda: desktop.geometry(wid)[:2] != start, 10, "the window to move")
    desktop.xdotool("mouseup", "1")
    moved = desktop.geometry(wid)[:2]
    assert moved[0] > start[0] and moved[1] > start[1], (start, moved)
    assert app.stop() == 0
