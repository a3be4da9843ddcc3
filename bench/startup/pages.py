"""The two pages of the start-up benchmark, generated the same way on every run.

Both pages post back to the server when their `load` event fires. The heavy page is an article of
about 300 KB in all: its HTML, a style sheet, a script that works on the document, and images
served as separate files plus one inline as a data: URL.
"""

import random
import struct
import zlib

LOAD_BEACON = (
    "<script>addEventListener('load',function(){var x=new XMLHttpRequest();"
    "x.open('POST','/loaded',true);x.send(String(performance.now()))});</script>"
)

TRIVIAL = (
    "<!doctype html><html><head><meta charset=utf-8><title>Start</title>"
    + LOAD_BEACON
    + "</head><body><h1>Hello</h1></body></html>"
).encode()

WORDS = (
    "account action address answer approach area argument article attention balance basis "
    "benefit border budget business capacity category central change chapter choice circle "
    "claim column comment community company condition connection context contract control "
    "corner country course credit culture current custom damage decision default delivery "
    "demand detail device direction distance district document domain effect element energy "
    "engine entry estimate event evidence example exchange experience factor feature figure "
    "finance format function future garden general ground growth habit handle history holder "
    "image impact income index industry input instance interest issue journey kitchen label "
    "language layer level library limit listing machine margin market measure member memory "
    "method minute model moment motion network notice number object option order output owner "
    "package panel pattern period picture place planet policy position practice pressure "
    "process product profile program project property quality question range reason record "
    "region report request resource result review river route sample schedule screen season "
    "section sector series service session signal source space station status storage "
    "stream structure subject summary support surface system table target task theory thread "
    "ticket token topic total track traffic transfer trend update usage value version view "
    "volume window winter worker yield"
).split()


def _png(width: int, height: int, rng: random.Random) -> bytes:
    """A photo-like RGB image: smooth colour fields with noise, so it compresses like one."""
    base = [rng.randrange(256) for _ in range(3)]
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            for c in range(3):
                v = base[c] + (x * (c + 1) + y * (3 - c)) // 3 + rng.randrange(24)
                rows.append(v & 0xFF)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def _sentence(rng: random.Random) -> str:
    words = [rng.choice(WORDS) for _ in range(rng.randrange(8, 20))]
    return " ".join(words).capitalize() + "."


def _stylesheet(rng: random.Random) -> str:
    parts = [
        ":root{--ink:#1d2330;--muted:#5b6475;--accent:#2f6fde;--paper:#fbfbfd}",
        "*{box-sizing:border-box}",
        "body{margin:0;font:16px/1.55 system-ui,sans-serif;color:var(--ink);background:var(--paper)}",
        "header{position:sticky;top:0;display:flex;gap:1rem;align-items:center;padding:.6rem 1.2rem;"
        "background:#fff;border-bottom:1px solid #e3e6ec;box-shadow:0 1px 4px rgba(0,0,0,.06)}",
        "nav a{color:var(--muted);text-decoration:none;margin-right:.8rem}",
        "main{display:grid;grid-template-columns:16rem 1fr;gap:2rem;max-width:72rem;margin:0 auto;padding:1.5rem}",
        "aside{position:sticky;top:4rem;align-self:start;font-size:.9rem}",
        "article h2{margin-top:2.2rem;border-bottom:2px solid #eef0f4;padding-bottom:.3rem}",
        "figure{margin:1.2rem 0;display:flex;gap:1rem;align-items:center}",
        "figure img{width:240px;height:160px;object-fit:cover;border-radius:6px}",
        "table{border-collapse:collapse;width:100%;font-size:.9rem}",
        "th,td{padding:.35rem .6rem;border-bottom:1px solid #e7e9ee;text-align:left}",
        "tr:nth-child(even){background:#f4f6fa}",
        ".card{border:1px solid #e3e6ec;border-radius:8px;padding:1rem;background:#fff;transition:box-shadow .2s}",
        ".card:hover{box-shadow:0 4px 16px rgba(0,0,0,.08)}",
        "@media (max-width:800px){main{grid-template-columns:1fr}aside{display:none}}",
    ]
    for i in range(260):
        colour = "#%06x" % rng.randrange(0x1000000)
        parts.append(
            f".c{i}{{color:{colour};margin:{rng.randrange(12)}px {rng.randrange(24)}px;"
            f"padding:{rng.randrange(8)}px;border-left:{rng.randrange(4)}px solid {colour}}}"
            f".c{i}:hover{{opacity:.{rng.randrange(5, 10)}}}")
    return "\n".join(parts) + "\n"


def _script(rng: random.Random) -> str:
    head = r"""
(function () {
  'use strict';
  function slug(text) { return text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, ''); }
  function buildToc() {
    var list = document.getElementById('toc');
    document.querySelectorAll('article h2').forEach(function (h) {
      h.id = slug(h.textContent);
      var li = document.createElement('li'), a = document.createElement('a');
      a.href = '#' + h.id; a.textContent = h.textContent; li.appendChild(a); list.appendChild(li);
    });
  }
  function sortable(table) {
    table.querySelectorAll('th').forEach(function (th, column) {
      th.addEventListener('click', function () {
        var rows = Array.prototype.slice.call(table.tBodies[0].rows);
        rows.sort(function (a, b) { return a.cells[column].textContent.localeCompare(b.cells[column].textContent); });
        rows.forEach(function (r) { table.tBodies[0].appendChild(r); });
      });
    });
  }
  function wordCount() {
    var n = 0;
    document.querySelectorAll('article p').forEach(function (p) { n += p.textContent.split(/\s+/).length; });
    document.getElementById('words').textContent = n + ' words';
  }
  document.addEventListener('DOMContentLoaded', function () {
    buildToc(); wordCount(); document.querySelectorAll('table').forEach(sortable);
  });
"""
    funcs = []
    for i in range(110):
        a, b = rng.choice(WORDS), rng.choice(WORDS)
        funcs.append(
            f"  function {a}_{b}_{i}(items, limit) {{\n"
            f"    var out = [], seen = Object.create(null);\n"
            f"    for (var k = 0; k < items.length && out.length < limit; k++) {{\n"
            f"      var key = String(items[k].{a} || items[k].id) + ':{b}';\n"
            f"      if (seen[key]) continue; seen[key] = true;\n"
            f"      out.push({{ key: key, weight: (items[k].weight || 0) * {rng.randrange(2, 9)} + {i} }});\n"
            f"    }}\n"
            f"    return out.sort(function (x, y) {{ return y.weight - x.weight; }});\n"
            f"  }}\n")
    names = [f.split("(")[0].split()[-1] for f in funcs]
    tail = "  window.helpers = {" + ",".join(f"{n}:{n}" for n in names) + "};\n})();\n"
    return head + "".join(funcs) + tail


def heavy_site(seed: int = 7) -> dict[str, tuple[str, bytes]]:
    """Path -> (content type, body) of the heavy page ("/page" is the document itself)."""
    rng = random.Random(seed)
    files: dict[str, tuple[str, bytes]] = {}
    for i in range(6):
        files[f"/assets/photo{i}.png"] = ("image/png", _png(100, 56, rng))
    files["/assets/site.css"] = ("text/css", _stylesheet(rng).encode())
    files["/assets/site.js"] = ("text/javascript", _script(rng).encode())
    inline_icon = ("data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
                   "<circle cx='8' cy='8' r='7' fill='%232f6fde'/></svg>")

    body = ["<header><img alt='' width=24 height=24 src=\"" + inline_icon + "\"><strong>Field notes</strong>"
            "<nav>" + "".join(f"<a href='#s{i}'>{rng.choice(WORDS).title()}</a>" for i in range(8))
            + "</nav><span id=words></span></header>",
            "<main><aside><h3>Contents</h3><ol id=toc></ol></aside><article>"]
    for s in range(46):
        body.append(f"<h2>{s + 1}. {' '.join(rng.choice(WORDS) for _ in range(4)).title()}</h2>")
        for _ in range(rng.randrange(3, 6)):
            body.append(f"<p class=c{rng.randrange(260)}>"
                        + " ".join(_sentence(rng) for _ in range(rng.randrange(3, 7))) + "</p>")
        if s % 6 == 0:
            body.append(f"<figure><img alt='' src='/assets/photo{(s // 6) % 6}.png'>"
                        f"<figcaption>{_sentence(rng)}</figcaption></figure>")
        if s % 5 == 2:
            body.append("<ul>" + "".join(f"<li>{_sentence(rng)}</li>" for _ in range(5)) + "</ul>")
        if s % 11 == 4:
            head = "".join(f"<th>{w.title()}</th>" for w in rng.sample(WORDS, 5))
            rows = "".join("<tr>" + "".join(f"<td>{rng.choice(WORDS)} {rng.randrange(10000)}</td>"
                                            for _ in range(5)) + "</tr>" for _ in range(30))
            body.append(f"<table><thead><tr>{head}</tr></thead><tbody>{rows}</tbody></table>")
        if s % 8 == 7:
            body.append("<div class=card><form><label>Name <input name=n></label> "
                        "<label>Topic <select>" + "".join(f"<option>{w}</option>" for w in rng.sample(WORDS, 6))
                        + "</select></label> <button type=button>Send</button></form></div>")
    body.append("</article></main>")
    html = ("<!doctype html><html lang=en><head><meta charset=utf-8>"
            "<meta name=viewport content='width=device-width,initial-scale=1'><title>Field notes</title>"
            "<link rel=stylesheet href='/assets/site.css'>" + LOAD_BEACON
            + "<script src='/assets/site.js' defer></script></head><body>"
            + "".join(body) + "</body></html>")
    files["/page"] = ("text/html; charset=utf-8", html.encode())
    return files


def trivial_site() -> dict[str, tuple[str, bytes]]:
    return {"/page": ("text/html; charset=utf-8", TRIVIAL)}
