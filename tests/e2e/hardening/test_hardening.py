"""The app against what another local user, a damaged state file or a hostile local client can
leave in its way: private folders and files, state files it must not trust, clients of its
single-instance socket that never finish, a runtime folder it cannot trust."""

import contextlib
import json
import os
import shutil
import socket
import stat
import threading
import time
from pathlib import Path

import pytest
import vimo_e2e
from vimo_e2e import REPORT_SCRIPT, wait_until

TITLE = "Vimo Hardening"
IDENTIFIER = "io.tavrix.desktop"

APP = vimo_e2e.AppVariant(
    "vimo-tavrix-hardening-e2e", vimo_e2e.window_config(TITLE, hide_on_close=True, min_width=0, min_height=0))


def page(body=""):
    return (f"<!doctype html><html><head><title>{TITLE}</title>{REPORT_SCRIPT}</head>"
            f"<body style='margin:0; background:#2e7d32'>{body}</body></html>")


def app_folders(desktop):
    return [desktop.home / ".local/share" / IDENTIFIER, desktop.home / ".config" / IDENTIFIER,
            desktop.home / ".cache" / IDENTIFIER]


def modes(folder):
    """{path: permission bits} of the folder and everything in it, links left out."""
    found = {folder: stat.S_IMODE(os.lstat(folder).st_mode)}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = Path(root) / name
            info = os.lstat(path)
            if not stat.S_ISLNK(info.st_mode):
                found[path] = stat.S_IMODE(info.st_mode)
    return found


def loose(desktop):
    """What another user could read: folders other than 0700, files other than 0600."""
    wrong = {}
    for folder in app_folders(desktop):
        for path, mode in modes(folder).items():
            if mode != (0o700 if path.is_dir() else 0o600):
                wrong[str(path)] = oct(mode)
    return wrong


def test_folders_files_and_the_cookie_database_are_private(desktop, http_server, programs):
    http_server.route("/app", body=page("<script>report({loaded: true})</script>"),
                      headers={"Set-Cookie": "sid=secret; Path=/; Max-Age=3600; HttpOnly"})
    exe = APP.build(programs, http_server)
    # What an older version left with the default umask: open folders, readable files.
    data, config, cache = app_folders(desktop)
    for folder in (data, config, cache / "webkit"):
        folder.mkdir(parents=True, exist_ok=True)
        os.chmod(folder, 0o755)
    os.chmod(cache, 0o755)
    for file in (data / "last-url.txt", config / "window-state.json"):
        file.write_text("")
        os.chmod(file, 0o644)

    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("loaded"), timeout=60)
    cookies = data / "cookies.sqlite"
    # The engine writes the cookie when it gets to it; the database grows from empty then.
    wait_until(lambda: cookies.exists() and cookies.stat().st_size > 0, 30, "the cookie database")
    for folder in (data, config, cache, cache / "webkit"):
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700, folder
    for file in [data / "last-url.txt", config / "window-state.json"] + list(data.glob("cookies.sqlite*")):
        assert stat.S_IMODE(file.stat().st_mode) == 0o600, file
    assert app.stop() == 0

    # Whatever the engine made during the run with its own modes is tightened at the next start.
    again = desktop.launch([exe], name="again")
    wait_until(lambda: len(http_server.reports) >= 2, 60, "the page of the second start")
    assert loose(desktop) == {}
    assert again.stop() == 0


def test_damaged_state_files_are_ignored_and_sizes_fit_the_screen(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", page("<script>report({at: location.pathname})</script>"))
    exe = APP.build(programs, http_server, window={"restore_last_url": True})
    data, config, _ = app_folders(desktop)
    config.mkdir(parents=True)
    data.mkdir(parents=True)
    # A size far beyond the screen made the web process die at every start.
    (config / "window-state.json").write_text('{"vimo": {"width": 23200, "height": 23200}}')
    # A file far larger than an address: ignored whole, not read.
    with open(data / "last-url.txt", "w") as f:
        f.write(http_server.url("/elsewhere"))
        f.truncate(64 << 20)

    app = desktop.launch([exe])
    assert http_server.wait_for_report(timeout=60)["at"] == "/app"
    app.wait_for_stderr(r"\[Vimo\] Could not read the last URL: .*last-url\.txt is larger than")
    wid = desktop.wait_for_window(TITLE)
    _, _, width, height = desktop.geometry(wid)
    assert width <= 1280 and height <= 800, (width, height)
    assert not any(r.route == "/elsewhere" for r in http_server.requests)
    assert app.stop() == 0


@pytest.mark.parametrize("saved", [
    {"x": -30000, "y": -30000, "width": 800, "height": 600},
    {"x": 1000, "y": 700, "width": 800, "height": 600},
], ids=["far-off", "past-the-edges"])
def test_a_remembered_position_off_the_screen_is_brought_onto_it(
        desktop, http_server, programs, saved):
    # No window manager places the window here: where the app puts it, it stays.
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    exe = APP.build(programs, http_server)
    _, config, _ = app_folders(desktop)
    config.mkdir(parents=True)
    (config / "window-state.json").write_text(json.dumps({"vimo": saved}))
    app = desktop.launch([exe])
    http_server.wait_for_report(timeout=60)
    x, y, width, height = desktop.geometry(desktop.wait_for_window(TITLE))
    assert (width, height) == (800, 600)
    assert 0 <= x and 0 <= y and x + width <= 1280 and y + height <= 800, (x, y)
    assert app.stop() == 0


CALLS = """<script>
// Bridge calls are answered on the app's main thread: while they keep coming back, it is free.
(async () => {
  for (let n = 1; ; n++) {
    await __VIMO_NATIVE__.window.getCurrentWindow().isFullscreen();
    report({answered: n});
    await new Promise(r => setTimeout(r, 200));
  }
})();
</script>"""


def test_a_client_trickling_into_the_instance_socket_never_holds_the_main_thread(
        desktop, http_server, programs):
    http_server.page("/app", page(CALLS))
    exe = APP.build(programs, http_server)
    app = desktop.launch([exe])
    http_server.wait_for_report(lambda r: r.get("answered"), timeout=60)

    # One byte at a time, each well within a per-read timeout, for as long as the app listens.
    dropped = threading.Event()

    def trickle():
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.connect(str(desktop.runtime_dir / f"{IDENTIFIER}.sock"))
            client.settimeout(1)
            while not dropped.is_set():
                try:
                    client.send(b"{")
                    if client.recv(1) == b"":
                        dropped.set()
                except socket.timeout:
                    continue
                except OSError:
                    dropped.set()

    idle = [socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) for _ in range(10)]
    for client in idle:
        client.connect(str(desktop.runtime_dir / f"{IDENTIFIER}.sock"))
    trickler = threading.Thread(target=trickle, daemon=True)
    trickler.start()
    try:
        before = max(r.get("answered", 0) for r in list(http_server.reports))
        http_server.wait_for_report(lambda r: r.get("answered", 0) >= before + 5, timeout=20)
        wait_until(dropped.is_set, 30, "the app to drop the trickling client")
    finally:
        dropped.set()
        for client in idle:
            client.close()
    assert app.stop() == 0


def test_a_runtime_folder_others_can_write_to_is_refused_with_a_clear_error(
        desktop, http_server, programs, tmp_path):
    http_server.page("/app", page())
    exe = APP.build(programs, http_server)
    shared = tmp_path / "shared-runtime"
    shared.mkdir()
    os.chmod(shared, 0o777)
    app = desktop.launch([exe], env={"XDG_RUNTIME_DIR": str(shared)})
    assert app.wait() != 0
    assert f"{shared} is not a private folder of this user" in app.stderr
    assert not list(shared.iterdir()), "nothing may be left in a folder the app does not trust"
    assert not http_server.requests


PRINTS = """<script>
addEventListener('load', async () => {
  for (let n = 1; n <= 5; n++) {
    await __VIMO_NATIVE__.core.invoke("plugin:webview|print", {});
  }
  report({printed: 5});
});
</script>"""


def test_print_shows_one_dialog_per_window_and_never_holds_quitting(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", page(PRINTS))
    exe = APP.build(programs, http_server)
    app = desktop.launch([exe])
    # Every call is answered while the dialog is open: no nested main loop waits for it.
    http_server.wait_for_report(lambda r: r.get("printed") == 5, timeout=60)
    desktop.wait_for_window("^Print$", what="the print dialog")
    assert len(desktop.windows("^Print$")) == 1
    # SIGTERM ends the app with the dialog still open.
    assert app.stop() == 0


# Another local user, played by a process of another uid: only root can start one.
as_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")
OTHER_UID = 65534


def as_user(uid, argv):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *map(str, argv)]


# Connects, hands over a working folder and no arguments, and waits until the app hangs up.
HAND_OVER = """
import socket, sys
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
    client.connect(sys.argv[1])
    try:
        client.sendall(b"/\\0")
        client.shutdown(socket.SHUT_WR)
        while client.recv(4096):
            pass
    except OSError:
        pass
print("hung up", flush=True)
"""


@as_root
def test_a_hand_over_from_another_user_is_ignored(
        desktop, window_manager, http_server, programs):
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    exe = APP.build(programs, http_server, wrapper={"multi_window": True})
    # A folder others may pass through and a socket they may write to: what is left between
    # another user and the app is the check of who is calling.
    os.chmod(desktop.runtime_dir, 0o711)
    app = desktop.launch([exe])
    http_server.wait_for_report(timeout=60)
    sock = desktop.runtime_dir / f"{IDENTIFIER}.sock"
    os.chmod(sock, 0o777)
    app_requests = lambda: [r for r in http_server.requests if r.route == "/app"]  # noqa: E731

    intruder = desktop.launch(as_user(OTHER_UID, ["/usr/bin/python3", "-c", HAND_OVER, sock]),
                              name="intruder")
    assert intruder.wait() == 0, intruder.stderr
    # The same hand-over from this user opens a window (a second launch of a multi-window app).
    owner = desktop.launch(["/usr/bin/python3", "-c", HAND_OVER, sock], name="owner")
    assert owner.wait() == 0, owner.stderr
    wait_until(lambda: len(app_requests()) == 2, 30, "the window the owner's hand-over opens")
    # The intruder's hand-over came first; had it been heard, its window would be loading.
    deadline = time.monotonic() + 3 * vimo_e2e.TIME_SCALE
    while time.monotonic() < deadline:
        assert len(app_requests()) == 2, "another user's hand-over opened a window"
        time.sleep(0.1)
    assert app.stop() == 0


# Holds the app's lock and listens on its socket as another user, as a squatter in a runtime
# folder would; prints how many bytes each client sent.
SQUATTER = """
import fcntl, os, socket, sys
folder, name, uid = sys.argv[1], sys.argv[2], int(sys.argv[3])
lock = open(os.path.join(folder, name + ".lock"), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(os.path.join(folder, name + ".sock"))
os.setgroups([])
os.setresgid(uid, uid, uid)
os.setresuid(uid, uid, uid)
server.listen(8)  # the credentials a client sees are those of this call
print("listening", flush=True)
while True:
    client, _ = server.accept()
    client.settimeout(10)
    received = 0
    try:
        while data := client.recv(65536):
            received += len(data)
    except OSError:
        pass
    client.close()
    print("received", received, flush=True)
"""


@as_root
def test_a_launch_sends_nothing_to_a_socket_of_another_user(desktop, http_server, programs):
    http_server.page("/app", page())
    exe = APP.build(programs, http_server)
    squatter = desktop.launch(["/usr/bin/python3", "-c", SQUATTER, desktop.runtime_dir,
                               IDENTIFIER, OTHER_UID], name="squatter")
    wait_until(lambda: "listening" in squatter.stdout, 30, "the squatter to listen")
    app = desktop.launch([exe])
    assert app.wait() != 0
    assert f"the socket {desktop.runtime_dir}/{IDENTIFIER}.sock does not belong to a process " \
        "of this user" in app.stderr, app.stderr
    # The launch connected only to ask who listens: not one byte of its folder or arguments.
    wait_until(lambda: "received" in squatter.stdout, 30, "the squatter's count")
    assert squatter.stdout.split() == ["listening", "received", "0"], squatter.stdout
    assert not http_server.requests


def plant_folder(path, how):
    """`path` made the way another user could have made it before the app."""
    if how == "a link to a folder of this user":
        target = Path(str(path) + "-target")
        target.mkdir(mode=0o700)
        path.symlink_to(target)
        os.lchown(path, OTHER_UID, OTHER_UID)
        return [path, target]
    path.mkdir()
    os.chown(path, OTHER_UID, OTHER_UID)
    os.chmod(path, 0o700 if how == "a private folder of another user" else 0o777)
    return [path]


@contextlib.contextmanager
def planted(path, how):
    """plant_folder() for the span of a test, leaving nothing behind; the folders it made."""
    if os.path.lexists(path):
        pytest.skip(f"{path} is there already, and this test must make it itself")
    made = plant_folder(path, how)
    try:
        yield made
    finally:
        for folder in made:
            if folder.is_symlink():
                folder.unlink()
            else:
                shutil.rmtree(folder)


def assert_untouched(folders):
    for folder in folders:
        if not folder.is_symlink():
            assert not list(folder.iterdir()), "the app wrote into a folder it does not own"


def without_runtime_folder(desktop):
    """The launch environment of a session without XDG_RUNTIME_DIR, and the cache folder it
    names: a short path, as a home's usually is, since a socket path has at most 107 bytes."""
    cache = desktop.runtime_dir / "cache"
    return {"XDG_RUNTIME_DIR": None, "XDG_CACHE_HOME": cache}, cache


@as_root
@pytest.mark.parametrize("how", ["a private folder of another user", "a folder anyone can write",
                                 "a link to a folder of this user"])
def test_without_a_runtime_folder_a_planted_one_in_tmp_is_passed_over(
        desktop, http_server, programs, how):
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    exe = APP.build(programs, http_server, wrapper={"multi_window": True})
    env, cache = without_runtime_folder(desktop)
    shared = Path(f"/tmp/vimo-runtime-{os.getuid()}")
    own = cache / "vimo-runtime"
    app_requests = lambda: [r for r in http_server.requests if r.route == "/app"]  # noqa: E731
    with planted(shared, how) as folders:
        app = desktop.launch([exe], env=env)
        http_server.wait_for_report(timeout=60)
        told = [line for line in app.stderr.splitlines() if str(own) in line]
        assert len(told) == 1 and f"{shared} is not a private folder of this user" in told[0], \
            app.stderr
        assert stat.S_IMODE(own.lstat().st_mode) == 0o700
        assert (own / f"{IDENTIFIER}.sock").is_socket()
        # A later launch finds the same folder and hands over: the running app opens a window.
        second = desktop.launch([exe], env=env)
        assert second.wait() == 0, second.stderr
        wait_until(lambda: len(app_requests()) == 2, 30, "the window the second launch opens")
        assert app.running()
        assert_untouched(folders)
        assert app.stop() == 0


@as_root
def test_a_folder_squatted_in_tmp_and_then_removed_never_lets_a_second_instance_run(
        desktop, http_server, programs):
    # Another user makes the app's name in /tmp, so the first launch goes to the cache folder,
    # and takes it away again before the next launch, which then finds /tmp free.
    http_server.page("/app", page("<script>report({loaded: true})</script>"))
    exe = APP.build(programs, http_server, wrapper={"multi_window": True})
    env, _ = without_runtime_folder(desktop)
    shared = Path(f"/tmp/vimo-runtime-{os.getuid()}")
    app_requests = lambda: [r for r in http_server.requests if r.route == "/app"]  # noqa: E731
    with planted(shared, "a private folder of another user"):
        app = desktop.launch([exe], env=env)
        http_server.wait_for_report(timeout=60)
    try:
        second = desktop.launch([exe], env=env, name="second")
        assert second.wait() == 0, second.stderr
        wait_until(lambda: len(app_requests()) == 2, 30, "the window the second launch opens")
        assert app.running()
    finally:
        shutil.rmtree(shared, ignore_errors=True)
    assert app.stop() == 0


@as_root
def test_with_no_private_folder_to_take_the_app_stops_with_a_clear_error(
        desktop, http_server, programs):
    http_server.page("/app", page())
    exe = APP.build(programs, http_server)
    env, cache = without_runtime_folder(desktop)
    cache.mkdir(mode=0o700)
    shared = Path(f"/tmp/vimo-runtime-{os.getuid()}")
    own = cache / "vimo-runtime"
    with planted(shared, "a folder anyone can write") as in_tmp, \
            planted(own, "a folder anyone can write") as in_cache:
        app = desktop.launch([exe], env=env)
        assert app.wait() != 0
        for folder in (shared, own):
            assert f"{folder} is not a private folder of this user" in app.stderr, app.stderr
        assert_untouched(in_tmp + in_cache)
    assert not http_server.requests
