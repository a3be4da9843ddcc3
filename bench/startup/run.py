#!/usr/bin/python3
"""Start-up time and memory of vimo-tavrix, the engine's floor, surf and Chromium's app mode.

One run measures every peer in alternation on a trivial and a ~300 KB page from a loopback
server, each launch with a fresh profile, inside a network namespace of its own with a private
Xvfb and a private session bus per launch. See README.md for what is measured and how.
"""

import argparse
import array
import ctypes
import fcntl
import http.server
import json
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
BUILD = REPO / "build" / "bench-startup"
sys.path.insert(0, str(HERE))
import pages  # noqa: E402

PAGES = {"trivial": pages.trivial_site(), "300 KB": pages.heavy_site()}
LOAD_TIMEOUT = 30.0
NO_COMPOSITING = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}


@dataclass
class Peer:
    name: str
    mode: str  # what the report calls the compositing mode
    env: dict[str, str]
    webkit: bool  # whether WebKit's threaded compositor tells which mode really ran

    def argv(self, url: str, profile: Path) -> list[str]:
        if self.name == "vimo-tavrix":
            return [str(BUILD / "vimo-tavrix")]  # its address is compiled in
        if self.name == "floor":
            return [str(BUILD / "bench" / "startup" / "vimo-startup-floor"), url]
        if self.name == "surf":
            return ["surf", url]
        return ["chromium", f"--app={url}", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile / 'chromium'}", "--password-store=basic",
                "--window-size=1200,800"]


def all_peers() -> list[Peer]:
    peers = []
    for name in ("vimo-tavrix", "floor", "surf"):
        peers.append(Peer(name, "compositing", {}, True))
        peers.append(Peer(name, "no compositing", NO_COMPOSITING, True))
    peers.append(Peer("chromium", "--disable-gpu", {}, False))
    return peers


# ---------------------------------------------------------------------------------------------
# The loopback server: serves the page of the current launch and notes when `load` is reported.

class Server:
    def __init__(self):
        self._cond = threading.Condition()
        self._site: dict[str, tuple[str, bytes]] = {}
        self._loaded_at: int | None = None
        self.paths: list[str] = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                now = time.monotonic_ns()
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path == "/loaded":
                    with server._cond:
                        if server._loaded_at is None:
                            server._loaded_at = now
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
        self.url = f"http://127.0.0.1:{self._httpd.server_address[1]}/page"
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()

    def arm(self, site: dict[str, tuple[str, bytes]]):
        with self._cond:
            self._site, self._loaded_at, self.paths = site, None, []

    def wait_loaded(self, timeout: float) -> int | None:
        with self._cond:
            self._cond.wait_for(lambda: self._loaded_at is not None, timeout)
            return self._loaded_at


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


def has_threaded_compositor(pids: list[int]) -> bool:
    for pid in pids:
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    if "Compositor" in f.read():  # WebKit's ThreadedCompositor (name cut to 15)
                        return True
        except OSError:
            continue
    return False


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
# Private memory per process: pages that only this process maps (Private_Clean + Private_Dirty in
# smaps), by what they belong to. It tells where a program stands above the floor; the tree's
# unique memory above is the figure that counts shared pages once.

CATEGORIES = ("binary", "libraries", "heap", "anonymous", "other")


def process_role(pid: int, started: int) -> str:
    if pid == started:
        return "UI"
    name = process_name(pid)
    return name if name.startswith("WebKit") else "other processes"


def private_pages(pid: int) -> tuple[dict[str, float], dict[str, float], dict[str, float]]:
    """Private KiB of one process by category and by library file (every library it maps), and
    the resident KiB of each library, shared pages included."""
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        exe = None
    categories = dict.fromkeys(CATEGORIES, 0.0)
    libraries: dict[str, float] = {}
    resident: dict[str, float] = {}
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else ""
                if ".so" in Path(name).name:  # listed even when every page is shared
                    libraries.setdefault(Path(name).name, 0.0)
                continue
            if fields[0] == "Rss:" and ".so" in Path(name).name:
                library = Path(name).name
                resident[library] = resident.get(library, 0.0) + float(fields[1])
            if fields[0] not in ("Private_Clean:", "Private_Dirty:"):
                continue
            kib = float(fields[1])
            if not kib:
                continue
            if name == exe:
                categories["binary"] += kib
            elif ".so" in Path(name).name:
                categories["libraries"] += kib
                library = Path(name).name
                libraries[library] = libraries.get(library, 0.0) + kib
            elif name == "[heap]":
                categories["heap"] += kib
            elif name == "" or name.startswith("[stack"):
                categories["anonymous"] += kib
            else:
                categories["other"] += kib
    return categories, libraries, resident


def breakdown(pids: list[int], started: int) -> dict[str, dict]:
    """Per role (the UI process, each kind of WebKit process): private KiB by category and library."""
    roles: dict[str, dict] = {}
    for pid in pids:
        try:
            categories, libraries, resident = private_pages(pid)
        except OSError:
            continue
        role = roles.setdefault(process_role(pid, started),
                                {"categories": dict.fromkeys(CATEGORIES, 0.0), "libraries": {},
                                 "resident": {}})
        for key, kib in resident.items():
            role["resident"][key] = role["resident"].get(key, 0.0) + kib
        for key, kib in categories.items():
            role["categories"][key] += kib
        for key, kib in libraries.items():
            role["libraries"][key] = role["libraries"].get(key, 0.0) + kib
    return roles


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


@dataclass
class Launch:
    peer: Peer
    page: str
    startup_ms: float | None = None
    unique_mib: float | None = None
    cpu_ms: float | None = None
    composited: bool | None = None
    processes: list[str] = field(default_factory=list)
    private: dict[str, dict] = field(default_factory=dict)  # breakdown(), by process role
    error: str = ""


def launch(peer: Peer, page: str, server: Server, xvfb: subprocess.Popen, display: str,
           settle: float) -> Launch:
    result = Launch(peer, page)
    profile = Path(tempfile.mkdtemp(prefix="vimo-startup-"))
    bus = None
    try:
        bus, bus_address = start_bus(profile)
        env = profile_env(profile, display, bus_address) | peer.env
        server.arm(PAGES[page])
        infrastructure = set(descendants())
        with open(profile / "output.log", "wb") as log:
            started = time.monotonic_ns()
            app = subprocess.Popen(peer.argv(server.url, profile), env=env, cwd=profile / "home",
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        loaded = server.wait_loaded(LOAD_TIMEOUT)
        if loaded is None:
            tail = (profile / "output.log").read_bytes()[-600:].decode(errors="replace")
            result.error = f"no load report within {LOAD_TIMEOUT:.0f} s; output ends with:\n{tail}"
        elif missing := set(PAGES[page]) - set(server.paths):
            result.error = f"load reported without fetching {', '.join(sorted(missing))}"
        else:
            result.startup_ms = (loaded - started) / 1e6
            time.sleep(settle)
        pids = freeze(infrastructure)
        if result.startup_ms is not None:
            result.unique_mib = unique_mib(pids)
            result.cpu_ms = cpu_ms(pids)
            result.composited = has_threaded_compositor(pids) if peer.webkit else None
            result.processes = sorted(process_name(p) for p in pids)
            result.private = breakdown(pids, app.pid)
        end_processes(pids)
        app.wait()
    finally:
        if bus:
            bus.kill()
            bus.wait()
        # the launch's own services, and whatever an interrupted launch left
        end_processes(descendants({xvfb.pid}))
        shutil.rmtree(profile, ignore_errors=True)
    return result


# ---------------------------------------------------------------------------------------------
# Set-up, build and report.

def install_missing_peers(peers: list[Peer]):
    """Debian's surf and chromium, each named as its package."""
    missing = sorted({p.name for p in peers if p.name in ("surf", "chromium") and not shutil.which(p.name)})
    if missing:
        print(f"installing {' '.join(missing)} (apt-get)", flush=True)
        env = os.environ | {"DEBIAN_FRONTEND": "noninteractive"}
        subprocess.run(["apt-get", "update", "-q"], check=True, env=env)
        subprocess.run(["apt-get", "install", "-y", "-q", *missing], check=True, env=env)


def build(peers: list[Peer], url: str):
    """Builds the floor and a release vimo-tavrix whose wrapper document opens the bench server."""
    targets = sorted({"vimo-tavrix" if p.name == "vimo-tavrix" else "vimo-startup-floor"
                      for p in peers if p.name in ("vimo-tavrix", "floor")})
    if not targets:
        return
    BUILD.mkdir(parents=True, exist_ok=True)
    document = json.loads((REPO / "config" / "vimo.json").read_text())
    document["windows"][0]["url"] = url
    wrapper = BUILD / "bench-wrapper.json"
    text = json.dumps(document, indent=2) + "\n"
    if not wrapper.exists() or wrapper.read_text() != text:  # an unchanged file rebuilds nothing
        wrapper.write_text(text)
    print(f"building {', '.join(targets)} in {BUILD.relative_to(REPO)}", flush=True)
    with open(BUILD / "bench-build.log", "wb") as log:
        for command in (["cmake", "-S", str(REPO), "-B", str(BUILD), "-G", "Ninja",
                         "-DCMAKE_BUILD_TYPE=Release", "-DVIMO_BUILD_TESTS=OFF",
                         f"-DVIMO_WRAPPER_CONFIG={wrapper}"],
                        ["cmake", "--build", str(BUILD), "-j", "4", "--target", *targets]):
            if subprocess.run(command, stdout=log, stderr=subprocess.STDOUT).returncode != 0:
                sys.exit(f"build failed, see {BUILD / 'bench-build.log'}")


def ratio(a: float, b: float) -> str:
    return f"{a / b:.2f}x" if a and b else "-"


def private_report(launches: list[Launch], peers: list[Peer]):
    """vimo-tavrix against the floor, process by process: medians of the private MiB by category,
    and the libraries vimo-tavrix's processes map that the floor's never do."""
    def median_of(runs: list[Launch], role: str, pick) -> float:
        return statistics.median(pick(x.private.get(role)) for x in runs) / 1024

    for page in PAGES:
        for mode in sorted({p.mode for p in peers}):
            app = [x for x in launches if x.peer.name == "vimo-tavrix" and x.peer.mode == mode
                   and x.page == page and x.private]
            floor = [x for x in launches if x.peer.name == "floor" and x.peer.mode == mode
                     and x.page == page and x.private]
            if not app or not floor:
                continue
            print(f"\nprivate MiB per process, {page} page, {mode} (medians of {len(app)} and "
                  f"{len(floor)} launches): vimo-tavrix, floor, difference")
            roles = sorted({r for x in app + floor for r in x.private}, key=lambda r: (r != "UI", r))
            for role in roles:
                for category in (*CATEGORIES, "total"):
                    def pick(found, category=category):
                        if not found:
                            return 0.0
                        if category == "total":
                            return sum(found["categories"].values())
                        return found["categories"][category]
                    mine, theirs = median_of(app, role, pick), median_of(floor, role, pick)
                    print(f"  {role:<21} {category:<10} {mine:7.2f} {theirs:7.2f} {mine - theirs:+7.2f}")
                floor_libraries = {name for x in floor for name in (x.private.get(role) or {}).get("libraries", {})}
                extra = sorted({name for x in app for name in (x.private.get(role) or {}).get("libraries", {})}
                               - floor_libraries)
                if extra:
                    shown = ", ".join(
                        f"{name} {median_of(app, role, lambda f, n=name: (f or {}).get('libraries', {}).get(n, 0.0)):.2f}"
                        for name in extra)
                    print(f"  {role}: libraries the floor's does not load: {shown}")
                names = {n for x in app + floor for n in (x.private.get(role) or {}).get("resident", {})}
                grown = sorted(((median_of(app, role, lambda f, n=n: (f or {}).get("resident", {}).get(n, 0.0))
                                 - median_of(floor, role, lambda f, n=n: (f or {}).get("resident", {}).get(n, 0.0)), n)
                                for n in names), reverse=True)
                shown = ", ".join(f"{n} {d:+.2f}" for d, n in grown[:8] if d >= 0.05)
                if shown:
                    print(f"  {role}: most resident library pages above the floor's: {shown}")


def report(launches: list[Launch], peers: list[Peer], rounds: int, settle: float):
    def values(peer: Peer, page: str, attribute: str) -> list[float]:
        return [getattr(x, attribute) for x in launches
                if x.peer is peer and x.page == page and getattr(x, attribute) is not None]

    def median(peer: Peer, page: str, attribute: str) -> float | None:
        found = values(peer, page, attribute)
        return statistics.median(found) if found else None

    def spread(peer: Peer, page: str, attribute: str, digits: int) -> str:
        found = values(peer, page, attribute)
        if not found:
            return "-"
        return (f"{statistics.median(found):.{digits}f} "
                f"({min(found):.{digits}f}-{max(found):.{digits}f})")

    print(f"\nMedians of {rounds} rounds (min-max); memory and CPU time taken {settle:g} s after the"
          " load report.\nmode: 'compositing' = WEBKIT_DISABLE_COMPOSITING_MODE unset, 'no compositing'"
          " = set to 1;\n'composited' = launches whose web process ran WebKit's threaded compositor.")
    for page in PAGES:
        size = sum(len(body) for _, body in PAGES[page].values())
        print(f"\n== {page} page ({size / 1024:.1f} KiB) ==")
        print(f"{'peer':<12} {'mode':<15} {'start-up ms':>17} {'unique MiB':>17} {'CPU ms':>17} "
              f"{'composited':>10} {'failed':>6}")
        for peer in peers:
            mine = [x for x in launches if x.peer is peer and x.page == page]
            comp = [x.composited for x in mine if x.composited is not None]
            print(f"{peer.name:<12} {peer.mode:<15} {spread(peer, page, 'startup_ms', 0):>17} "
                  f"{spread(peer, page, 'unique_mib', 1):>17} {spread(peer, page, 'cpu_ms', 0):>17} "
                  f"{f'{sum(comp)}/{len(comp)}' if comp else 'n/a':>10} "
                  f"{sum(1 for x in mine if x.error):>6}")
        print("ratios of medians (start-up, unique memory, CPU):")
        for peer in peers:
            if peer.name not in ("vimo-tavrix", "floor"):
                continue
            others = [p for p in peers if p is not peer and (p.name == "chromium" or (
                p.mode == peer.mode and p.name != "vimo-tavrix"))]
            parts = [f"vs {other.name}: " + ", ".join(
                ratio(median(peer, page, a), median(other, page, a))
                for a in ("startup_ms", "unique_mib", "cpu_ms")) for other in others]
            if parts:
                print(f"  {peer.name} ({peer.mode}): " + "; ".join(parts))
    private_report(launches, peers)
    print("\nprocess trees after load (first launch of each):")
    for peer in peers:
        first = next((x for x in launches if x.peer is peer and x.processes), None)
        if first:
            counts: dict[str, int] = {}
            for name in first.processes:
                counts[name] = counts.get(name, 0) + 1
            print(f"  {peer.name} ({peer.mode}): "
                  + ", ".join(n + (f" x{c}" if c > 1 else "") for n, c in counts.items()))
    for x in launches:
        if x.error:
            print(f"\nfailed: {x.peer.name} ({x.peer.mode}) on the {x.page} page: {x.error}")


def measure(args, peers: list[Peer]):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot become a child subreaper")
    server = Server()
    build(peers, server.url)
    # Everything from here (X, buses, peers, the server) runs at a higher priority, so other work
    # on a shared machine disturbs the timing less; every peer the same. Linux keeps a nice value
    # per thread, and new threads and processes inherit their creator's.
    for thread in os.listdir("/proc/self/task"):
        os.setpriority(os.PRIO_PROCESS, int(thread), -10)
    xvfb, display = start_xvfb()
    launches: list[Launch] = []
    load_before = os.getloadavg()[0]
    try:
        print("warm-up: one launch of each peer on the trivial page, not counted", flush=True)
        for peer in peers:
            warm = launch(peer, "trivial", server, xvfb, display, 0)
            if warm.error:
                print(f"  {peer.name} ({peer.mode}): {warm.error}", flush=True)
        pairs = [(peer, page) for peer in peers for page in PAGES]
        for round_number in range(1, args.rounds + 1):
            order = pairs[:]
            random.Random(round_number).shuffle(order)  # no peer always runs after the same one
            for peer, page in order:
                x = launch(peer, page, server, xvfb, display, args.settle)
                launches.append(x)
                shown = (f"{x.startup_ms:7.0f} ms {x.unique_mib:7.1f} MiB" if not x.error
                         else "failed")
                print(f"round {round_number}/{args.rounds}  {peer.name:<11} {peer.mode:<15} "
                      f"{page:<8} {shown}", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
    report(launches, peers, args.rounds, args.settle)
    print(f"\nload average (1 min) of the machine: {load_before:.1f} before, "
          f"{os.getloadavg()[0]:.1f} after the launches ({os.cpu_count()} CPUs)")
    if args.json:
        Path(args.json).write_text(json.dumps([{
            "peer": x.peer.name, "mode": x.peer.mode, "page": x.page, "startup_ms": x.startup_ms,
            "unique_mib": x.unique_mib, "cpu_ms": x.cpu_ms, "composited": x.composited, "processes": x.processes,
            "private_kib": x.private,
            "error": x.error} for x in launches], indent=1) + "\n")
    return 1 if any(x.error for x in launches) else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="launches of each peer on each page (5)")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds between the load report and the memory snapshot (1)")
    parser.add_argument("--peers", default="vimo-tavrix,floor,surf,chromium",
                        help="comma-separated subset of vimo-tavrix,floor,surf,chromium")
    parser.add_argument("--json", help="also write every launch's figures to this file")
    parser.add_argument("--inside-netns", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    chosen = args.peers.split(",")
    peers = [p for p in all_peers() if p.name in chosen]
    if not peers or args.rounds < 1:
        parser.error("nothing to measure")
    if args.inside_netns:
        return measure(args, peers)
    if os.geteuid() != 0:
        sys.exit("run as root: physical frame numbers in /proc/<pid>/pagemap and the network "
                 "namespace both need it")
    install_missing_peers(peers)
    # exec, not a child: an interrupt then reaches the measuring process, which cleans up
    os.execvp("unshare", ["unshare", "--net", "--", "/usr/bin/python3", str(Path(__file__).resolve()),
                          "--inside-netns", *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
