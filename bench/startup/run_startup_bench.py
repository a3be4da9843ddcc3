#!/usr/bin/python3
"""Start-up time and memory of vimo-tavrix against its peers, in alternation, in one run.

For each page (a trivial one and one of about 300 KB) and each round, every peer starts once,
in rotating order, with a fresh profile: the time is from exec until the page's load event
reaches the local server; the memory is the physical pages resident in the whole process tree
(the program plus the engine's web and network processes, or the browser's helpers), each page
counted once however many processes map it. Needs root (page frame numbers) and Xvfb.

usage: bench/startup/run_startup_bench.py [--build build/release] [--rounds 7]
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")

TRIVIAL = "<!doctype html><title>trivial</title><p>hello</p>"
HEAVY = ("<!doctype html><title>heavy</title><style>"
         + "".join(f".c{i}{{color:#{i % 4096:03x};margin:{i % 7}px}}" for i in range(3000))
         + "</style>"
         + "".join(f"<div class=c{i}>paragraph {i} " + "lorem ipsum dolor sit amet " * 8 + "</div>"
                   for i in range(1000)))
BEACON = "<script>addEventListener('load', () => fetch('/loaded'));</script>"


class Server:
    def __init__(self):
        self.loaded = threading.Event()
        self.loaded_at = 0.0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/loaded":
                    outer.loaded_at = time.monotonic()
                    outer.loaded.set()
                    body = b""
                else:
                    text = {"/trivial.html": TRIVIAL, "/heavy.html": HEAVY}.get(self.path)
                    if text is None:
                        self.send_response(404)
                        self.end_headers()
                        return
                    body = (text + BEACON).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"


def spawn_with_answer(argv, flag):
    read, write = os.pipe()
    process = subprocess.Popen(argv + [flag, str(write)], pass_fds=(write,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = os.read(read, 256)
        if not chunk:
            break
        answer += chunk
    os.close(read)
    return process, answer.decode().strip()


def process_tree(root):
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            parents[int(entry.name)] = int(stat[stat.rindex(")") + 2:].split()[1])
    tree, changed = {root}, True
    while changed:
        changed = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return tree


def unique_resident_bytes(pids):
    """Physical pages resident in any of `pids`, each counted once."""
    frames = set()
    for pid in pids:
        try:
            smaps = Path(f"/proc/{pid}/smaps").read_text()
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
        except OSError:
            continue
        with pagemap:
            start = end = 0
            for line in smaps.splitlines():
                head = line.split()
                if "-" in head[0] and len(head) >= 5 and ":" not in head[0]:
                    start, end = (int(x, 16) for x in head[0].split("-"))
                elif head[0] == "Rss:" and int(head[1]) > 0:
                    pagemap.seek(start // PAGE_SIZE * 8)
                    data = pagemap.read((end - start) // PAGE_SIZE * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry >> 63 & 1:
                            frames.add(entry & ((1 << 55) - 1))
    return len(frames) * PAGE_SIZE


def run_once(argv, env, server, timeout=60):
    home = Path(tempfile.mkdtemp(prefix="vimo-bench-"))
    run_env = dict(env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
                   XDG_RUNTIME_DIR=str(home / "run"))
    (home / "run").mkdir(mode=0o700)
    argv = [a.replace("{profile}", str(home / "profile")) for a in argv]
    server.loaded.clear()
    started = time.monotonic()
    process = subprocess.Popen(argv, env=run_env, start_new_session=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.loaded.wait(timeout):
            raise RuntimeError(f"{argv[0]}: no load event within {timeout} s")
        elapsed = server.loaded_at - started
        time.sleep(2)  # let the processes settle before counting their pages
        memory = unique_resident_bytes(process_tree(process.pid))
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        shutil.rmtree(home, ignore_errors=True)
    return elapsed, memory


def build_app(build, url):
    config = build / "bench/startup/app-config/vimo.json"
    document = json.loads((HERE / "placeholder-vimo.json").read_text())
    document["windows"][0].update(url=url, width=1200, height=800, title="bench")
    config.write_text(json.dumps(document, indent=2))
    subprocess.run(["cmake", "--build", str(build), "--target", "vimo-tavrix-bench",
                    "vimo-bench-floor"], check=True, stdout=subprocess.DEVNULL)
    return build / "bench/startup/vimo-tavrix-bench", build / "bench/startup/vimo-bench-floor"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build/release"))
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    build = Path(args.build).resolve()

    xvfb, display = spawn_with_answer(["Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                      "-displayfd")
    bus, address = spawn_with_answer(["dbus-daemon", "--session", "--nofork"], "--print-address")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DISPLAY", "WAYLAND", "DBUS_", "XDG_", "WEBKIT_"))}
    env.update(DISPLAY=f":{display}", DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1",
               GSETTINGS_BACKEND="memory", GDK_BACKEND="x11")
    server = Server()
    gpu = any(p.name.startswith("renderD") for p in Path("/dev/dri").glob("*"))
    print(f"GPU render node: {'yes' if gpu else 'no'}; vimo-tavrix composites "
          f"{'as the engine chooses' if gpu else 'nothing (its choice without a GPU)'}; "
          "the other WebKit peers use the engine's default (compositing, in software without "
          "a GPU); 'floor, no compositing' sets WEBKIT_DISABLE_COMPOSITING_MODE=1.")
    chromium_flags = ["--no-first-run", "--no-default-browser-check",
                      "--user-data-dir={profile}"] + (["--no-sandbox"] if os.getuid() == 0 else [])
    try:
        for page in ("/trivial.html", "/heavy.html"):
            url = server.url(page)
            app, floor = build_app(build, url)
            peers = {
                "vimo-tavrix": ([str(app)], {}),
                "floor": ([str(floor), url], {}),
                "floor, no compositing": ([str(floor), url], {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
                "surf": (["surf", url], {}),
                "chromium --app": (["chromium", *chromium_flags, f"--app={url}"], {}),
            }
            results = {name: [] for name in peers}
            names = list(peers)
            for round_number in range(args.rounds):
                order = names[round_number % len(names):] + names[:round_number % len(names)]
                for name in order:
                    argv, extra = peers[name]
                    results[name].append(run_once(argv, dict(env, **extra), server))
                    print(f"  {page} round {round_number + 1} {name}: "
                          f"{results[name][-1][0] * 1000:.0f} ms, "
                          f"{results[name][-1][1] / 2**20:.0f} MiB", flush=True)
            floor_time = statistics.median(t for t, _ in results["floor"])
            floor_memory = statistics.median(m for _, m in results["floor"])
            print(f"\n{page} ({len(HEAVY if 'heavy' in page else TRIVIAL) // 1024} KiB), "
                  f"{args.rounds} rounds, medians:")
            print(f"{'peer':24} {'start-up ms':>12} {'x floor':>8} {'unique MiB':>11} {'x floor':>8}")
            for name in names:
                time_ms = statistics.median(t for t, _ in results[name]) * 1000
                memory = statistics.median(m for _, m in results[name])
                print(f"{name:24} {time_ms:12.0f} {time_ms / 1000 / floor_time:8.2f} "
                      f"{memory / 2**20:11.0f} {memory / floor_memory:8.2f}")
    finally:
        server.httpd.shutdown()
        bus.terminate()
        xvfb.terminate()
    return 0


if __name__ == "__main__":
    sys.exit(main())
