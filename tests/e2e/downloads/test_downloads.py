"""The download command in the real program: a page on the configured origin hands a link to the
native side, which fetches it with the page's cookies, user agent and Referer into the Downloads folder and
shows its toasts in the page, and reveals the file in the file manager on request; a missing file
is refused with its status and leaves nothing."""

import http.client
import http.server
import os
import signal
import socket
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, Response, wait_until, web_processes

FILE_MANAGER = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""

APP = vimo_e2e.AppVariant("vimo-tavrix-downloads-e2e", vimo_e2e.window_config("Vimo downloads"))
BODY = bytes(range(256)) * 4099


def serve_file_manager(desktop):
    """Owns org.freedesktop.FileManager1 on the test's bus and returns the list its ShowItems
    calls land in. Calls are answered only while the test drains GLib's main context."""
    from gi.repository import Gio, GLib
    calls = []

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        calls.append(parameters.unpack())
        invocation.return_value(None)

    bus = desktop.bus()
    bus.register_object("/org/freedesktop/FileManager1",
                        Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER).interfaces[0], on_call)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", ("org.freedesktop.FileManager1", 4)),
                  None, 0, 5000, None)
    return calls


def drain_glib():
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def test_a_page_downloads_through_the_native_side(desktop, http_server, programs):
    file_manager_calls = serve_file_manager(desktop)
    http_server.route("/files/report.bin", body=BODY, content_type="application/octet-stream")
    http_server.route("/files/missing.bin", status=404, body="gone")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>
    async function download(name) {{
      const params = {{url: location.origin + "/files/" + name, filename: name, language: "en-US",
                      user_agent: "VimoE2E/1.0", page_url: location.href + "?from=page#frag"}};
      try {{ return {{ok: await __VIMO_NATIVE__.core.invoke("download_file", {{params}})}}; }}
      catch (error) {{ return {{error: String(error)}}; }}
    }}
    const toasts = () => [...document.body.querySelectorAll("div")].map((d) => d.textContent);
    addEventListener("load", async () => {{
      document.cookie = "session=abc; path=/";
      document.cookie = "elsewhere=no; path=/other";
      const before = await __VIMO_NATIVE__.core.invoke("reveal_download", {{}}).catch(String);
      const saved = await download("report.bin");
      const afterSaved = toasts();
      const revealed = await __VIMO_NATIVE__.core.invoke("reveal_download", {{}}).catch(String);
      const missing = await download("missing.bin");
      // The failure toast and the reply travel separately: wait for the toast (at most 5 s).
      for (let i = 0; i < 250 && toasts().length < 4; i++) {{
        await new Promise((done) => setTimeout(done, 20));
      }}
      report({{before, saved, afterSaved, revealed, missing, toasts: toasts()}});
    }});
    </script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)])

    # The app waits for the file manager's answer, so GLib runs while the page works.
    results = wait_until(lambda: drain_glib() or next(
        (r for r in http_server.reports if "saved" in r), None), 90, "the page's report")
    assert results["before"] == "No finished download to show"
    assert results["saved"] == {"ok": None}
    assert results["revealed"] is None
    assert file_manager_calls == [([(desktop.home / "Downloads/report.bin").as_uri()], "")]
    assert results["missing"] == {"error": "Download failed with HTTP status 404 Not Found"}
    assert results["afterSaved"] == ["Start downloading~",
                                     "Download successful, click to show in folder~"]
    assert results["toasts"][2:] == ["Start downloading~", "Download failed~"]

    downloads = desktop.home / "Downloads"
    assert (downloads / "report.bin").read_bytes() == BODY
    assert sorted(p.name for p in downloads.iterdir()) == ["report.bin"]

    fetched = next(r for r in http_server.requests if r.route == "/files/report.bin")
    assert fetched.method == "GET"
    assert fetched.headers["user-agent"] == "VimoE2E/1.0"
    assert fetched.headers["referer"] == http_server.url("/app?from=page")
    assert fetched.headers["accept"] == "*/*"
    assert fetched.headers["cookie"] == "session=abc"
    assert "accept-encoding" not in fetched.headers
    app.stop()


def test_an_engine_download_of_a_blob_gets_a_free_name(desktop, http_server, programs):
    downloads = desktop.home / "Downloads"
    downloads.mkdir()
    (downloads / "notes.txt").write_text("older notes")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>
    const toasts = () => [...document.body.querySelectorAll("div")].map((d) => d.textContent);
    addEventListener("load", async () => {{
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob(["blob body"], {{type: "text/plain"}}));
      link.download = "notes.txt";
      document.body.append(link);
      link.click();
      for (let i = 0; i < 500 && toasts().length < 1; i++) {{
        await new Promise((done) => setTimeout(done, 20));
      }}
      report({{toasts: toasts()}});
    }});
    </script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)])

    results = http_server.wait_for_report(lambda r: "toasts" in r, timeout=90)
    assert results["toasts"] == ["Download successful, click to show in folder~"]
    assert (downloads / "notes-1.txt").read_text() == "blob body"
    assert (downloads / "notes.txt").read_text() == "older notes"
    app.stop()


def test_spoofing_and_over_long_names_are_saved_under_names_the_folder_can_hold(
        desktop, http_server, programs):
    downloads = desktop.home / "Downloads"
    downloads.mkdir()
    long_stem = "a" + "\u00e9" * 240  # 481 bytes of UTF-8
    # The start of it that fits in `size` bytes, whole characters only.
    def fit(size):
        return long_stem.encode()[:size].decode(errors="ignore")
    # A name keeps its extension within the file system's 255 bytes, less room for the engine's
    # ".wkdownload": the stem is cut inside an "\u00e9" and loses all of it.
    cut = fit(244 - len(".pdf"))
    assert len(cut.encode()) == 239
    (downloads / f"{cut}.pdf").write_text("older")
    http_server.route("/files/report.bin", body=BODY, content_type="application/octet-stream")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>
    async function download(name) {{
      const params = {{url: location.origin + "/files/report.bin", filename: name, language: "en-US",
                      user_agent: "VimoE2E/1.0", page_url: location.href}};
      try {{ return {{ok: await __VIMO_NATIVE__.core.invoke("download_file", {{params}})}}; }}
      catch (error) {{ return {{error: String(error)}}; }}
    }}
    const toasts = () => [...document.body.querySelectorAll("div")].map((d) => d.textContent);
    addEventListener("load", async () => {{
      const results = [];
      for (const name of ["con\\u202Etxt.exe", "\\u2067invoice\\u2069\\u200B.pdf",
                          "{long_stem}.pdf", "{long_stem}.pdf"]) {{
        results.push(await download(name));
      }}
      // And one the engine saves itself.
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob(["blob body"], {{type: "text/plain"}}));
      link.download = "{long_stem}.txt";
      document.body.append(link);
      link.click();
      for (let i = 0; i < 500 && toasts().filter((t) => t.includes("successful")).length < 5; i++) {{
        await new Promise((done) => setTimeout(done, 20));
      }}
      report({{results, toasts: toasts()}});
    }});
    </script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)])

    results = http_server.wait_for_report(lambda r: "results" in r, timeout=90)
    assert results["results"] == [{"ok": None}] * 4
    assert results["toasts"].count("Download successful, click to show in folder~") == 5
    # The taken name is numbered, and the number too stays within the bound.
    numbered = fit(244 - len("-1.pdf"))
    assert sorted(p.name for p in downloads.iterdir()) == sorted([
        "con_txt.exe", "_invoice__.pdf", f"{cut}.pdf", f"{numbered}-1.pdf", f"{numbered}-2.pdf",
        f"{cut}.txt"])
    assert (downloads / "con_txt.exe").read_bytes() == BODY
    assert (downloads / f"{numbered}-2.pdf").read_bytes() == BODY
    assert (downloads / f"{cut}.pdf").read_text() == "older"
    assert (downloads / f"{cut}.txt").read_text() == "blob body"
    app.stop()


class OwnServer:
    """A server on loopback with a request handler of the test's own making."""

    def _serve(self, handler):
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._httpd.daemon_threads = True
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self._httpd.server_address[1]}{path}"

    def close(self):
        self._httpd.shutdown()


class SlowFileServer(OwnServer):
    """Serves /big.bin: a large announced length, sent a little at a time, so that a download is
    still running when the test wants it to be."""

    SIZE = 512 << 20

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(SlowFileServer.SIZE))
                self.end_headers()
                piece = b"x" * 65536
                try:
                    for _ in range(SlowFileServer.SIZE // len(piece)):
                        self.wfile.write(piece)
                        time.sleep(0.02)
                except OSError:
                    pass  # the client went away

        self._serve(Handler)


def test_quit_during_a_download_ends_cleanly_and_leaves_no_partial_file(desktop, http_server,
                                                                         programs):
    slow = SlowFileServer()
    go = threading.Event()
    http_server.route("/go", lambda request: Response(200, "yes" if go.is_set() else "no",
                                                      "text/plain"))
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>
    addEventListener("load", async () => {{
      const params = {{url: "{slow.url("/big.bin")}", filename: "big.bin", language: "en-US"}};
      __VIMO_NATIVE__.core.invoke("download_file", {{params}});
      report({{started: true}});
      while ((await (await fetch("/go")).text()) !== "yes") {{
        await new Promise((done) => setTimeout(done, 50));
      }}
      __VIMO_NATIVE__.core.invoke("quit_app", {{}});
    }});
    </script></body></html>""")
    app = desktop.launch([APP.build(programs, http_server)])
    downloads = desktop.home / "Downloads"
    big = downloads / "big.bin"
    # The file is being written under its final name when the user quits.
    wait_until(lambda: big.exists() and big.stat().st_size > 0, 90, "the download's first bytes")
    go.set()
    assert app.wait() == 0
    assert sorted(p.name for p in downloads.iterdir()) == []
    for report in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
        assert report not in app.stderr
    slow.close()


class RedirectThenListen:
    """Answers the one request it gets with a redirect that closes the connection, after calling
    `before_answer`; `read` is set once the client has read the answer and closed its end."""

    def __init__(self, before_answer):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.read = threading.Event()
        threading.Thread(target=self._serve, args=(before_answer,), daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self._listener.getsockname()[1]}{path}"

    def _serve(self, before_answer):
        connection, _ = self._listener.accept()
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                piece = connection.recv(4096)
                if not piece:
                    return
                request += piece
            before_answer()
            connection.sendall(b"HTTP/1.1 302 Found\r\nLocation: /file.bin\r\n"
                               b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            while connection.recv(4096):
                pass
            self.read.set()

    def close(self):
        self._listener.close()


def test_quit_while_a_download_waits_between_two_hops(desktop, window_manager, http_server,
                                                      programs):
    """The download has its redirect and waits for the cookies of the next hop, which the stopped
    network process does not answer, when the user quits: the app ends cleanly all the same."""
    app = None
    stopped = []

    def stop_network():
        stopped.extend(web_processes(app.pid, "WebKitNetworkPr"))
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)

    hops = RedirectThenListen(stop_network)
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>
    addEventListener("load", () => {{
      const params = {{url: "{hops.url("/hop.bin")}", filename: "hop.bin", language: "en-US"}};
      __VIMO_NATIVE__.core.invoke("download_file", {{params}});
      report({{started: true}});
    }});
    </script></body></html>""")
    try:
        app = desktop.launch([APP.build(programs, http_server)])
        http_server.wait_for_report(lambda r: r.get("started"), timeout=90)
        assert hops.read.wait(60), "the app did not read the redirect"
        assert stopped, "no network process to stop"
        window = desktop.wait_for_window("^Vimo downloads$")
        desktop.activate(window)
        desktop.xdotool("key", "ctrl+q")
        desktop.wait_for_no_window("^Vimo downloads$")
    finally:
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
        hops.close()
    assert app.wait() == 0
    for report in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
        assert report not in app.stderr
    assert not (desktop.home / "Downloads" / "hop.bin").exists()


class GatheringServer(OwnServer):
    """Holds every request until `expected` are held at once, or `limit` seconds have passed
    (below the download's idle limit), then answers each with its path; `most` is the most it held
    at one time."""

    def __init__(self, expected, limit=20):
        self.most = 0
        held = []
        gathered = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with gathered:
                    held.append(self.path)
                    server.most = max(server.most, len(held))
                    gathered.notify_all()
                    gathered.wait_for(lambda: server.most >= expected, limit)
                    held.remove(self.path)
                body = self.path.encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self._serve(Handler)


def test_six_downloads_from_one_host_run_at_once(desktop, http_server, programs):
    """Two slow downloads from a site must not hold back the next ones from it: six reach the
    server before any is answered."""
    slow = GatheringServer(6)
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>
    addEventListener("load", async () => {{
      const results = await Promise.all([0, 1, 2, 3, 4, 5].map(async (i) => {{
        const params = {{url: "{slow.url("/part")}" + i, filename: "part" + i, language: "en-US"}};
        try {{ return await __VIMO_NATIVE__.core.invoke("download_file", {{params}}); }}
        catch (error) {{ return String(error); }}
      }}));
      report({{results}});
    }});
    </script></body></html>""")
    try:
        app = desktop.launch([APP.build(programs, http_server)])
        results = http_server.wait_for_report(lambda r: "results" in r, timeout=180)
        assert results["results"] == [None] * 6
        assert slow.most == 6
        for i in range(6):
            assert (desktop.home / "Downloads" / f"part{i}").read_text() == f"/part{i}"
        assert app.stop() == 0
    finally:
        slow.close()


HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te",
              "trailer", "transfer-encoding", "upgrade"}


class ForwardProxy:
    """An HTTP proxy on 127.0.0.1: every request it is asked for, whatever its host, goes to the
    test server on `upstream_port`; `seen` lists each (method, absolute address)."""

    def __init__(self, upstream_port: int):
        self.seen: list[tuple[str, str]] = []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _forward(self):
                proxy.seen.append((self.command, self.path))
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                target = urlsplit(self.path)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
                upstream = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=30)
                upstream.request(self.command, target.path + (f"?{target.query}" if target.query else ""),
                                 body, headers)
                answer = upstream.getresponse()
                data = answer.read()
                upstream.close()
                self.send_response(answer.status, answer.reason)
                for key, value in answer.getheaders():
                    if key.lower() not in HOP_BY_HOP | {"content-length"}:
                        self.send_header(key, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = _forward

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class ProxiedSite:
    """The test server under a name nothing resolves: only a proxy can reach it."""

    def __init__(self, port: int):
        self.port = port

    def url(self, path: str) -> str:
        return f"http://vimo-site.test:{self.port}{path}"


def test_the_page_and_its_download_go_through_the_desktops_proxy(desktop, window_manager,
                                                                 http_server, programs):
    """A proxy set only in the desktop's settings (GNOME's org.gnome.system.proxy, here through
    GSettings' keyfile backend) carries the page and a download the user starts with a click."""
    http_server.route("/files/report.bin", body=BODY, content_type="application/octet-stream")
    http_server.page("/app", f"""<!doctype html><html><head>{REPORT_SCRIPT}</head>
    <body style="margin:0"><button style="width:100vw;height:100vh">Download</button><script>
    document.querySelector("button").addEventListener("click", async () => {{
      const params = {{url: location.origin + "/files/report.bin", filename: "report.bin",
                      language: "en-US"}};
      try {{ report({{saved: {{ok: await __VIMO_NATIVE__.core.invoke("download_file", {{params}})}}}}); }}
      catch (error) {{ report({{saved: {{error: String(error)}}}}); }}
    }});
    addEventListener("load", () => report({{ready: true}}));
    </script></body></html>""")
    upstream_port = urlsplit(http_server.url("/")).port
    proxy = ForwardProxy(upstream_port)
    site = ProxiedSite(upstream_port)
    settings = Path(desktop.env["XDG_CONFIG_HOME"]) / "glib-2.0" / "settings"
    settings.mkdir(parents=True)
    (settings / "keyfile").write_text(
        "[system/proxy]\nmode='manual'\n\n"
        f"[system/proxy/http]\nhost='127.0.0.1'\nport={proxy.port}\n")
    try:
        app = desktop.launch([APP.build(programs, site)],
                             env={"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"})
        http_server.wait_for_report(lambda r: r.get("ready"), timeout=90)
        window = desktop.wait_for_window("^Vimo downloads$")
        desktop.activate(window)
        desktop.click_in(window, 400, 300)
        result = http_server.wait_for_report(lambda r: "saved" in r, timeout=90)
        assert result["saved"] == {"ok": None}
        assert (desktop.home / "Downloads" / "report.bin").read_bytes() == BODY
        assert ("GET", site.url("/app")) in proxy.seen
        assert ("GET", site.url("/files/report.bin")) in proxy.seen
        app.stop()
    finally:
        proxy.close()
