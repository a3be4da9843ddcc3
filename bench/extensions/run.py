#!/usr/bin/python3
"""What hosting web extensions costs the app: start-up and memory with none, one and two of
Debian's extensions, the time a page load takes with and without an extension whose content
script matches it, and the time from the Extensions menu to an extension page's `load`.

Each launch has a fresh profile, a private session bus and runs inside a network namespace with
only loopback, like the start-up benchmark, with the same machinery (bench/launching.py). See
README.md.
"""

import argparse
import json
import os
import random
import shutil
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
sys.path.insert(0, str(HERE.parent))
import launching  # noqa: E402
from launching import Server  # noqa: E402

WEBEXT = Path("/usr/share/webext")
DEBIAN_QUERIES = WEBEXT / "debian-buttons"
FORM_HISTORY = WEBEXT / "form-history-control"
TARGET = "vimo-bench-extensions"
LOAD_TIMEOUT = 30.0
BACKGROUND_SETTLE = 3.0

# Start-up: the same build with its extensions folder holding these.
STARTUP_SETS = {
    "none": [],
    "debian-buttons": [DEBIAN_QUERIES],
    "form-history-control": [FORM_HISTORY],
    "both": [DEBIAN_QUERIES, FORM_HISTORY],
}
# Page loads: form-history-control's content script (five scripts, one style sheet) matches
# every http page.
# "one-line" (bench/extensions/one-line) runs one statement: the cost of running any content script.
INJECTION_SETS = {"none": [], "one-line": [HERE / "one-line"], "form-history-control": [FORM_HISTORY],
                  "both": [DEBIAN_QUERIES, FORM_HISTORY]}
# Background pages: one, two and three extensions with one each (two small ones of the end-to-end
# tests beside form-history-control), for what each further background costs.
FIXTURES = REPO / "tests" / "e2e" / "extensions"
BACKGROUND_SETS = {"none": [], "1 background": [FORM_HISTORY],
                   "2 backgrounds": [FIXTURES / "worker", FORM_HISTORY],
                   "3 backgrounds": [FIXTURES / "worker", FIXTURES / "surfaces", FORM_HISTORY]}


# ---------------------------------------------------------------------------------------------
# The pages. Every page posts to the server; the server keeps each post with its arrival time.

def report_script(path: str, body: str) -> str:
    return ("<script>addEventListener('load',function(){setTimeout(function(){"
            f"var x=new XMLHttpRequest();x.open('POST','{path}',true);x.send({body})"
            "},0)});</script>")


def start_page() -> bytes:
    return ("<!doctype html><html><head><meta charset=utf-8><title>Start</title>"
            + report_script("/loaded", "''") + "</head><body><h1>Hello</h1></body></html>").encode()


def form_page(loads: int) -> bytes:
    """A page with a form (what form-history-control's content script works on) that reloads
    itself `loads` times, posting its navigation timing after each load."""
    fields = "".join(f"<label>Field {i} <input name=f{i} value='v{i}'></label><br>" for i in range(12))
    text = "<p>" + " ".join(f"Paragraph text {i}." for i in range(200)) + "</p>"
    script = (
        "<script>addEventListener('load',function(){setTimeout(function(){"
        "var t=performance.getEntriesByType('navigation')[0];"
        "var n=Number(new URLSearchParams(location.search).get('n')||0);"
        "var x=new XMLHttpRequest();x.open('POST','/timing',true);"
        f"x.onloadend=function(){{if(n+1<{loads})location.replace('/page?n='+(n+1));}};"
        "x.send(JSON.stringify({n:n,dcl:t.domContentLoadedEventEnd,load:t.loadEventStart}))"
        "},0)});</script>")
    return ("<!doctype html><html><head><meta charset=utf-8><title>Form</title>" + script
            + "</head><body><form action=/sent>" + fields + "<textarea name=t>text</textarea>"
            "<button>Send</button></form>" + text + "</body></html>").encode()


def popup_extension(folder: Path, port: int):
    """An extension whose popup tells the server when it has loaded."""
    folder.mkdir(parents=True)
    (folder / "manifest.json").write_text(json.dumps({
        "manifest_version": 2, "name": "Bench popup", "version": "1",
        "browser_action": {"default_title": "Bench popup", "default_popup": "popup.html"}}))
    (folder / "popup.html").write_text(
        "<!doctype html><html><head><meta charset=utf-8><title>Bench popup</title>"
        "<script src=popup.js></script></head><body><h1>Popup</h1></body></html>")
    (folder / "popup.js").write_text(
        "addEventListener('load', () => setTimeout(() => fetch("
        f"'http://127.0.0.1:{port}/popup', {{method: 'POST', mode: 'no-cors'}}), 0));\n")


# ---------------------------------------------------------------------------------------------
# Floods: an extension with the `storage` permission alone (and tabs.sendMessage, which needs no
# permission) floods the app, while the site's page calls the app's bridge again and again and
# times each call.

FLOOD_FRAMES = 40
# Each flood, as the background page runs it once a content script says the frames are there.
FLOODS = {
    "get x150": """
      await browser.storage.local.set({big: 'g'.repeat(9 * MiB)});
      ready = async () => Promise.all(Array.from({length: 150}, () => browser.storage.local.get(null)));""",
    "set x1": """
      ready = async () => browser.storage.local.set({big: 's'.repeat(9 * MiB)});""",
    "set x6": """
      ready = async () => Promise.all(Array.from('abcdef', (c) =>
        browser.storage.local.set({big: c.repeat(9 * MiB)})));""",
    "tabs.sendMessage 31 MiB": """
      ready = async (tab) => browser.tabs.sendMessage(tab, {big: 'm'.repeat(31 * MiB)});""",
}
FLOOD_SETTLE = 3.0
FLOOD_TIMEOUT = 240.0


def flood_extension(folder: Path, port: int, flood: str):
    """The flooding extension: its background runs `FLOODS[flood]`, two seconds after the top
    frame's content script says the page and its frames have loaded; its content script runs in
    every frame and listens to what the flood sends there."""
    folder.mkdir(parents=True)
    (folder / "manifest.json").write_text(json.dumps({
        "manifest_version": 2, "name": "Bench flood", "version": "1", "permissions": ["storage"],
        "background": {"scripts": ["background.js"]},
        "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["content.js"],
                             "all_frames": True}]}))
    post = (f"(path, body) => fetch('http://127.0.0.1:{port}' + path, "
            "{method: 'POST', mode: 'no-cors', body: JSON.stringify(body)})")
    (folder / "background.js").write_text(f"""
const MiB = 1024 * 1024;
const post = {post};
let ready = null;
const setUp = (async () => {{ {FLOODS[flood]}
}})();
browser.runtime.onMessage.addListener((message, sender) => {{
  if (!message.ready) return;
  setUp.then(() => new Promise((go) => setTimeout(go, 2000))).then(async () => {{
    post('/flood-start', {{t: Date.now()}});
    let outcome = 'done';
    try {{ await ready(sender.tab.id); }} catch (error) {{ outcome = String(error.message); }}
    post('/flood-done', {{t: Date.now(), outcome}});
  }});
}});
""")
    (folder / "content.js").write_text("""
let heard = 0;
browser.storage.onChanged.addListener(() => { heard += 1; });
browser.runtime.onMessage.addListener(() => { heard += 1; });
if (window === top) {
  addEventListener('load', () => setTimeout(() => browser.runtime.sendMessage({ready: true}), 500));
}
""")


def flood_page() -> bytes:
    """The site's page: 40 frames, and a loop of bridge calls, each timed, posted every half
    second as [start (ms since the epoch), duration ms] pairs."""
    frames = "".join("<iframe src=/frame width=20 height=20></iframe>" for _ in range(FLOOD_FRAMES))
    script = """<script>
const calls = [];
const win = __VIMO_NATIVE__.window.getCurrentWindow();
(async () => {
  for (;;) {
    const start = Date.now(), t = performance.now();
    await win.isFullscreen();
    calls.push([start, performance.now() - t]);
    await new Promise((go) => setTimeout(go, 10));
  }
})();
setInterval(() => {
  const x = new XMLHttpRequest();
  x.open('POST', '/calls', true);
  x.send(JSON.stringify(calls.splice(0)));
}, 500);
</script>"""
    return ("<!doctype html><html><head><meta charset=utf-8><title>Flood</title></head><body>"
            + frames + script + "</body></html>").encode()


def flood_launch(exe: Path, flood: str, server: Server, keep: set[int], display: str) -> "Launch":
    result = Launch("floods", flood)
    with launching.fresh_profile("vimo-ext-bench-", display, keep) as (profile, env):
        server.arm({"/page": ("text/html; charset=utf-8", flood_page()),
                    "/frame": ("text/html; charset=utf-8", b"<!doctype html><p>frame</p>")})
        app, _, infrastructure = launching.start_program([str(exe)], env, profile)
        started = server.wait("/flood-start", 1, LOAD_TIMEOUT * 2)
        done = server.wait("/flood-done", 1, FLOOD_TIMEOUT) if started else []
        if not started or not done:
            result.error = "the flood did not " + ("start" if not started else "end")
        else:
            time.sleep(FLOOD_SETTLE)
            start = json.loads(started[0][1])["t"]
            end = json.loads(done[0][1])
            result.flood_ms = end["t"] - start
            result.outcome = end["outcome"]
            calls = [c for _, body in server.wait("/calls", 10**6, 0) for c in json.loads(body)]
            before = [d for t, d in calls if t + d < start]
            during = [d for t, d in calls if t + d >= start]
            result.idle_stall_ms = max(before, default=None)
            result.stall_ms = max(during, default=None)
            result.calls = len(during)
            try:
                status = Path(f"/proc/{app.pid}/status").read_text()
                result.peak_mib = int(status.split("VmHWM:")[1].split()[0]) / 1024
            except (OSError, IndexError):
                pass
        if result.error:
            result.error += f"; output ends with:\n{launching.output_tail(profile)}"
        launching.end_processes(launching.freeze(infrastructure))
        app.wait()
    return result


def site(page: bytes) -> dict[str, tuple[str, bytes]]:
    return {"/page": ("text/html; charset=utf-8", page)}


# ---------------------------------------------------------------------------------------------
# The window map: xev on the root window prints a line for each top-level window mapped.

class MapWatch:
    def __init__(self, display: str):
        self._first: int | None = None
        self._after = 0
        self._cond = threading.Condition()
        self.xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     env={"DISPLAY": display, "PATH": os.environ["PATH"]},
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        mapped = False
        for line in self.xev.stdout:
            now = time.monotonic_ns()
            if line.startswith("MapNotify"):
                mapped = True
            elif mapped and "override" in line:
                mapped = False
                if "override NO" in line:
                    with self._cond:
                        if self._first is None and now >= self._after:
                            self._first = now
                        self._cond.notify_all()

    def arm(self, after: int):
        with self._cond:
            self._first, self._after = None, after

    def wait(self, timeout: float) -> int | None:
        with self._cond:
            self._cond.wait_for(lambda: self._first is not None, timeout)
            return self._first

    def stop(self):
        self.xev.kill()
        self.xev.wait()


# ---------------------------------------------------------------------------------------------
# One launch of the app with `extensions` in its folder.

@dataclass
class Launch:
    part: str
    setting: str
    mapped_ms: float | None = None
    loaded_ms: float | None = None
    unique_mib: float | None = None
    loads_ms: list[float] = field(default_factory=list)
    dcl_ms: list[float] = field(default_factory=list)
    popup_ms: float | None = None
    popup_mapped_ms: float | None = None
    web_processes: int | None = None
    flood_ms: float | None = None
    outcome: str = ""
    idle_stall_ms: float | None = None
    stall_ms: float | None = None
    calls: int | None = None
    peak_mib: float | None = None
    error: str = ""


def fill_folder(folder: Path, extensions: list[Path]):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for extension in extensions:
        shutil.copytree(extension, folder / extension.name)


def launch(exe: Path, part: str, setting: str, page: bytes, server: Server, keep: set[int],
           display: str, watch: MapWatch, args, during=None) -> Launch:
    """`keep`: the run's own processes (X, xev, the window manager)."""
    result = Launch(part, setting)
    with launching.fresh_profile("vimo-ext-bench-", display, keep) as (profile, env):
        server.arm(site(page))
        app, started, infrastructure = launching.start_program([str(exe)], env, profile,
                                                               at_start=watch.arm)
        loaded = server.wait("/loaded", 1, LOAD_TIMEOUT) if part != "injection" else []
        if part == "injection":
            timings = server.wait("/timing", args.loads, LOAD_TIMEOUT + args.loads)
            if len(timings) < args.loads:
                result.error = f"{len(timings)} of {args.loads} loads reported"
            # The first loads wait for the extensions to load and warm the caches.
            for _, body in timings[2:]:
                sent = json.loads(body)
                result.loads_ms.append(sent["load"])
                result.dcl_ms.append(sent["dcl"])
        elif not loaded:
            result.error = "no load report"
        else:
            result.loaded_ms = (loaded[0][0] - started) / 1e6
            mapped = watch.wait(1.0)
            result.mapped_ms = (mapped - started) / 1e6 if mapped else None
            # Background pages start once the extensions have loaded, beside the first page load.
            time.sleep(max(args.settle, BACKGROUND_SETTLE) if part == "backgrounds" else args.settle)
            if during:
                during(result, app, env)
        if result.error:
            result.error += f"; output ends with:\n{launching.output_tail(profile)}"
        pids = launching.freeze(infrastructure)
        if part in ("startup", "backgrounds") and not result.error:
            result.unique_mib = launching.unique_mib(pids)
            result.web_processes = sum(1 for pid in pids if is_web_process(pid))
        launching.end_processes(pids)
        app.wait()
    return result


def is_web_process(pid: int) -> bool:
    try:
        return b"WebKitWebProcess" in Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return False


def open_popup(server: Server, watch: MapWatch):
    """Chooses the extension's page in the Extensions menu, as a user would, and times its load."""
    def during(result: Launch, app, env):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                               env=env, capture_output=True, text=True).stdout.split()
        if not found:
            result.error = "no window to open the menu in"
            return
        subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], env=env, check=True)
        # The menu bar: the application's own, File, Edit, View, Navigation, then Extensions.
        subprocess.run(["xdotool", "key", "--delay", "150", "F10"] + ["Right"] * 5 + ["Down"],
                       env=env, check=True)
        time.sleep(0.3)
        chosen = time.monotonic_ns()
        watch.arm(chosen)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        popup = server.wait("/popup", 1, 10)
        if not popup:
            result.error = "the popup did not report its load"
            return
        result.popup_ms = (popup[0][0] - chosen) / 1e6
        mapped = watch.wait(1.0)
        result.popup_mapped_ms = (mapped - chosen) / 1e6 if mapped else None
    return during


# ---------------------------------------------------------------------------------------------
# Build and report.

def build(build_dir: Path, url: str) -> Path:
    """The app variant `vimo-bench-extensions` of `build_dir`, with the wrapper document opening
    the bench server; only its embedded documents and the link are rebuilt."""
    if not (build_dir / "CMakeCache.txt").exists():
        preset = build_dir.name
        print(f"configuring {build_dir.relative_to(REPO)} (cmake --preset {preset})", flush=True)
        subprocess.run(["cmake", "--preset", preset], cwd=REPO, check=True, stdout=subprocess.DEVNULL)
    exe = build_dir / "bench" / "extensions" / TARGET
    config = exe.parent / "app-config"
    if not config.is_dir():  # a tree configured before this benchmark existed
        subprocess.run(["cmake", str(build_dir)], check=True, stdout=subprocess.DEVNULL)
    launching.write_wrapper_document(config / "vimo.json", url)
    print(f"building {TARGET} in {build_dir.relative_to(REPO)}", flush=True)
    built = subprocess.run(["cmake", "--build", str(build_dir), "-j", "3", "--target", TARGET],
                           capture_output=True, text=True)
    if built.returncode != 0:
        sys.exit(built.stdout[-3000:] + built.stderr[-3000:])
    return exe


def spread(values: list[float], digits: int = 0) -> str:
    if not values:
        return "-"
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def report(launches: list[Launch], args):
    def of(part, setting, attribute):
        return [getattr(x, attribute) for x in launches
                if x.part == part and x.setting == setting and getattr(x, attribute) is not None]

    if "startup" in args.parts:
        print(f"\n== start-up, medians of {args.rounds} launches (min-max) ==")
        print(f"{'extensions':<22} {'window mapped ms':>18} {'page load ms':>18} {'unique MiB':>20}")
        for setting in STARTUP_SETS:
            print(f"{setting:<22} {spread(of('startup', setting, 'mapped_ms')):>18} "
                  f"{spread(of('startup', setting, 'loaded_ms')):>18} "
                  f"{spread(of('startup', setting, 'unique_mib'), 1):>20}")
        base = of("startup", "none", "loaded_ms")
        base_mib = of("startup", "none", "unique_mib")
        for setting in list(STARTUP_SETS)[1:]:
            mine, mib = of("startup", setting, "loaded_ms"), of("startup", setting, "unique_mib")
            if base and mine and base_mib and mib:
                print(f"  {setting}: {statistics.median(mine) - statistics.median(base):+.0f} ms to the "
                      f"page load, {statistics.median(mib) - statistics.median(base_mib):+.1f} MiB")
    if "backgrounds" in args.parts:
        print(f"\n== background pages, medians of {args.rounds} launches (min-max) ==")
        print(f"{'extensions':<22} {'web processes':>14} {'unique MiB':>20}")
        base_mib = of("backgrounds", "none", "unique_mib")
        for setting in BACKGROUND_SETS:
            mib = of("backgrounds", setting, "unique_mib")
            added = (f"  {statistics.median(mib) - statistics.median(base_mib):+.1f} MiB"
                     if base_mib and mib and setting != "none" else "")
            print(f"{setting:<22} {spread(of('backgrounds', setting, 'web_processes')):>14} "
                  f"{spread(mib, 1):>20}{added}")
    if "injection" in args.parts:
        print(f"\n== page loads, {args.loads - 2} counted loads in each of {args.rounds} launches, "
              "navigation start to DOMContentLoaded end and to load; medians (min-max) ==")
        print(f"{'extensions':<22} {'DOMContentLoaded ms':>22} {'load ms':>22}")
        for setting in INJECTION_SETS:
            loads = [v for x in launches if x.part == "injection" and x.setting == setting for v in x.loads_ms]
            dcl = [v for x in launches if x.part == "injection" and x.setting == setting for v in x.dcl_ms]
            print(f"{setting:<22} {spread(dcl, 1):>22} {spread(loads, 1):>22}")
    if "popup" in args.parts:
        print(f"\n== extension page from the Extensions menu, {args.rounds} launches ==")
        print(f"  Return to window mapped: {spread(of('popup', 'bench-popup', 'popup_mapped_ms'))} ms")
        print(f"  Return to the page's load report: {spread(of('popup', 'bench-popup', 'popup_ms'))} ms")
    if "floods" in args.parts:
        print(f"\n== floods, {args.rounds} launches each: the longest bridge call of the site's page "
              "from the flood's start to 3 s after its end, the longest before it, and the UI "
              "process's peak RSS; medians (min-max) ==")
        print(f"{'flood':<26} {'flood ms':>18} {'longest call ms':>20} {'before ms':>16} "
              f"{'peak RSS MiB':>18}  outcome")
        for flood in args.floods:
            outcomes = sorted({x.outcome for x in launches if x.part == "floods" and x.setting == flood})
            print(f"{flood:<26} {spread(of('floods', flood, 'flood_ms')):>18} "
                  f"{spread(of('floods', flood, 'stall_ms')):>20} "
                  f"{spread(of('floods', flood, 'idle_stall_ms')):>16} "
                  f"{spread(of('floods', flood, 'peak_mib')):>18}  {', '.join(outcomes)}")
    for x in launches:
        if x.error:
            print(f"\nfailed: {x.part} with {x.setting}: {x.error}")


def measure(args) -> int:
    launching.prepare_namespace()
    server = Server()
    exe = build(Path(args.build_dir).resolve(), server.url)
    folder = exe.parent / "app-config" / "extensions"
    staging = Path(tempfile.mkdtemp(prefix="vimo-ext-bench-fixtures-"))
    popup_extension(staging / "bench-popup", server.port)
    launching.raise_priority()
    xvfb, display = launching.start_xvfb()
    watch = MapWatch(display)
    keep = {xvfb.pid, watch.xev.pid}
    launches: list[Launch] = []
    load_before = os.getloadavg()
    try:
        runs = []
        if "startup" in args.parts:
            runs += [("startup", s, STARTUP_SETS[s], start_page(), None) for s in STARTUP_SETS]
        if "backgrounds" in args.parts:
            runs += [("backgrounds", s, BACKGROUND_SETS[s], start_page(), None) for s in BACKGROUND_SETS]
        if "injection" in args.parts:
            runs += [("injection", s, INJECTION_SETS[s], form_page(args.loads), None) for s in INJECTION_SETS]
        print("warm-up: one launch, not counted", flush=True)
        fill_folder(folder, [])
        launch(exe, "startup", "none", start_page(), server, keep, display, watch, args)
        for round_number in range(1, args.rounds + 1):
            order = runs[:]
            random.Random(round_number).shuffle(order)
            for part, setting, extensions, page, during in order:
                fill_folder(folder, extensions)
                x = launch(exe, part, setting, page, server, keep, display, watch, args, during)
                launches.append(x)
                shown = ("failed" if x.error else
                         f"{x.loaded_ms:6.0f} ms {x.unique_mib:6.1f} MiB" if part == "startup" else
                         f"{x.web_processes} web processes {x.unique_mib:6.1f} MiB"
                         if part == "backgrounds" else
                         f"load {statistics.median(x.loads_ms):5.1f} ms")
                print(f"round {round_number}/{args.rounds}  {part:<10} {setting:<21} {shown}", flush=True)
        if "floods" in args.parts:
            for round_number in range(1, args.rounds + 1):
                for flood in args.floods:
                    fill_folder(folder, [])
                    flood_extension(folder / "bench-flood", server.port, flood)
                    x = flood_launch(exe, flood, server, keep, display)
                    launches.append(x)
                    shown = ("failed" if x.error else
                             f"flood {x.flood_ms:7.0f} ms, longest call {x.stall_ms:7.0f} ms, "
                             f"peak {x.peak_mib:5.0f} MiB, {x.outcome}")
                    print(f"round {round_number}/{args.rounds}  floods     {flood:<24} {shown}",
                          flush=True)
        if "popup" in args.parts:
            # Keyboard focus and window activation need a window manager.
            openbox = subprocess.Popen(["openbox"], env={"DISPLAY": display, "PATH": os.environ["PATH"]},
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            keep.add(openbox.pid)
            try:
                time.sleep(1)
                fill_folder(folder, [staging / "bench-popup"])
                for round_number in range(1, args.rounds + 1):
                    x = launch(exe, "popup", "bench-popup", start_page(), server, keep, display, watch,
                               args, open_popup(server, watch))
                    launches.append(x)
                    shown = "failed" if x.error else f"{x.popup_ms:6.0f} ms"
                    print(f"round {round_number}/{args.rounds}  popup      bench-popup           {shown}",
                          flush=True)
            finally:
                openbox.terminate()
                openbox.wait()
    finally:
        watch.stop()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(staging, ignore_errors=True)
        fill_folder(folder, [])
    report(launches, args)
    load_after = os.getloadavg()
    print(f"\nload average (1, 5, 15 min): {' '.join(f'{v:.1f}' for v in load_before)} before, "
          f"{' '.join(f'{v:.1f}' for v in load_after)} after ({os.cpu_count()} CPUs)")
    if args.json:
        Path(args.json).write_text(json.dumps([x.__dict__ for x in launches], indent=1) + "\n")
    return 1 if any(x.error for x in launches) else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="launches of each setting (5)")
    parser.add_argument("--loads", type=int, default=22,
                        help="page loads per launch for the injection part, the first 2 not counted (22)")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds between the page load and the memory snapshot (1)")
    parser.add_argument("--parts", default="startup,backgrounds,injection,popup",
                        help="comma-separated subset of startup,backgrounds,injection,popup,floods "
                        "(floods is not in the default set)")
    parser.add_argument("--build-dir", default=str(REPO / "build" / "release"),
                        help="build tree of a preset (build/release; configured when missing)")
    parser.add_argument("--floods", default=",".join(FLOODS),
                        help=f"the floods part's floods, comma-separated ({','.join(FLOODS)})")
    parser.add_argument("--json", help="also write every launch's figures to this file")
    parser.add_argument("--inside-netns", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.parts = args.parts.split(",")
    args.floods = args.floods.split(",")
    if args.rounds < 1 or args.loads < 3 or not set(args.parts) <= {"startup", "backgrounds", "injection", "popup", "floods"} \
            or not set(args.floods) <= set(FLOODS):
        parser.error("nothing to measure")
    if args.inside_netns:
        return measure(args)
    launching.require_root()
    missing = [str(p) for p in (DEBIAN_QUERIES, FORM_HISTORY) if not p.is_dir()]
    if missing:
        sys.exit(f"missing {', '.join(missing)}: scripts/install-deps installs them")
    launching.rerun_in_netns(__file__)


if __name__ == "__main__":
    sys.exit(main())
