#!/usr/bin/python3
"""Writes the seed corpus of each fuzz target into tests/fuzz/seeds/<target>/.

The seeds are the inputs the unit tests already use (their string literals), the embedded
documents and a sample of the WPT URL test data, so that short fuzz runs start at the deep paths
of each reader (a create request, a full wrapper document) instead of rediscovering JSON from
nothing. Run it after changing those tables and commit the result:

    /usr/bin/python3 tests/fuzz/make_seeds.py [path/to/wpt/url/data]

The WPT folder defaults to ../shared/testdata/url next to the checkout's parent, where the
project keeps it; only urltestdata.json is read. Files are named by the SHA-1 of their content,
as libFuzzer names what it finds, so reruns leave unchanged seeds alone.
"""

import hashlib
import json
import re
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
UNIT = ROOT / "tests" / "unit"
OUT = ROOT / "tests" / "fuzz" / "seeds"

LITERAL = re.compile(r'R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)"', re.S)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", '"': '"', "\\": "\\", "'": "'"}


def unescape(text: str) -> bytes:
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = text[i + 1]
        if e == "x":
            digits = re.match(r"[0-9a-fA-F]+", text[i + 2:]).group(0)
            out.append(int(digits, 16) & 0xFF)
            i += 2 + len(digits)
        elif e == "u":
            out += chr(int(text[i + 2:i + 6], 16)).encode()
            i += 6
        else:
            out += ESCAPES.get(e, e).encode()
            i += 2
    return bytes(out)


def literals(path: Path) -> list[bytes]:
    """The string literals of a C++ file, adjacent literals joined as the compiler joins them."""
    source = path.read_text()
    found: list[bytes] = []
    last_end = None
    for m in LITERAL.finditer(source):
        value = m.group(1).encode() if m.group(1) is not None else unescape(m.group(2))
        if last_end is not None and source[last_end:m.start()].strip() == "":
            found[-1] += value
        else:
            found.append(value)
        last_end = m.end()
    return found


def json_like(items: list[bytes]) -> list[bytes]:
    return [s for s in items if s.lstrip()[:1] in (b"{", b"[")]


def url_seeds(wpt: Path) -> list[bytes]:
    entries = [e for e in json.loads((wpt / "urltestdata.json").read_text()) if isinstance(e, dict)]
    seeds = []
    for entry in entries[::6]:
        text = entry["input"] if entry.get("base") is None else entry["base"] + "\n" + entry["input"]
        seeds.append(text.encode("utf-8", "surrogatepass"))
    return seeds


def bridge_seeds() -> list[bytes]:
    """Relay messages carrying the argument records of the command tests, each to commands of
    the harness's table that read such records."""
    families = {
        "bridge/bridge_test.cpp": ["probe", "plugin:window|set_fullscreen"],
        "shell_commands/path_commands_test.cpp": ["plugin:path|join", "plugin:path|basename",
                                                  "plugin:path|resolve_directory"],
        "shell_commands/shell_open_test.cpp": ["plugin:shell|open"],
        "shell_commands/window_commands_test.cpp": ["plugin:window|set_fullscreen",
                                                    "plugin:window|theme"],
    }
    seeds = []
    for test, commands in families.items():
        for args in json_like(literals(UNIT / test)):
            for command in commands:
                message = {"href": "https://app.example/", "cmd": command,
                           "args": args.decode("utf-8", "replace")}
                seeds.append(b"2\n" + json.dumps(message, separators=(",", ":")).encode())
    seeds.append(b'1\n{"href":"https://app.example/","cmd":"probe_task"}')
    return seeds


def extension_request_seeds() -> list[bytes]:
    """Lines for extension_requests_fuzz: the first byte picks who acts (0, 1: a content script in
    app window 0 or 1; 2: the page window; 3: a background page; 4 with the endpoint in the top
    three bits: that endpoint answers its oldest event), the rest is the text. The requests and
    answers of the storage and messaging tests, alone and in the exchanges they make."""
    tests = [UNIT / "extensions" / f for f in ("storage_test.cpp", "messaging_test.cpp")]
    texts = json_like([s for t in tests for s in literals(t)])
    requests = [t for t in texts if b'"method"' in t] + [
        b'{"method":"runtime.getPlatformInfo","args":[]}',
        b'{"method":"runtime.getBrowserInfo","args":[]}',
        b'{"method":"runtime.setUninstallURL","args":["https://example.org/bye"]}',
        b'{"method":"i18n.detectLanguage","args":["La r\xc3\xa9union du comit\xc3\xa9 aura lieu mardi."]}']
    # The alarms test's table names the method and the arguments apart.
    alarms = (UNIT / "extensions" / "alarms_test.cpp").read_text()
    for method, args in re.findall(r'\{"(alarms\.\w+)", R"\((.*?)\)"', alarms):
        requests.append(b'{"method":"' + method.encode() + b'","args":' + args.encode() + b"}")
    answers = [t for t in texts if b'"listeners"' in t] + [b'{"listeners":1}']
    open_context = b'{"method":"context.open","args":[]}'
    background_answers = 3 << 5 | 4  # the background view of "a" answers
    seeds = [bytes([who]) + r for who in (0, 2, 3) for r in requests]
    for answer in answers:
        seeds.append(b"\n".join([
            b"\3" + open_context, b"\0" + b'{"method":"runtime.sendMessage","args":[{"n":1}]}',
            bytes([background_answers]) + answer]))
        seeds.append(b"\n".join([
            b"\0" + open_context, b"\3" + open_context,
            b"\3" + b'{"method":"tabs.sendMessage","args":[1,{"q":1},null]}', b"\4" + answer]))
    seeds.append(b"\n".join([
        b"\3" + open_context, b"\0" + b'{"method":"runtime.connect","args":["chan"]}',
        bytes([background_answers]) + b'{"listeners":1}',
        b"\0" + b'{"method":"port.post","args":[1,"to the background"]}',
        b"\3" + b'{"method":"port.post","args":[1,{"back":true}]}',
        b"\0" + b'{"method":"port.disconnect","args":[1]}']))
    seeds.append(b"\n".join([
        b"\0" + open_context, b"\3" + open_context,
        b"\3" + b'{"method":"tabs.connect","args":[1,"t",0]}', b"\4" + b'{"listeners":1}',
        b"\0" + b'{"method":"port.post","args":[1,"from the tab"]}', b"\6",
        b"\3" + b'{"method":"port.post","args":[1,"gone"]}']))
    return seeds


def main() -> None:
    wpt = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parents[1] / "shared" / "testdata" / "url"
    envelope = literals(UNIT / "passkey" / "envelope_test.cpp")
    options = [s for s in envelope if b'"challenge"' in s and b'"kind"' not in s]
    config_docs = [ROOT / "config" / "vimo.json", UNIT / "config" / "testdata" / "alt-vimo.json",
                   UNIT / "config" / "testdata" / "missing-url.json"]
    targets = {
        "fuzz_json_record": json_like(literals(UNIT / "json" / "record_test.cpp") +
                                      literals(UNIT / "json" / "value_test.cpp")) + [b'"e'],
        "passkey_envelope_fuzz": json_like(envelope) + [
            b'{"id":1,"kind":"create","publicKey":' + o + b"}" for o in options] + [
            b'{"id":2,"kind":"get","publicKey":' + o + b"}" for o in options],
        "passkey_store_fuzz": json_like(literals(UNIT / "passkey" / "store_reader_test.cpp") +
                                        literals(UNIT / "passkey" / "store_test.cpp")),
        "download_file_names_fuzz": literals(UNIT / "download" / "download_names_test.cpp"),
        "vimo_config_fuzz": [b"\0" + p.read_bytes() for p in config_docs] +
                            [b"\1" + (ROOT / "config" / "shell.json").read_bytes(),
                             b"\2" + (ROOT / "config" / "vimo-capability.json").read_bytes()] +
                            [b"\3" + s for s in literals(UNIT / "acl" / "patterns_test.cpp")
                             if b"://" in s],
        "fuzz_url": url_seeds(wpt),
        "fuzz_bridge_message": bridge_seeds(),
        "notify_fuzz": [bytes([i]) + s for i in range(3)
                        for f in ("notifications_test.cpp", "dock_badge_test.cpp")
                        for s in literals(UNIT / "notify" / f)],
        "extensions_fuzz": [bytes([i]) + s for i in range(4)
                            for f in ("extensions/catalogue_test.cpp",
                                      "webext/match_pattern_test.cpp", "webext/page_path_test.cpp")
                            for s in literals(UNIT / f)] + [
            b"\0" + b'{"manifest_version":3,"name":"__MSG_n__","default_locale":"en"}\0'
            b'{"N":{"message":"Named"}}'],
        "extension_requests_fuzz": extension_request_seeds(),
    }
    for target, seeds in targets.items():
        folder = OUT / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for seed in set(seeds):
            (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
        print(f"{target}: {len(set(seeds))} seeds")


if __name__ == "__main__":
    main()
