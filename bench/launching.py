"""What the launch benchmarks (bench/startup, bench/extensions) share: the loopback server that
serves each launch its page and notes when pages report, the process tree of a launch and its
unique memory, a private Xvfb, and a fresh profile with its own session bus per launch, inside a
network namespace with only loopback up.
"""

import array
import contextlib
import ctypes
import fcntl
import http.server
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable

REPO = Path(__file__).resolve().parents[1]


# ---------------------------------------------------------------------------------------------
# The loopback server: serves the site of the current launch, notes every path asked for and
# keeps every post with its arrival time.

class Server:
    def __init__(self):
        self._cond = threading.Condition()
        self._site: dict[str, tuple[str, bytes]] = {}
        self.paths: list[str] = []
        self.posts: list[tuple[str, int, bytes]] = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                now = time.monotonic_ns()
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with server._cond:
                    server.posts.append((self.path, now, body))
                    server._cond.notify_all()
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                path = self.path.split("?")[0]
                with server._cond:
                    server.paths.append(path)
                    found = server._site.get(path)
                content_type, body = found or ("text/plain", b"not found")
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/page"
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()

    def arm(self, site: dict[str, tuple[str, bytes]]):
        """Serves `site` ({path: (content type, body)}) from now on and forgets the last launch."""
        with self._cond:
            self._site, self.paths, self.posts = site, [], []

    def wait(self, path: str, count: int, timeout: float) -> list[tuple[int, bytes]]:
        """The arrival times and bodies of the first `count` posts to `path` (fewer when the time
        ran out)."""
        def found():
            return [(t, b) for p, t, b in self.posts if p == path]
        with self._cond:
            self._cond.wait_for(lambda: len(found()) >= count, timeout)
            return found()[:count]


# ---------------------------------------------------------------------------------------------
# Process trees. The driver is a child subreaper, so a helper that double-forks away from its
# parent still ends up below the driver. Only one peer runs at a time: every process below the
# driver that was not there when the peer started (the X server, the launch's bus and the
# accessibility services) is the peer's, including services the peer had the bus start.

PR_SET_CHILD_SUBREAPER = 36


def descendants(infrastructure: set[int] = frozenset()) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], children.get(os.getpid(), [])[:]
    while todo:
        pid = todo.pop()
        if pid not in infrastructure:
            found.append(pid)
        todo += children.get(pid, [])
    return found


def freeze(infrastructure: set[int]) -> list[int]:
    """Stops the peer's whole tree (again while new processes appear) so one snapshot is taken."""
    stopped: set[int] = set()
    while new := set(descendants(infrastructure)) - stopped:
        for pid in new:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                pass
        stopped |= new
    return sorted(stopped)


def end_processes(pids: list[int]):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    left, deadline = set(pids), time.monotonic() + 10
    while left and time.monotonic() < deadline:
        for pid in list(left):
            try:
                os.waitpid(pid, os.WNOHANG)  # ours directly, or after its parent died
            except ChildProcessError:
                pass
            if not os.path.exists(f"/proc/{pid}"):
                left.discard(pid)
        if left:
            time.sleep(0.01)


def cpu_ms(pids: list[int]) -> float:
    """User and system time of the tree's processes and of the children they reaped."""
    ticks = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ticks += sum(int(v) for v in stat[stat.rindex(")") + 2:].split()[11:15])
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def process_name(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


# ---------------------------------------------------------------------------------------------
# Unique memory: the distinct physical frames behind every present page of every process of the
# tree. A frame shared by two processes (a library, shared memory between the UI and the web
# process) counts once; frames that other programs on the machine share do not change the sum.

class _ScanArg(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint64) for n in (
        "size", "flags", "start", "end", "walk_end", "vec", "vec_len", "max_pages",
        "category_inverted", "category_mask", "category_anyof_mask", "return_mask")]


class _Region(ctypes.Structure):
    _fields_ = [("start", ctypes.c_uint64), ("end", ctypes.c_uint64), ("categories", ctypes.c_uint64)]


PAGEMAP_SCAN = (3 << 30) | (ctypes.sizeof(_ScanArg) << 16) | (ord("f") << 8) | 16
PAGE_IS_PRESENT = 1 << 3
USER_SPACE_END = 0x7FFFFFFFF000
PFN_MASK = (1 << 55) - 1


def _present_ranges_by_scan(fd: int):
    """Present ranges from the kernel's PAGEMAP_SCAN (Linux 6.7+): WebKit reserves tens of GiB of
    address space, so reading the whole pagemap of every mapping would take seconds."""
    vec = (_Region * 1024)()
    start = 0
    while start < USER_SPACE_END:
        arg = _ScanArg(size=ctypes.sizeof(_ScanArg), start=start, end=USER_SPACE_END,
                       vec=ctypes.addressof(vec), vec_len=len(vec),
                       category_mask=PAGE_IS_PRESENT, return_mask=PAGE_IS_PRESENT)
        count = fcntl.ioctl(fd, PAGEMAP_SCAN, arg)
        for region in vec[:count]:
            yield region.start, region.end
        start = arg.walk_end


def _resident_mappings(pid: int):
    """Older kernels: every mapping with resident pages, from smaps."""
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(maxsplit=1)[0]
            if "-" in head and not head.endswith(":"):
                low, high = (int(x, 16) for x in head.split("-"))
                current = (low, high) if high <= USER_SPACE_END else None
            elif head == "Rss:" and current and int(line.split()[1]) > 0:
                yield current


def add_frames(pid: int, frames: set[int]):
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        try:
            ranges = list(_present_ranges_by_scan(fd))
        except OSError:
            ranges = list(_resident_mappings(pid))
        for start, end in ranges:
            entries = array.array("Q")
            entries.frombytes(os.pread(fd, (end - start) >> 12 << 3, (start >> 12) << 3))
            frames.update(e & PFN_MASK for e in entries if e >> 63)
    finally:
        os.close(fd)


def unique_mib(pids: list[int]) -> float:
    frames: set[int] = set()
    for pid in pids:
        try:
            add_frames(pid, frames)
        except (FileNotFoundError, ProcessLookupError):
            pass
    frames.discard(0)  # what an unprivileged reader would see for every page
    return len(frames) * os.sysconf("SC_PAGE_SIZE") / 2**20


# ---------------------------------------------------------------------------------------------
# The desktop: one Xvfb for the run, a fresh session bus and profile per launch.

def start_xvfb() -> tuple[subprocess.Popen, str]:
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    answer = b""
    while not answer.endswith(b"\n"):
        if not select.select([read_end], [], [], 30)[0]:
            raise RuntimeError("Xvfb did not start")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        answer += chunk
    os.close(read_end)
    return xvfb, ":" + answer.decode().strip()


def start_bus(directory: Path) -> tuple[subprocess.Popen, str]:
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                            f"--address=unix:path={directory / 'bus'}"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    # A desktop session has its accessibility bus and registry running before any program starts;
    # WebKit asks for them even with NO_AT_BRIDGE, so start them here, outside the timed span.
    a11y = subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.a11y.Bus",
                           "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                          capture_output=True, text=True)
    if a11y.returncode == 0:
        a11y_address = a11y.stdout.strip().strip("(),'")
        subprocess.run(["gdbus", "call", "--address", a11y_address, "--dest", "org.a11y.atspi.Registry",
                        "--object-path", "/org/a11y/atspi/registry", "--method",
                        "org.freedesktop.DBus.Peer.Ping"], capture_output=True)
    return bus, address


def profile_env(profile: Path, display: str, bus_address: str) -> dict[str, str]:
    dirs = {"HOME": "home", "XDG_CONFIG_HOME": "home/.config", "XDG_DATA_HOME": "home/.local/share",
            "XDG_CACHE_HOME": "home/.cache", "XDG_STATE_HOME": "home/.local/state", "XDG_RUNTIME_DIR": "run"}
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "DISPLAY": display,
           "GDK_BACKEND": "x11", "DBUS_SESSION_BUS_ADDRESS": bus_address}
    for variable, sub in dirs.items():
        (profile / sub).mkdir(parents=True, exist_ok=True, mode=0o700)
        env[variable] = str(profile / sub)
    return env


@contextlib.contextmanager
def fresh_profile(prefix: str, display: str, keep: set[int]):
    """A new profile folder with a session bus of its own for one launch: yields the folder and
    the environment of a program started in it. Afterwards the bus ends, and so does every
    process below the driver but `keep` (the launch's own services, and whatever an interrupted
    launch left); the folder goes."""
    profile = Path(tempfile.mkdtemp(prefix=prefix))
    bus = None
    try:
        bus, bus_address = start_bus(profile)
        yield profile, profile_env(profile, display, bus_address)
    finally:
        if bus:
            bus.kill()
            bus.wait()
        end_processes(descendants(keep))
        shutil.rmtree(profile, ignore_errors=True)


def start_program(argv: list[str], env: dict[str, str], profile: Path,
                  at_start: Callable[[int], None] | None = None
                  ) -> tuple[subprocess.Popen, int, set[int]]:
    """Starts `argv` in the profile's home with its output in output.log. Returns the process, the
    time it started (monotonic ns, taken just before the spawn; `at_start` gets it first) and the
    processes below the driver that were there before, which are not the program's."""
    infrastructure = set(descendants())
    with open(profile / "output.log", "wb") as log:
        started = time.monotonic_ns()
        if at_start:
            at_start(started)
        app = subprocess.Popen(argv, env=env, cwd=profile / "home", stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    return app, started, infrastructure


def output_tail(profile: Path) -> str:
    """The end of what the launch's program wrote, for a failure's message."""
    return (profile / "output.log").read_bytes()[-600:].decode(errors="replace")


# ---------------------------------------------------------------------------------------------
# Set-up and build.

def require_root():
    if os.geteuid() != 0:
        sys.exit("run as root: physical frame numbers in /proc/<pid>/pagemap and the network "
                 "namespace both need it")


def rerun_in_netns(script: str):
    """Runs `script` again, with the same arguments and --inside-netns, in a network namespace of
    its own. exec, not a child: an interrupt then reaches the measuring process, which cleans up."""
    os.execvp("unshare", ["unshare", "--net", "--", "/usr/bin/python3", str(Path(script).resolve()),
                          "--inside-netns", *sys.argv[1:]])


def prepare_namespace():
    """Inside the namespace: loopback up, and the driver a child subreaper (see descendants)."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot become a child subreaper")


def raise_priority():
    """Everything from here (X, buses, programs, the server) runs at a higher priority, so other
    work on a shared machine disturbs the timing less; every program the same. Linux keeps a nice
    value per thread, and new threads and processes inherit their creator's."""
    for thread in os.listdir("/proc/self/task"):
        os.setpriority(os.PRIO_PROCESS, int(thread), -10)


def write_wrapper_document(path: Path, url: str):
    """config/vimo.json with its first window opening `url`, written only when that changes the
    file: an unchanged file rebuilds nothing."""
    document = json.loads((REPO / "config" / "vimo.json").read_text())
    document["windows"][0]["url"] = url
    text = json.dumps(document, indent=2) + "\n"
    if not path.exists() or path.read_text() != text:
        path.write_text(text)
