"""The app installed with `cmake --install --prefix` under a prefix chosen after the build: the
program finds its web-process modules where the install put them beside it, so its pages have the
command bridge, and it says on standard error when the modules are not there."""

import shutil
import tempfile
from pathlib import Path

import pytest
import vimo_e2e
from vimo_e2e import REPORT_SCRIPT

APP = vimo_e2e.AppVariant("vimo-tavrix-install-e2e", vimo_e2e.window_config("Vimo installed"))
MODULES = "lib/vimo/web-process"


@pytest.fixture
def prefix():
    # Outside the build tree: a program inside it takes the build tree's modules.
    folder = Path(tempfile.mkdtemp(prefix="vimo-prefix-"))
    yield folder
    shutil.rmtree(folder)


def install(programs, http_server, prefix):
    """The whole build installed under `prefix`, with the test's build of the app as its program
    (the installed one opens the product's own site)."""
    exe = APP.build(programs, http_server)
    root = vimo_e2e.build_tree(exe)
    done = vimo_e2e.in_build_tree(root, ["cmake", "--install", str(root), "--prefix", str(prefix)])
    assert done.returncode == 0, done.stdout + done.stderr
    assert (prefix / MODULES).is_dir()
    program = prefix / "bin" / exe.name
    shutil.copy2(exe, program)
    return program


def page(script):
    return f"<!doctype html><html><head>{REPORT_SCRIPT}</head><body><script>{script}</script></body></html>"


def test_the_installed_app_has_the_command_bridge(desktop, http_server, programs, prefix):
    http_server.page("/app", page("""
    addEventListener("load", async () => {
      try {
        report({joined: await __VIMO_NATIVE__.core.invoke("plugin:path|join", {paths: ["/srv", "b.txt"]})});
      } catch (error) {
        report({error: String(error)});
      }
    });"""))
    app = desktop.launch([install(programs, http_server, prefix)])
    assert http_server.wait_for_report(timeout=60) == {"joined": "/srv/b.txt"}
    assert "missing" not in app.stderr
    assert app.stop() == 0


@pytest.mark.parametrize("missing", [MODULES, f"{MODULES}/vimo-bridge-view.so"])
def test_missing_modules_are_told_once(desktop, http_server, programs, prefix, missing):
    http_server.page("/app", page("report({loaded: true});"))
    program = install(programs, http_server, prefix)
    gone = prefix / missing
    if gone.is_dir():
        shutil.rmtree(gone)
    else:
        gone.unlink()
    app = desktop.launch([program])
    assert http_server.wait_for_report(timeout=60) == {"loaded": True}
    told = [line for line in app.stderr.splitlines() if str(gone) in line]
    assert len(told) == 1 and "missing" in told[0], app.stderr
    assert app.stop() == 0
