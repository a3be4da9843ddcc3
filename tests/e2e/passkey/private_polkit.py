"""A private polkit: a system bus of its own with polkitd on it, in a private mount namespace, so
that the machine's own bus, polkitd, actions and users are never touched. Needs root (a mount
namespace, and polkitd starts as root to drop to its own user).

Inside the namespace the bus is also at /run/dbus/system_bus_socket, the one address polkit's
setuid agent helper uses (it clears its environment); /usr/share/polkit-1/actions holds the
machine's actions and the one under test; /etc/passwd, /etc/group and /etc/shadow are copies
with the test's users added. Outside, the bus is at the address `serve` prints.

    private_polkit.py serve ACTION_FILE SCRATCH [NAME:PASSWORD ...]

sets all this up in SCRATCH, prints "ready ADDRESS" and keeps it until its standard input closes.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path={socket}</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
"""

POLKITD = "/usr/lib/polkit-1/polkitd"
# The bus's address inside the namespace, for every user.
INSIDE = "unix:path=/run/dbus/system_bus_socket"
# Test users get ids far above those of people and system accounts.
FIRST_UID = 64200


def missing() -> str | None:
    """Why a private polkit cannot run here, or None."""
    if os.geteuid() != 0:
        return "a private polkit needs root (a mount namespace; polkitd drops to its own user)"
    for tool in (POLKITD, shutil.which("pkttyagent"), shutil.which("pkaction"),
                 shutil.which("dbus-daemon"), shutil.which("unshare"), shutil.which("setpriv"),
                 shutil.which("openssl")):
        if not tool or not os.path.exists(tool):
            return ("polkitd (with pkttyagent and pkaction), dbus-daemon, unshare, setpriv or "
                    "openssl is missing")
    return None


def _bind(source: Path, target: Path):
    subprocess.run(["mount", "--bind", str(source), str(target)], check=True)


def _add_users(scratch: Path, users: list[tuple[str, str]]) -> list[tuple[str, int]]:
    etc = scratch / "etc"
    etc.mkdir()
    made = []
    copies = {}
    for name in ("passwd", "group", "shadow"):
        copies[name] = etc / name
        shutil.copy2(f"/etc/{name}", copies[name])
    for index, (name, password) in enumerate(users):
        uid = FIRST_UID + index
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password,
                                capture_output=True, text=True, check=True).stdout.strip()
        home = scratch / "home" / name
        home.mkdir(parents=True)
        os.chown(home, uid, uid)
        with open(copies["passwd"], "a") as f:
            f.write(f"{name}:x:{uid}:{uid}::{home}:/bin/sh\n")
        with open(copies["group"], "a") as f:
            f.write(f"{name}:x:{uid}:\n")
        with open(copies["shadow"], "a") as f:
            f.write(f"{name}:{hashed}:19000:0:99999:7:::\n")
        made.append((name, uid))
    for name, copy in copies.items():
        _bind(copy, Path(f"/etc/{name}"))
    return made


def _wait_for(what: str, done, timeout: float = 30):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.05)


def _polkitd_on(address: str) -> bool:
    # The bus starts no services, so pkaction finds polkitd only once it is there.
    return subprocess.run(["pkaction"], env={**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": address},
                          capture_output=True).returncode == 0


def start(action_file: Path, scratch: Path, users: list[tuple[str, str]]):
    """In this process's own mount namespace: the bus and polkitd as described above. Returns the
    bus's address outside the namespace (for root), the users made (name, uid) and the
    daemons, which stop() ends."""
    scratch.chmod(0o755)
    # A socket's path must fit in 108 bytes, which a test's own folder may not.
    bus = Path(tempfile.mkdtemp(prefix="vimo-polkit-bus-"))
    bus.chmod(0o755)
    run_dbus = Path("/run/dbus")
    run_dbus.mkdir(parents=True, exist_ok=True)
    _bind(bus, run_dbus)
    actions = scratch / "actions"
    shutil.copytree("/usr/share/polkit-1/actions", actions)
    actions.chmod(0o755)
    shutil.copy(action_file, actions / action_file.name)
    _bind(actions, Path("/usr/share/polkit-1/actions"))
    made = _add_users(scratch, users)
    config = scratch / "system-bus.conf"
    config.write_text(BUS_CONFIG.format(socket="/run/dbus/system_bus_socket"))
    socket = bus / "system_bus_socket"
    address = f"unix:path={socket}"
    # Neither daemon keeps this process's output: a reader waiting for its end must get it.
    daemons = [subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]
    daemons[0].bus_folder = bus
    try:
        _wait_for("the private system bus", socket.exists)
        # polkitd runs as its own user, who may not reach the scratch folder by its path.
        env = {**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": INSIDE}
        with open(scratch / "polkitd.log", "w") as log:
            daemons.append(subprocess.Popen([POLKITD], env=env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT))
        _wait_for("polkitd on the private bus", lambda: _polkitd_on(address))
    except BaseException:
        stop(daemons)
        raise
    return address, made, daemons


def stop(daemons):
    for daemon in reversed(daemons):
        daemon.send_signal(signal.SIGTERM)
        try:
            daemon.wait(10)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
        folder = getattr(daemon, "bus_folder", None)
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def in_namespace(argv: list[str]) -> list[str]:
    """`argv` run in a new private mount namespace."""
    return ["unshare", "--mount", "--propagation", "private", *argv]


def serve(action_file: Path, scratch: Path, users: list[tuple[str, str]]):
    address, _, daemons = start(action_file, scratch, users)
    try:
        print("ready", address, flush=True)
        sys.stdin.read()
    finally:
        stop(daemons)


if __name__ == "__main__" and sys.argv[1:2] == ["serve"]:
    serve(Path(sys.argv[2]), Path(sys.argv[3]),
          [tuple(user.split(":", 1)) for user in sys.argv[4:]])
