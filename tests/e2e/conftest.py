"""Fixtures of the end-to-end tests (see README.md in this folder)."""

import os
from pathlib import Path

import pytest

from vimo_e2e import Desktop, TestServer, require_tools


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "compositing: run WebKit on its default (compositing) rendering path")


# Set when this shard's part of the selected tests is empty while other shards have some.
OTHER_SHARDS_RUN_THEM = pytest.StashKey[bool]()


# After -k and -m have deselected theirs, so a test they pick runs in exactly one shard.
@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    """With VIMO_E2E_SHARD="k/n" (one of the n shards of vimo_e2e_test(SHARDS n)), keeps the k-th
    of every n tests in the order pytest collected them. Every shard collects the same files in
    the same order, so each test runs in exactly one shard, wherever tests are added; taking every
    n-th spreads a file's neighbouring (often similar and as slow) tests over the shards."""
    shard = os.environ.get("VIMO_E2E_SHARD", "")
    if not shard:
        return
    index, _, count = shard.partition("/")
    if not (index.isdigit() and count.isdigit() and 1 <= int(index) <= int(count)):
        raise pytest.UsageError(f"VIMO_E2E_SHARD={shard!r}: want k/n with 1 <= k <= n")
    index, count = int(index), int(count)
    kept = items[index - 1::count]
    config.stash[OTHER_SHARDS_RUN_THEM] = bool(items) and not kept
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept


def pytest_sessionfinish(session, exitstatus):
    # A shard left without tests by -k passes, as its file's tests ran in the other shards.
    if (exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED
            and session.config.stash.get(OTHER_SHARDS_RUN_THEM, False)):
        session.exitstatus = pytest.ExitCode.OK


@pytest.fixture
def make_http_server():
    """Makes more servers, or one on a given port (make_http_server(port=18080)) for a program
    built with a fixed address; all are stopped after the test."""
    servers = []

    def make(port=0):
        servers.append(TestServer(port))
        return servers[-1]

    yield make
    errors = []
    for server in servers:
        server.stop()
        errors += server.errors
    if errors:
        pytest.fail("route handlers raised:\n" + "\n".join(errors))


@pytest.fixture
def http_server(make_http_server):
    """A loopback HTTP server of this test (TestServer): routes, recorded requests, reports."""
    return make_http_server()


@pytest.fixture
def desktop(request, tmp_path):
    """This test's own Xvfb, session bus, HOME and XDG folders (Desktop). Every program it
    launched is stopped afterwards; a process of the test still running then fails the test."""
    require_tools("Xvfb", "dbus-daemon", "import", "xprop")
    compositing = request.node.get_closest_marker("compositing") is not None
    session = Desktop(tmp_path, compositing=compositing)
    yield session
    leftovers = session.stop()
    # Printed output shows up with the failure of the test, and only then.
    print(session.report())
    print(f"test files: {tmp_path}")
    if leftovers:
        pytest.fail("processes outlived the test:\n" +
                    "\n".join(f"  {pid} {command}" for pid, command in leftovers))


@pytest.fixture
def window_manager(desktop):
    """openbox on the test's display, for tests of maximise, full screen, focus and the like."""
    require_tools("openbox")
    return desktop.start_window_manager()


class Programs(dict):
    def __missing__(self, name):
        raise LookupError(f"no program {name!r} for this test: name its target in the PROGRAMS of "
                          f"vimo_e2e_test() and run the test through ctest (known: {sorted(self)})")


@pytest.fixture(scope="session")
def programs():
    """Paths of the programs a test may launch, by CMake target name, from vimo_e2e_test()."""
    table = Programs()
    for item in filter(None, os.environ.get("VIMO_E2E_PROGRAMS", "").split(";")):
        name, _, path = item.partition("=")
        table[name] = Path(path)
    return table
