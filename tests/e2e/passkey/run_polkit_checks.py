#!/usr/bin/env python3
"""Runs polkit_verifier_check against a real polkitd on a private system bus (private_polkit.py):
as root, as an ordinary user with no agent, and as that user with pkttyagent on a terminal
answering the password prompt with the user's password and with a wrong one.

    run_polkit_checks.py CHECK ACTION_FILE ACTION_ID
"""

import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import private_polkit  # noqa: E402

USER = "vimo-passkey-check"
PASSWORD = "a passkey check password"
SKIPPED = 77  # ctest's SKIP_RETURN_CODE


def as_user(uid: int, argv: list[str]) -> list[str]:
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *argv]


def with_agent(uid: int, check: list[str], env: dict, password: str) -> int:
    """Runs `check` as `uid` with pkttyagent registered for its process on a terminal of its own,
    answering each password prompt with `password`."""
    # The check waits on its standard input until the agent stands for its process.
    checking = subprocess.Popen(as_user(uid, ["sh", "-c", 'read go; exec "$@"', "sh", *check]),
                                stdin=subprocess.PIPE, env=env)
    registered, notify = os.pipe()
    os.set_inheritable(notify, True)
    agent, terminal = pty.fork()
    if agent == 0:
        os.execvpe("setpriv", as_user(uid, ["pkttyagent", "--process", str(checking.pid),
                                             "--notify-fd", str(notify)]), env)
    os.close(notify)
    os.read(registered, 1)  # pkttyagent closes it once registered
    os.close(registered)
    checking.stdin.write(b"go\n")
    checking.stdin.close()
    said = b""
    answered = 0
    while checking.poll() is None:
        if select.select([terminal], [], [], 0.2)[0]:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            said += chunk
            sys.stdout.write(chunk.decode(errors="replace").replace("\r", ""))
            sys.stdout.flush()
            if said.count(b"Password:") > answered:
                answered += 1
                # The agent turns echo off after the prompt and drops what was typed before.
                deadline = time.monotonic() + 30
                while termios.tcgetattr(terminal)[3] & termios.ECHO:
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.01)
                os.write(terminal, password.encode() + b"\n")
    status = checking.wait()
    os.kill(agent, 15)
    os.waitpid(agent, 0)
    os.close(terminal)
    if answered == 0:
        print("the agent showed no password prompt", flush=True)
        return status or 1
    return status


def main() -> int:
    check_built, action_file, action_id = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    why = private_polkit.missing()
    if why:
        print("skipped:", why)
        return SKIPPED
    if os.environ.get("VIMO_PRIVATE_POLKIT") != "1":
        os.environ["VIMO_PRIVATE_POLKIT"] = "1"
        return subprocess.run(private_polkit.in_namespace([sys.executable, *sys.argv])).returncode
    scratch = Path(tempfile.mkdtemp(prefix="vimo-polkit-"))
    try:
        _, [(_, uid)], daemons = private_polkit.start(action_file, scratch, [(USER, PASSWORD)])
        try:
            # The user must be able to run it: the build tree may be closed to them.
            check = scratch / "check"
            shutil.copy(check_built, check)
            check.chmod(0o755)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(scratch),
                   "DBUS_SYSTEM_BUS_ADDRESS": private_polkit.INSIDE, "VIMO_CHECK_ACTION": action_id,
                   "LANG": "C.UTF-8"}
            failed = []

            def case(name, status):
                print(f"== {name}: {'ok' if status == 0 else 'FAILED'}", flush=True)
                if status != 0:
                    failed.append(name)

            def gtest(filter):
                return [str(check), f"--gtest_filter={filter}"]

            case("root", subprocess.run(gtest("Root.*:ActionNotInstalled.*"), env=env).returncode)
            case("user without agent",
                 subprocess.run(as_user(uid, gtest("UserWithoutAnAgent.*")), env=env).returncode)
            case("user with agent, password",
                 with_agent(uid, gtest("UserWithAnAgentGivenThePassword.*"), env, PASSWORD))
            case("user with agent, wrong password",
                 with_agent(uid, gtest("UserWithAnAgentGivenAWrongPassword.*"), env,
                            "not " + PASSWORD))
            return 1 if failed else 0
        finally:
            private_polkit.stop(daemons)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
