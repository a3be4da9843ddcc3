#!/usr/bin/python3
"""Start-up time and memory of vimo-tavrix, the engine's floor, surf and Chromium's app mode.

One run measures every peer in alternation on a trivial and a ~300 KB page from a loopback
server, each launch with a fresh profile, inside a network namespace of its own with a private
Xvfb and a private session bus per launch. See README.md for what is measured and how.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
BUILD = REPO / "build" / "bench-startup"
BASELINE = REPO / "build" / "bench-startup-baseline"  # --baseline: its source in src/, build in build/
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent))
import pages  # noqa: E402
from launching import (Server, cpu_ms, end_processes, freeze,  # noqa: E402
                       fresh_profile, output_tail, prepare_namespace, process_name,
                       raise_priority, require_root, rerun_in_netns, start_program, start_xvfb,
                       unique_mib, write_wrapper_document)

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
        if self.name == "vimo-baseline":
            return [str(BASELINE / "build" / "vimo-tavrix")]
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
    # The app as another revision built it, started as a user starts it: before/after in one run.
    peers.append(Peer("vimo-baseline", "compositing", {}, True))
    return peers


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
    with fresh_profile("vimo-startup-", display, {xvfb.pid}) as (profile, env):
        server.arm(PAGES[page])
        app, started, infrastructure = start_program(peer.argv(server.url, profile),
                                                     env | peer.env, profile)
        loaded = server.wait("/loaded", 1, LOAD_TIMEOUT)
        if not loaded:
            result.error = (f"no load report within {LOAD_TIMEOUT:.0f} s; output ends with:\n"
                            f"{output_tail(profile)}")
        elif missing := set(PAGES[page]) - set(server.paths):
            result.error = f"load reported without fetching {', '.join(sorted(missing))}"
        else:
            result.startup_ms = (loaded[0][0] - started) / 1e6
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


def build(peers: list[Peer], url: str, baseline: str | None):
    """Builds the floor and a release vimo-tavrix whose wrapper document opens the bench server;
    with `baseline`, also vimo-tavrix from that git revision's tree, with the same document."""
    targets = sorted({"vimo-tavrix" if p.name == "vimo-tavrix" else "vimo-startup-floor"
                      for p in peers if p.name in ("vimo-tavrix", "floor")})
    if not targets and not baseline:
        return
    BUILD.mkdir(parents=True, exist_ok=True)
    wrapper = BUILD / "bench-wrapper.json"
    write_wrapper_document(wrapper, url)
    if targets:
        release_build(REPO, BUILD, wrapper, targets)
    if baseline:
        release_build(baseline_source(baseline), BASELINE / "build", wrapper, ["vimo-tavrix"])


def release_build(source: Path, tree: Path, wrapper: Path, targets: list[str]):
    tree.mkdir(parents=True, exist_ok=True)
    print(f"building {', '.join(targets)} in {tree.relative_to(REPO)}", flush=True)
    with open(tree / "bench-build.log", "wb") as log:
        for command in (["cmake", "-S", str(source), "-B", str(tree), "-G", "Ninja",
                         "-DCMAKE_BUILD_TYPE=Release", "-DVIMO_BUILD_TESTS=OFF",
                         f"-DVIMO_WRAPPER_CONFIG={wrapper}"],
                        ["cmake", "--build", str(tree), "-j", "4", "--target", *targets]):
            if subprocess.run(command, stdout=log, stderr=subprocess.STDOUT).returncode != 0:
                sys.exit(f"build failed, see {tree / 'bench-build.log'}")


def baseline_source(revision: str) -> Path:
    """The tree of `revision` (git archive), unpacked again only when the revision moved."""
    commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--verify", f"{revision}^{{commit}}"],
                            capture_output=True, text=True)
    if commit.returncode != 0:
        sys.exit(f"--baseline: no commit {revision!r} in {REPO}")
    source, stamp = BASELINE / "src", BASELINE / "src-commit"
    if not stamp.exists() or stamp.read_text() != commit.stdout:
        print(f"unpacking {revision} ({commit.stdout.strip()[:12]}) into {source.relative_to(REPO)}",
              flush=True)
        shutil.rmtree(source, ignore_errors=True)
        source.mkdir(parents=True)
        archive = subprocess.Popen(["git", "-C", str(REPO), "archive", commit.stdout.strip()],
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", str(source)], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            sys.exit(f"--baseline: git archive {revision} failed")
        stamp.write_text(commit.stdout)
    return source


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
                p.mode == peer.mode and p.name != "vimo-tavrix"
                and (peer.name == "vimo-tavrix" or p.name != "vimo-baseline")))]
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
    prepare_namespace()
    server = Server()
    build(peers, server.url, args.baseline)
    raise_priority()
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
    parser.add_argument("--baseline", metavar="REVISION",
                        help="also run vimo-tavrix built from this git revision (e.g. main) as"
                             " vimo-baseline, without the compositing switch")
    parser.add_argument("--inside-netns", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    chosen = ([name for name in args.peers.split(",") if name != "vimo-baseline"]
              + (["vimo-baseline"] if args.baseline else []))
    peers = [p for p in all_peers() if p.name in chosen]
    if not peers or args.rounds < 1:
        parser.error("nothing to measure")
    if args.inside_netns:
        return measure(args, peers)
    require_root()
    install_missing_peers(peers)
    rerun_in_netns(__file__)


if __name__ == "__main__":
    sys.exit(main())
