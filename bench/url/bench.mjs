// URL parsing throughput: one realistic mix through vimo-url-bench, Node's built-in URL and the
// whatwg-url reference implementation, in the same run. Usage (see README.md):
//   node bench/url/bench.mjs <path to vimo-url-bench>

import { spawnSync } from "node:child_process";
import { URL as ReferenceURL } from "whatwg-url";

const bench = process.argv[2];

let state = 12345;
const random = () => {
  state = (state * 1103515245 + 12345) & 0x7fffffff;
  return state / 0x80000000;
};
const pick = (list) => list[Math.floor(random() * list.length)];

// Addresses of the kind a desktop wrapper of a web app checks: its own pages with paths and
// queries, links to other sites, redirects to sign-in providers, assets, a few IDN and IP hosts,
// data: and blob: URLs, and relative references resolved against the current page.
const HOSTS = ["app.example.com", "www.example.org", "accounts.example.net", "cdn.example.com",
  "API.Example.COM", "login.microsoftonline.example", "127.0.0.1:8080", "[::1]:3000",
  "bücher.example", "xn--bcher-kva.example", "sub.domain.example.co.uk", "localhost:5173"];
const PATHS = ["/", "/inbox", "/mail/u/0/", "/settings/account", "/a/b/../c/./d",
  "/static/js/main.3f2a1b.js", "/images/logo%20big.png", "/search", "/oauth2/v2.0/authorize",
  "/wiki/Caf%C3%A9", "/files/report 2024.pdf", "/p/ünïcode"];
const QUERIES = ["", "", "", "?q=desktop+app", "?id=42&view=full",
  "?client_id=abc&redirect_uri=https%3A%2F%2Fapp.example.com%2Fcb&response_type=code&scope=openid%20email",
  "?utm_source=x&utm_medium=y", "?a=1&b=two words"];
const FRAGMENTS = ["", "", "", "#top", "#section-2", "#/route/inner?x=1"];
const RELATIVE = ["../images/a.png", "./next", "/absolute/path", "?page=2", "#anchor",
  "//cdn.example.com/lib.js", "child/index.html", "../../up"];
const OTHER = ["data:text/plain;base64,SGVsbG8=", "mailto:someone@example.com",
  "about:blank", "blob:https://app.example.com/550e8400-e29b-41d4-a716-446655440000",
  "file:///home/user/Downloads/file.txt", "javascript:void(0)", "tel:+123456789"];

const cases = [];
for (let i = 0; i < 10000; ++i) {
  const r = random();
  const page = `https://${pick(HOSTS)}${pick(PATHS)}${pick(QUERIES)}${pick(FRAGMENTS)}`;
  if (r < 0.7) cases.push({ input: page, base: null });
  else if (r < 0.9) cases.push({ input: pick(RELATIVE), base: `https://${pick(HOSTS)}${pick(PATHS)}` });
  else cases.push({ input: pick(OTHER), base: null });
}

// The best of five rounds of about 0.4 s, as vimo-url-bench does.
function measure(name, Ctor) {
  let best = 0;
  let valid = 0;
  for (let round = 0; round < 5; ++round) {
    let parsed = 0;
    valid = 0;
    const start = process.hrtime.bigint();
    let seconds = 0;
    while (seconds < 0.4) {
      for (const c of cases) {
        try {
          const url = c.base === null ? new Ctor(c.input) : new Ctor(c.input, c.base);
          valid += url.href.length > 0 ? 1 : 0;
        } catch {
          // a failure counts as parsed
        }
      }
      parsed += cases.length;
      seconds = Number(process.hrtime.bigint() - start) / 1e9;
    }
    best = Math.max(best, parsed / seconds);
    valid = (valid * cases.length) / parsed;
  }
  return { name, valid, per_second: Math.round(best) };
}

const input = cases.map((c) => JSON.stringify(c)).join("\n") + "\n";
const out = spawnSync(bench, [], { input, encoding: "utf8" });
if (out.status !== 0) throw new Error(`vimo-url-bench failed: ${out.stderr}`);
const ours = JSON.parse(out.stdout);
measure("warm-up", URL);
const results = [
  { name: "vimo::url (C++)", per_second: ours.per_second, valid: ours.valid },
  measure(`Node ${process.version} URL`, URL),
  measure("whatwg-url (npm)", ReferenceURL),
];
console.log(`URL mix: ${cases.length} inputs (70% absolute, 20% relative with a base, 10% other schemes)`);
for (const r of results) {
  console.log(`${r.name.padEnd(24)} ${String(r.per_second).padStart(10)} URLs/s  (${r.valid} valid per mix)`);
}
