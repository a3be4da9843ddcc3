// Differential test: a generated corpus of URL inputs goes through vimo-url-tool and through the
// URL Standard's reference implementation (the npm package whatwg-url); every difference fails
// the test unless the allow-list below explains it. Each serialization is also parsed again by the
// tool, which must give the same href.
//
// Usage: node differential.mjs <path to vimo-url-tool> [--count N] [--seed S]

import { spawnSync } from "node:child_process";
import { URL as ReferenceURL } from "whatwg-url";

const args = process.argv.slice(2);
const tool = args[0];
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const count = option("--count", 60000);
const seed = option("--seed", 20260716);
const KEYS = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port",
  "pathname", "search", "hash"];

// Differences the parser is known to have, each with its reason. Empty means the two agree on
// the whole corpus.
const ALLOWED = [];

// mulberry32: small, fast and the same on every machine, so a failing input can be regenerated.
function makeRandom(s) {
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = makeRandom(seed);
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

const SCHEMES = ["http:", "https:", "ws:", "wss:", "ftp:", "file:", "HTTP:", "hTtPs:", "FILE:",
  "sc:", "foo:", "web+demo:", "a+b-c.d:", "mailto:", "data:", "javascript:", "about:", "blob:",
  "1http:", "ht tp:", "ht\ttp:", "é:", ""];
const SLASHES = ["//", "//", "//", "/", "", "///", "\\\\", "/\\", "\\", "////", " //", "/ /"];
const USERINFO = ["", "", "", "user@", "user:pass@", ":@", "u:p:q@", "@", "a@b@", "%40@",
  "us er:p w@", "ü:ö@", "user:@", ":pass@", "a\\b@", "x%zz@"];
const HOSTS = ["example.com", "EXAMPLE.com", "", "localhost", "LOCALHOST", "127.0.0.1",
  "0x7f.1", "0177.0.0.1", "2130706433", "1.2.3", "1.2", "1.2.3.4.5", "256.0.0.1",
  "0x100000000", "4294967296", "4294967295", "1.2.3.0x", "1.2.3.09", "1.2.3.08", "0x", "0X1",
  "09", "0", "00", "1.2.3.4.", "1.2.3.4..", "a.1.2", "1.2.a", "xn--pokxncvks", "1.xn--abc",
  "[::1]", "[1:2:3:4:5:6:7:8]", "[::ffff:1.2.3.4]", "[1::]", "[0:0:0:0:0:0:0:0]",
  "[1:0:0:2::3]", "[::1.2.3]", "[1:2::3:4:5:6:7:8]", "[1:0::0:0:1:0:0]", "[::127.0.0.01]",
  "[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]", "[FFFF::AbCd]", "[::1%25eth0]", "[",
  "]", "[::1", "[:1]", "[1:::2]", "xn--nxasmq6b", "bücher.de", "ÄÖÜ.com", "例え.テスト",
  "%41.com", "%zz", "a%2Eb", "%2e", "ex ample", "a<b", "a^b", "a|b", "xn--", "xn--a", "ß.de",
  "faß.de", "☃.net", "a..b", ".", "..", "a.b.", "a。b", "ＥＸＡＭＰＬＥ.com", "-a.com", "a-.com",
  "ab--c.de", "xn--zca", "\u200d.com", "a\u00adb.com", "%c3%bc.de", "%ff.de", "%00x", "a%20b",
  "host%", "h%41st", "ex\u0000am", "sub.sub.example.co.uk", "1..2", "۱۲۳.com", "Ⅸ.com",
  "\u0663.com", "a\u0663b.com", "\ufffd.com"];
const PORTS = ["", "", "", ":", ":80", ":443", ":21", ":0", ":65535", ":65536", ":8080",
  ":00080", ":a", ":1a", ":99999999999", ": 1", ":80:80", ":+1"];
const PATHS = ["", "/", "/", "/a/b/c", "/a/./b", "/a/../b", "/..", "/../..", "/./", "/%2e/",
  "/%2E%2e", "/.%2e/x", "/%2e%2E/y", "/a b", "/ü", "/C:/x", "/C|/x", "/c:", "/C:/../..",
  "/c|\\..", "\\a\\b", "/a\\b", "//x", "//", "/%zz", "/%41", "/<>\"`{}^|", "a/b", "../x", ".",
  "..", "/%", "/\u0000", "/\t/t", "/a/b/..", "/a/b/.", "/a/b/%2e", "/%2e%2e%2f", "/;x=y",
  "/~user", "/€", "/\u{1f600}", "C:/x", "C|", "/ /", "/a  ", "/a\u0001b", "/a#b", "/.//p"];
const QUERIES = ["", "", "", "?", "?a=b", "?a b", "?'\"<>", "?ü", "?%zz", "?#", "??", "?a=1&b=2",
  "?\u0000", "?`{}", "?\\", "?%2e"];
const FRAGMENTS = ["", "", "", "#", "#x", "# y", "#`<>", "#ü", "##", "#%zz", "#\u0000",
  "#a b{}"];
const SPACES = ["", "", "", "", " ", "\t", "\n", "\r\n", "\u0000", "\u001f", "  \t", "\u00a0"];
const INNER = ["\t", "\n", "\r", " ", "\\", "/", "%", "#", "?", "@", ":", ".", "[", "]", "ü",
  "\u0000", "%2e", "%00", "\ud800", "\u{1f600}", "\u3002", "|"];
const BASES = [null, null, null, "http://example.com/a/b?q#f", "https://user:pw@h.test:8080/p/q",
  "file:///C:/dir/file", "file://host/p/q", "file:///", "file:///tmp/x", "sc://h/a/b",
  "sc:opaque", "about:blank", "data:text/plain,x", "http://[::1]/x", "blob:https://a.test/b",
  "non-spec:/a/b", "non-spec:/.//a", "mailto:x@y", "ws://h/", "http://h/%2e/..",
  "ftp://f.test:21/x?y", "invalid base"];

function absoluteInput() {
  return pick(SCHEMES) + pick(SLASHES) + pick(USERINFO) + pick(HOSTS) + pick(PORTS) +
    pick(PATHS) + pick(QUERIES) + pick(FRAGMENTS);
}
function relativeInput() {
  const start = pick(["", "/", "//", "\\\\", "?", "#", "./", "../", "\\", "C:", "C|/",
    "//host", "///"]);
  return start + (chance(0.3) ? pick(HOSTS) + pick(PORTS) : "") + pick(PATHS) + pick(QUERIES) +
    pick(FRAGMENTS);
}
function mutate(text) {
  const cps = Array.from(text);
  const edits = Math.floor(random() * 3);
  for (let i = 0; i < edits; ++i) {
    const at = Math.floor(random() * (cps.length + 1));
    const kind = random();
    if (kind < 0.5) cps.splice(at, 0, pick(INNER));
    else if (kind < 0.7 && at < cps.length) cps.splice(at, 1);
    else if (at < cps.length) cps[at] = cps[at].toUpperCase();
  }
  return cps.join("");
}

function generate() {
  const cases = [];
  while (cases.length < count) {
    let input = chance(0.6) ? absoluteInput() : relativeInput();
    if (chance(0.3)) input = mutate(input);
    input = pick(SPACES) + input + pick(SPACES);
    cases.push({ input, base: pick(BASES) });
  }
  return cases;
}

function reference({ input, base }) {
  try {
    const url = base === null ? new ReferenceURL(input) : new ReferenceURL(input, base);
    return Object.fromEntries(KEYS.map((k) => [k, url[k]]));
  } catch {
    return { failure: true };
  }
}

function runTool(cases) {
  const text = cases.map((c) => JSON.stringify(c)).join("\n") + "\n";
  const out = spawnSync(tool, [], { input: text, maxBuffer: 1 << 30, encoding: "utf8" });
  if (out.status !== 0) throw new Error(`vimo-url-tool failed (${out.status}): ${out.stderr}`);
  const lines = out.stdout.trimEnd().split("\n");
  if (lines.length !== cases.length) throw new Error(`expected ${cases.length} lines, got ${lines.length}`);
  return lines.map((l) => JSON.parse(l));
}

function differs(a, b) {
  if (a.failure || b.failure) return Boolean(a.failure) !== Boolean(b.failure);
  return KEYS.some((k) => a[k] !== b[k]);
}

const cases = generate();
const ours = runTool(cases);
const problems = [];
let allowed = 0;
for (let i = 0; i < cases.length; ++i) {
  const theirs = reference(cases[i]);
  if (!differs(ours[i], theirs)) continue;
  const rule = ALLOWED.find((r) => r.applies(cases[i], ours[i], theirs));
  if (rule) ++allowed;
  else problems.push({ case: cases[i], ours: ours[i], reference: theirs });
}

// Parsing a serialization again must give it back unchanged.
const hrefs = ours.filter((o) => !o.failure).map((o) => ({ input: o.href, base: null }));
const again = runTool(hrefs);
for (let i = 0; i < hrefs.length; ++i) {
  if (again[i].failure || again[i].href !== hrefs[i].input) {
    problems.push({ reparse: hrefs[i].input, ours: again[i] });
  }
}

for (const p of problems.slice(0, 20)) console.log(JSON.stringify(p));
console.log(`url differential: ${cases.length} inputs (seed ${seed}), ${hrefs.length} re-parsed, ` +
  `${allowed} allowed differences, ${problems.length} unexplained`);
process.exit(problems.length === 0 ? 0 : 1);
