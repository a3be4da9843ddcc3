"""Building blocks of the end-to-end tests: a loopback HTTP server that records what it is asked
and what pages report back, a private X display and session bus per test, launched programs with
their stderr kept, waits with deadlines, and screenshots. conftest.py turns them into fixtures;
tests/e2e/README.md shows how a test uses them."""

from __future__ import annotations

import array
import collections
import fcntl
import http.server
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable
from urllib.parse import urlsplit

# Every process a test starts carries this variable (with a value unique to the test), so the
# harness can find whatever a program left running after the test ended.
TOKEN_VARIABLE = "VIMO_E2E_TOKEN"

# A sanitizer build (ctest --preset asan) runs the programs several times slower: every deadline
# of the harness stretches by this factor there, so a test fails on what it checks, not on time.
SANITIZED = os.environ.get("VIMO_E2E_SANITIZED") == "1"
TIME_SCALE = 4 if SANITIZED else 1
# The system libraries' exit-time leaks that LeakSanitizer may ignore; our own leaks still fail.
LSAN_SUPPRESSIONS = Path(__file__).resolve().parent.parent / "lsan.supp"


# --------------------------------------------------------------------------------------------
# Waiting


def wait_until(predicate: Callable[[], object], timeout: float, what: str, interval: float = 0.05):
    """Polls `predicate` until it returns a true value, which is returned. Fails with a message
    naming `what` once `timeout` seconds have passed."""
    timeout *= TIME_SCALE
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


# --------------------------------------------------------------------------------------------
# HTTP server


@dataclass
class Request:
    method: str
    path: str  # with the query, as sent
    headers: dict[str, str]  # names in lower case
    body: bytes

    @property
    def route(self) -> str:
        return urlsplit(self.path).path

    def json(self):
        return json.loads(self.body.decode("utf-8"))


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict[str, str] = field(default_factory=dict)


Handler = Callable[[Request], Response]

# Pages include this to report to the test: report({...}) posts JSON to the server's /report.
# A plain-text body keeps the request "simple", so a page of another origin reports without a
# CORS preflight.
REPORT_SCRIPT = """<script>
function report(data) {
  return fetch("/report", {method: "POST", body: JSON.stringify(data)});
}
</script>"""


class TestServer:
    """An HTTP server on 127.0.0.1 with a port the kernel picks. Routes are set per test;
    unknown paths answer 404. Every request is recorded; JSON posted to /report is collected
    separately in `reports`."""

    __test__ = False  # not a pytest test class

    def __init__(self, port: int = 0):
        # A program whose address is fixed when it is built needs its server on that port. Only
        # the private network namespace of tests/e2e/run makes that safe: nothing else there
        # can hold the port, and tests in it run one after the other.
        if port and os.environ.get("VIMO_E2E_PRIVATE_NETWORK") != "1":
            raise RuntimeError("a fixed port is safe only inside tests/e2e/run's network namespace")
        self._lock = threading.Condition()
        self._routes: dict[tuple[str, str], Handler] = {}
        self._prefixes: dict[str, Handler] = {}
        self.requests: list[Request] = []
        self.reports: list[object] = []
        self.errors: list[str] = []  # exceptions raised by route handlers
        server = self

        class RequestHandler(http.server.BaseHTTPRequestHandler):
            def log_message(self, format, *args):  # keep pytest's output for failures
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = Request(self.command, self.path,
                                  {k.lower(): v for k, v in self.headers.items()}, body)
                response = server._respond(request)
                payload = response.body.encode() if isinstance(response.body, str) else response.body
                self.send_response(response.status)
                self.send_header("Content-Type", response.content_type)
                self.send_header("Content-Length", str(len(payload)))
                for name, value in response.headers.items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(payload)

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = _serve

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), RequestHandler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path: str = "/") -> str:
        return f"http://127.0.0.1:{self.port}{path}"

    def route(self, path: str, handler: Handler | None = None, *, method: str = "GET",
              body: bytes | str = b"", content_type: str = "text/html; charset=utf-8",
              status: int = 200, headers: dict[str, str] | None = None):
        """Answers `method path` (path without query) with `handler(request)`, or with the given
        fixed response."""
        if handler is None:
            fixed = Response(status, body, content_type, dict(headers or {}))
            handler = lambda request: fixed  # noqa: E731
        with self._lock:
            self._routes[(method, path)] = handler

    def page(self, path: str, html: str):
        self.route(path, body=html)

    def serve_directory(self, prefix: str, directory: Path):
        """Serves the files below `directory` under the URL path `prefix`."""
        directory = Path(directory).resolve()

        def handler(request: Request) -> Response:
            relative = request.route[len(prefix):].lstrip("/")
            target = (directory / relative).resolve()
            if directory not in target.parents or not target.is_file():
                return Response(404, "not found", "text/plain")
            kind = {".html": "text/html; charset=utf-8", ".js": "text/javascript",
                    ".css": "text/css", ".png": "image/png", ".json": "application/json"}
            return Response(200, target.read_bytes(),
                            kind.get(target.suffix, "application/octet-stream"))

        with self._lock:
            self._prefixes[prefix.rstrip("/") + "/"] = handler

    def _respond(self, request: Request) -> Response:
        with self._lock:
            self.requests.append(request)
            if request.method == "POST" and request.route == "/report":
                try:
                    self.reports.append(request.json())
                    response = Response(204, headers={"Access-Control-Allow-Origin": "*"})
                except ValueError:
                    response = Response(400, "report body is not JSON", "text/plain")
                self._lock.notify_all()
                return response
            handler = self._routes.get((request.method, request.route))
            if handler is None:
                for prefix, prefix_handler in self._prefixes.items():
                    if request.method == "GET" and request.route.startswith(prefix):
                        handler = prefix_handler
                        break
            self._lock.notify_all()
        if handler is None:
            return Response(404, "not found", "text/plain")
        try:
            return handler(request)
        except Exception as error:  # a fault of the test's handler: the fixture fails the test
            with self._lock:
                self.errors.append(f"{request.method} {request.path}: {error!r}")
            return Response(500, "the test's handler failed", "text/plain")

    def _wait(self, find: Callable[[], object], timeout: float, what: str):
        timeout *= TIME_SCALE
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
                self._lock.wait(left)

    def wait_for_report(self, predicate: Callable[[object], bool] = lambda report: True,
                        timeout: float = 30, what: str = "a report from the page"):
        """Returns the first report (parsed JSON) that satisfies `predicate`, waiting for it."""
        return self._wait(lambda: next((r for r in self.reports if predicate(r)), None),
                          timeout, what)

    def wait_for_request(self, predicate: Callable[[Request], bool], timeout: float = 30,
                         what: str = "a request"):
        return self._wait(lambda: next((r for r in self.requests if predicate(r)), None),
                          timeout, what)

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()


# --------------------------------------------------------------------------------------------
# Processes


def _die_with_parent():
    # If the test runner dies before its teardown, the kernel ends what it started.
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Program:
    """A launched process in its own process group, with stdout and stderr written to files."""

    def __init__(self, argv: list[str], env: dict[str, str], directory: Path, name: str,
                 cwd: Path | None = None):
        self.argv = [str(a) for a in argv]
        self.name = name
        self.stdout_path = directory / f"{name}.stdout"
        self.stderr_path = directory / f"{name}.stderr"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(self.argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err, start_new_session=True,
                                            preexec_fn=_die_with_parent)

    @property
    def pid(self) -> int:
        return self.process.pid

    @property
    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    @property
    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    def running(self) -> bool:
        return self.process.poll() is None

    def wait_for_stderr(self, pattern: str, timeout: float = 30) -> re.Match:
        """Waits until stderr matches the regular expression `pattern`; fails early if the
        program exits without writing it."""
        regex = re.compile(pattern, re.MULTILINE)

        def found():
            match = regex.search(self.stderr)
            if match is None and not self.running():
                match = regex.search(self.stderr)  # written just before exiting
                if match is None:
                    raise AssertionError(f"{self.name} exited with {self.process.returncode} "
                                         f"before writing /{pattern}/; stderr:\n{self.stderr}")
            return match

        return wait_until(found, timeout, f"/{pattern}/ on {self.name}'s stderr")

    def wait(self, timeout: float = 30) -> int:
        """Waits for the program to exit by itself and returns its exit status."""
        try:
            return self.process.wait(timeout * TIME_SCALE)
        except subprocess.TimeoutExpired:
            raise TimeoutError(
                f"timed out after {timeout * TIME_SCALE:g} s waiting for {self.name} to exit")

    def stop(self, timeout: float = 10) -> int:
        """Sends SIGTERM to the program, then SIGKILL to its process group after `timeout`;
        returns the exit status (negative: the signal that ended it)."""
        if self.running():
            # As a user or a session ends a program: the program alone hears it. Ending its helper
            # processes at the same moment would show it web processes that crashed (which it
            # starts again), or kill one it is starting, which the engine treats as fatal.
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout * TIME_SCALE)
            except subprocess.TimeoutExpired:
                _signal_group(self.pid, signal.SIGKILL)
                self.process.wait()
        # Helper processes it leaves behind are for the leftover check of Desktop.stop to find.
        return self.process.returncode


def _signal_group(pgid: int, sig: int):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def processes_with_token(token: str) -> list[tuple[int, str]]:
    """(pid, command line) of every process whose environment carries `token`."""
    needle = f"{TOKEN_VARIABLE}={token}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if command:  # zombies have no command line and are reaped by their parent
            found.append((int(entry), command))
    return found


def _read_line_from(fd: int, timeout: float, what: str) -> str:
    """Reads one line a child writes to the pipe `fd` (the pipe's write end must be closed)."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(f"{what}: the process exited without answering")
        data += chunk
    return data.decode().strip()


def _spawn_with_answer(argv: list[str], fd_flag: Callable[[int], list[str]], env: dict[str, str],
                       log: Path, what: str, timeout: float = 30) -> tuple[subprocess.Popen, str]:
    """Starts a daemon that writes one line (display number, bus address) to a file descriptor
    we pass it, and returns the process and that line."""
    read_end, write_end = os.pipe()
    try:
        with open(log, "wb") as err:
            process = subprocess.Popen(argv + fd_flag(write_end), env=env, pass_fds=(write_end,),
                                       stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                       start_new_session=True, preexec_fn=_die_with_parent)
        os.close(write_end)
        write_end = -1
        try:
            return process, _read_line_from(read_end, timeout, what)
        except Exception:
            process.kill()
            process.wait()
            raise RuntimeError(f"{what} failed; its log:\n{log.read_text(errors='replace')}")
    finally:
        os.close(read_end)
        if write_end >= 0:
            os.close(write_end)


# --------------------------------------------------------------------------------------------
# Screenshots


class Screenshot:
    """A picture of the whole screen, kept as PNG next to the test's other files."""

    def __init__(self, path: Path, width: int, height: int, pixels: bytes):
        self.path = path
        self.width = width
        self.height = height
        self.pixels = pixels  # RGB, 3 bytes a pixel, rows top to bottom
        self._counts: dict[tuple[int, int, int], int] | None = None

    @classmethod
    def take(cls, display: str, path: Path) -> "Screenshot":
        env = dict(os.environ, DISPLAY=display)
        subprocess.run(["import", "-window", "root", str(path)], env=env, check=True,
                       timeout=30, stdout=subprocess.DEVNULL)
        # ImageMagick's own convert by full path: the image may put a different one first on PATH.
        ppm = subprocess.run(["/usr/bin/convert", str(path), "-depth", "8", "ppm:-"],
                             check=True, timeout=30, capture_output=True).stdout
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        if not match:
            raise RuntimeError(f"unexpected image data from {path}")
        width, height = int(match.group(1)), int(match.group(2))
        return cls(path, width, height, ppm[match.end():])

    def colour_counts(self) -> dict[tuple[int, int, int], int]:
        """How many pixels have each colour."""
        if self._counts is None:
            # Widening RGB to 32-bit words lets Counter work on ints: fast enough to poll with.
            data = self.pixels
            words = bytearray(len(data) // 3 * 4)
            for channel in range(3):
                words[channel::4] = data[channel::3]
            packed = array.array("I")
            packed.frombytes(bytes(words))
            self._counts = {(w & 0xFF, (w >> 8) & 0xFF, w >> 16): n
                            for w, n in collections.Counter(packed).items()}
        return self._counts

    def fraction_of(self, colour: tuple[int, int, int], tolerance: int = 0) -> float:
        """The share of pixels within `tolerance` (per channel) of `colour`."""
        total = self.width * self.height
        near = sum(n for c, n in self.colour_counts().items()
                   if all(abs(a - b) <= tolerance for a, b in zip(c, colour)))
        return near / total if total else 0.0

    def assert_not_blank(self, min_colours: int = 4, max_dominant: float = 0.99):
        """Fails for a screen of one flat colour (or nearly): nothing was drawn."""
        counts = self.colour_counts()
        dominant = max(counts.values()) / (self.width * self.height)
        assert len(counts) >= min_colours and dominant <= max_dominant, (
            f"screenshot {self.path} looks blank: {len(counts)} colours, "
            f"the commonest covers {dominant:.1%}")


# --------------------------------------------------------------------------------------------
# The desktop of one test


# What a developer's own session may have in the environment and must not reach a test.
_SESSION_VARIABLES = re.compile(
    r"^(DISPLAY|XAUTHORITY|WAYLAND_DISPLAY|WAYLAND_SOCKET|DBUS_.*|XDG_.*|SESSION_MANAGER|"
    r"DESKTOP_SESSION|GNOME_.*|KDE_.*|GTK_MODULES|GDK_.*|AT_SPI_.*|SSH_AUTH_SOCK)$")


# The test's session bus starts only the services the test puts in its service folder: the
# machine's own (an AT-SPI bus launcher, a notification daemon, dconf) would answer in place of
# the test's fakes, and outlive the test.
_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{service_dir}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Desktop:
    """One test's private desktop: temporary HOME and XDG folders, its own Xvfb, its own session
    bus and, on request, a window manager. `env` is the environment for programs of the test."""

    def __init__(self, directory: Path, compositing: bool = False,
                 screen: str = "1280x800x24"):
        self.directory = directory
        self.token = uuid.uuid4().hex
        self._programs: list[Program] = []
        self._daemons: list[subprocess.Popen] = []
        self._bus = None

        home = directory / "home"
        dirs = {
            "HOME": home,
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_DATA_HOME": home / ".local/share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_STATE_HOME": home / ".local/state",
        }
        for path in dirs.values():
            path.mkdir(parents=True, exist_ok=True)
        # Sockets live in the runtime folder, and a socket path has at most 107 bytes: a deep
        # build tree is too long for it, as for a real /run/user/UID it is not.
        dirs["XDG_RUNTIME_DIR"] = Path(tempfile.mkdtemp(prefix="vimo-e2e-"))  # mode 0700

        env = {k: v for k, v in os.environ.items() if not _SESSION_VARIABLES.match(k)}
        env.update({k: str(v) for k, v in dirs.items()})
        env.update({
            TOKEN_VARIABLE: self.token,
            "GDK_BACKEND": "x11",
            # GTK's accessibility bridge would start the AT-SPI bus on our session bus; and the
            # dconf settings backend would start dconf-service. Neither is under test.
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            # Read only by sanitizer builds; intercept_tls_get_addr=0 keeps the leak check at
            # exit from dying on the sanitizer runtime's misreading of dynamic TLS (see
            # VIMO_LSAN_OPTIONS in CMakeLists.txt).
            "LSAN_OPTIONS": f"suppressions={LSAN_SUPPRESSIONS}:print_suppressions=0"
                            ":intercept_tls_get_addr=0",
        })
        if not compositing:
            # Without a GPU, WebKit's compositing path is slow and heavy; tests that are not
            # about rendering skip it (the product never sets this).
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.home = home
        self.runtime_dir = dirs["XDG_RUNTIME_DIR"]

        try:
            xvfb, number = _spawn_with_answer(
                ["Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                lambda fd: ["-displayfd", str(fd)], env, directory / "Xvfb.log", "Xvfb")
            self._daemons.append(xvfb)
            self.display = f":{number}"
            env["DISPLAY"] = self.display

            self.service_dir = directory / "dbus-services"
            self.service_dir.mkdir()
            config = directory / "dbus-session.conf"
            config.write_text(_BUS_CONFIG.format(listen=f"unix:path={self.runtime_dir}/bus",
                                                 service_dir=self.service_dir))
            bus, address = _spawn_with_answer(
                ["dbus-daemon", f"--config-file={config}", "--nofork", "--nosyslog"],
                lambda fd: [f"--print-address={fd}"], env, directory / "dbus-daemon.log",
                "dbus-daemon")
            self._daemons.append(bus)
            self.bus_address = address
            env["DBUS_SESSION_BUS_ADDRESS"] = address
        except BaseException:
            self._stop_daemons()
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            raise
        self.env = env

    def launch(self, argv: Iterable, env: dict[str, str] | None = None, cwd: Path | None = None,
               name: str | None = None) -> Program:
        """Starts a program on this desktop. `env` adds to (or, with None values, removes from)
        the desktop's environment."""
        argv = list(argv)
        merged = dict(self.env)
        for key, value in (env or {}).items():
            if value is None:
                merged.pop(key, None)
            else:
                merged[key] = str(value)
        merged[TOKEN_VARIABLE] = self.token  # the leftover check depends on it
        name = name or f"{Path(str(argv[0])).name}-{len(self._programs) + 1}"
        program = Program(argv, merged, self.directory, name, cwd)
        self._programs.append(program)
        return program

    def run(self, argv: Iterable, timeout: float = 30, check: bool = True):
        """Runs a short command on this desktop (xdotool, xprop, gdbus) to its end and returns
        the CompletedProcess, with text output."""
        return subprocess.run([str(a) for a in argv], env=self.env, capture_output=True,
                              text=True, timeout=timeout, check=check)

    def xdotool(self, *args) -> str:
        """Drives the display as a user would; a refused step fails the test. Returns what xdotool
        printed."""
        return self.run(["xdotool", *args]).stdout

    def ask(self, *args) -> str:
        """xdotool's answer to a question about the display, stripped; "" where it has none (no
        window is active yet, the window asked about is gone)."""
        return self.run(["xdotool", *args], check=False).stdout.strip()

    def windows(self, name: str, visible: bool = True) -> list[str]:
        """The ids of the windows whose title matches the regular expression `name`."""
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        return self.run(argv, check=False).stdout.split()

    def windows_titled(self, title: str, visible: bool = True) -> list[str]:
        """The ids of the windows whose title is exactly `title`."""
        return self.windows(f"^{re.escape(title)}$", visible)

    def wait_for_window(self, name: str, timeout: float = 30, what: str = "the main window") -> str:
        """The first window whose title matches `name`, once there is one."""
        return wait_until(lambda: self.windows(name), timeout, what)[0]

    def wait_for_no_window(self, name: str, timeout: float = 30,
                           what: str = "no window of the app on screen"):
        """Returns once no window on screen has a title matching `name`."""
        wait_until(lambda: not self.windows(name), timeout, what)

    def window_properties(self, window: str, *names: str) -> str:
        """xprop's text for the properties `names` of `window`; "" once the window is gone."""
        return self.run(["xprop", "-id", window, *names], check=False).stdout

    def geometry(self, window: str) -> tuple[int, int, int, int]:
        """x, y, width and height of `window` on the screen."""
        shown = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in shown.split())
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def activate(self, window: str):
        """Brings `window` forward and gives it the focus, as a click on its title bar would
        (needs the window manager)."""
        self.xdotool("windowactivate", "--sync", window)

    def active_window(self) -> str:
        """The id of the window the window manager holds active, "" while there is none."""
        return self.ask("getactivewindow")

    def click_in(self, window: str, x: int, y: int, button: int = 1):
        """Clicks at (x, y) of `window`'s inside."""
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", str(button))

    def start_window_manager(self, timeout: float = 30):
        """Runs openbox on the display and waits until it manages the screen."""
        program = self.launch(["openbox", "--sm-disable"], name="openbox")

        def managing():
            if not program.running():
                raise AssertionError(f"openbox exited: {program.stderr}")
            result = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
            return "window id #" in result.stdout

        wait_until(managing, timeout, "the window manager")
        return program

    def bus(self):
        """A Gio.DBusConnection to this test's session bus, for calls and for watching names."""
        if self._bus is None:
            from gi.repository import Gio
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._bus = Gio.DBusConnection.new_for_address_sync(self.bus_address, flags, None, None)
        return self._bus

    def wait_for_bus_name(self, name: str, timeout: float = 30):
        """Waits until some program owns `name` on this test's bus (e.g. a test service)."""
        from gi.repository import GLib

        def owned():
            reply = self.bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner",
                                         GLib.Variant("(s)", (name,)), None, 0, 5000, None)
            return reply.unpack()[0]

        wait_until(owned, timeout, f"{name} on the session bus")

    def screenshot(self, name: str = "screen") -> Screenshot:
        return Screenshot.take(self.display, self.directory / f"{name}.png")

    def wait_for_screen(self, check: Callable[[Screenshot], bool], timeout: float = 30,
                        what: str = "the screen to show it", name: str = "screen") -> Screenshot:
        """Takes screenshots until `check` accepts one, which is returned. Painting goes on after
        a page reports its load, so tests that look at pixels wait for them like this."""
        shots = []

        def accepted():
            shots.append(self.screenshot(name))
            return shots[-1] if check(shots[-1]) else None

        try:
            return wait_until(accepted, timeout, what, interval=0.2)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; last screenshot: {shots[-1].path}") from None

    def record_default_handlers(self, handlers: dict[Path, Iterable[str]]):
        """Makes recorders the desktop's default handlers: `handlers` maps a file to the MIME
        types (x-scheme-handler/https, inode/directory, ...) whose openings append the address
        they were handed to it, one a line (read it with `recorded`)."""
        applications = Path(self.env["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        defaults = []
        for number, (record, types) in enumerate(handlers.items()):
            entry = f"vimo-test-recorder-{number}.desktop"
            (applications / entry).write_text(
                "[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec=/bin/sh -c 'echo \"$1\" >> {record}' sh %u\n"
                f"MimeType={''.join(kind + ';' for kind in types)}\n")
            defaults += [f"{kind}={entry}\n" for kind in types]
        config_home = Path(self.env["XDG_CONFIG_HOME"])
        config_home.mkdir(parents=True, exist_ok=True)
        (config_home / "mimeapps.list").write_text("[Default Applications]\n" + "".join(defaults))

    def stop(self, leftover_timeout: float = 10) -> list[tuple[int, str]]:
        """Stops every program, then the bus and the display. Returns what was still running
        with this desktop's token afterwards (it has been killed)."""
        for program in reversed(self._programs):
            program.stop()
        if self._bus is not None:
            self._bus.close_sync(None)
            self._bus = None
        self._stop_daemons()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        try:
            wait_until(lambda: not processes_with_token(self.token), leftover_timeout,
                       "the test's processes to end")
            return []
        except TimeoutError:
            leftovers = processes_with_token(self.token)
            for pid, _ in leftovers:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            return leftovers

    def _stop_daemons(self):
        for daemon in reversed(self._daemons):
            if daemon.poll() is None:
                daemon.terminate()
                try:
                    daemon.wait(10)
                except subprocess.TimeoutExpired:
                    daemon.kill()
                    daemon.wait()
        self._daemons.clear()

    def report(self) -> str:
        """Every program's stderr, for the failure output of a test."""
        parts = []
        for program in self._programs:
            text = program.stderr.strip()
            parts.append(f"--- {program.name} ({' '.join(program.argv)}) stderr:\n{text or '(empty)'}")
        return "\n".join(parts)


def recorded(record: Path) -> list[str]:
    """The addresses a recorder of Desktop.record_default_handlers was handed so far."""
    return record.read_text().splitlines() if record.exists() else []


def require_tools(*names: str):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise RuntimeError(f"the end-to-end harness needs {', '.join(missing)} "
                           "(scripts/install-deps installs them)")


# --------------------------------------------------------------------------------------------
# The app, built against a test's own server


def window_config(title, **settings):
    """The settings of the one window of a test app's wrapper document: a plain 800x600 web window
    titled `title`, with `settings` added or replacing these (a None value drops the key)."""
    return {
        "hide_title_bar": False, "fullscreen": False, "maximize": False, "width": 800,
        "height": 600, "resizable": True, "url_type": "web", "always_on_top": False,
        "dark_mode": False, "disabled_web_shortcuts": False, "activation_shortcut": "",
        "hide_on_close": False, "incognito": False, "enable_wasm": False, "start_to_tray": False,
        "title": title, **settings,
    }


class AppVariant:
    """One app variant of a test folder (a CMake target made with vimo_e2e_app()) and the window
    settings its tests start from."""

    def __init__(self, target: str, window: dict):
        self.target = target
        self.window = window

    def build(self, programs, http_server, window=None, wrapper=None, files=()):
        """build_app() with this variant's window settings, `window` added or replacing them."""
        return build_app(programs[self.target], http_server, {**self.window, **(window or {})},
                         wrapper, files)


def build_app(program, http_server, window, wrapper=None, files=()):
    """Rebuilds the app variant `program` (made with vimo_e2e_app() in CMake) so that its embedded
    wrapper document opens `http_server`'s "/app" with the window settings `window` (a None value
    drops that key, for documents that must lack it), plus top-level keys `wrapper`, and returns
    its path. `files` are (name, text) pairs written beside the document: "injected.js", or pages
    under "pages/". Only files whose text changed are written, so an unchanged variant is not
    rebuilt."""
    exe = Path(program)
    config = exe.parent / "app-config"
    entry = {"url": http_server.url("/app"), **window}
    entry = {key: value for key, value in entry.items() if value is not None}
    document = {
        "windows": [entry],
        "user_agent": {"macos": "", "linux": "", "windows": ""},
        "system_tray": {"macos": False, "linux": False, "windows": False},
        "system_tray_path": "", "proxy_url": "", **(wrapper or {}),
    }
    written = dict((("injected.js", ""),) + tuple(files))
    written["vimo.json"] = json.dumps(document, indent=2)
    for name, text in written.items():
        path = config / name
        if not path.exists() or path.read_text() != text:
            path.write_text(text)
    root = build_tree(exe)
    built = in_build_tree(root, ["cmake", "--build", str(root), "--target", exe.name])
    assert built.returncode == 0, built.stdout + built.stderr
    return exe


def build_tree(program) -> Path:
    """The CMake build tree a built program lies in."""
    return next(p for p in Path(program).parents if (p / "CMakeCache.txt").exists())


def in_build_tree(root: Path, argv: list[str]) -> subprocess.CompletedProcess:
    """Runs a cmake command on the build tree `root`, its output kept. Test folders run side by
    side; one such command at a time in the shared build tree."""
    with open(root / ".vimo-e2e-build.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return subprocess.run(argv, capture_output=True, text=True)


def web_processes(pid, kind="WebKitWebProces"):
    """WebKit's web content processes started by `pid` (the API tells no process id); with
    `kind` "WebKitNetworkPr", its network processes (names are cut at 15 characters)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and name.startswith(kind):
            found.append(int(entry.name))
    return found
