import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage, settle } from "./support/document_start.mjs";

import { SCRIPTS, linkPage } from "./support/top_page.mjs";

function policyPage(config = {}) {
  const page = openPage();
  page.window.vimoConfig = config;
  for (const name of SCRIPTS) page.run(name);
  return page;
}

// Clicks the element as a user would; returns whether the page's default action survived.
function click(page, selector, init = {}) {
  const element = page.document.querySelector(selector);
  const event = new page.window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  element.dispatchEvent(event);
  return !event.defaultPrevented;
}

describe("popup requests", () => {
  const cases = [
    ["_blank", "width=500,height=600", true],
    ["_blank", "width = 500", true],
    ["_blank", "width=0", false],
    ["_blank", "popup=no,width=500", false],
    ["_blank", "popup", true],
    ["_blank", "noopener,width=500", false],
    ["_blank", "noreferrer=1,height=10", false],
    ["_blank", "noopener=0,width=500", true],
    ["_top", "width=500", false],
    ["_SELF", "width=500", false],
    ["_blank", undefined, false],
    ["_blank", "innerHeight=30px", true],
    ["_blank", "left=10,top=10", false],
  ];
  for (const [name, specs, expected] of cases) {
    it(`${name} ${JSON.stringify(specs)} → ${expected}`, () => {
      const page = policyPage();
      assert.equal(page.window.requestsPopupWindow(name, specs), expected);
    });
  }

  it("normalises missing and blank addresses to about:blank", () => {
    const { window } = policyPage();
    assert.equal(window.normalizePopupUrl(undefined), "about:blank");
    assert.equal(window.normalizePopupUrl("  "), "about:blank");
    assert.equal(window.normalizePopupUrl("/x"), "/x");
  });
});

describe("root domains and internal addresses", () => {
  it("keeps sites under two-label suffixes apart", () => {
    const { window } = policyPage();
    const cases = [
      ["www.bbc.co.uk", "bbc.co.uk"],
      ["co.uk", "co.uk"],
      ["a.b.example.com", "example.com"],
      ["user.github.io", "user.github.io"],
      ["shop.example.com.au", "example.com.au"],
      ["LOCALHOST", "localhost"],
      ["", ""],
    ];
    for (const [host, root] of cases) assert.equal(window.getRootDomain(host), root, host);
  });

  it("counts subdomains of the site as internal and other sites as not", () => {
    const { window } = policyPage();
    const internal = window.createInternalUrlMatcher("");
    assert.equal(internal("https://docs.app.example/x", "https://app.example/"), true);
    assert.equal(internal("https://other.example.org/", "https://app.example/"), false);
    assert.equal(internal("http://[bad", "https://app.example/"), false);
  });

  it("uses a configured pattern unanchored, and falls back on an invalid one with a console error", () => {
    const page = policyPage();
    const byPath = page.window.createInternalUrlMatcher("app\\.example/app/");
    assert.equal(byPath("https://app.example/app/inbox", "https://x.test/"), true);
    assert.equal(byPath("https://app.example/blog", "https://app.example/"), false);
    const broken = page.window.createInternalUrlMatcher("([");
    assert.equal(broken("https://docs.app.example/", "https://app.example/"), true);
    assert.match(String(page.console.find((m) => m.level === "error").args[0]), /Invalid internal_url_regex pattern/);
  });
});

describe("sign-in detection", () => {
  const base = "https://app.example/home";
  const cases = [
    ["https://accounts.google.com/o/oauth2/auth", true],
    ["https://accounts.google.co.jp/signin", true],
    ["https://accounts.google.com.br/anything", true],
    ["https://accounts.google.example/x", false],
    ["https://login.microsoftonline.com/common", true],
    ["https://appleid.apple.com/auth/authorize", true],
    ["https://appleid.apple.com/account", false],
    ["https://www.facebook.com/v18.0/dialog/oauth?x=1", true],
    ["https://facebook.com/dialog/oauthx", false],
    ["https://acme.okta.com/app", true],
    ["https://www.okta.com/", false],
    ["https://acme.onelogin.com/", true],
    ["https://app.example/tenant/login", true],
    ["https://app.example/login-tips", false],
    ["https://app.example/settings/sso/providers", false],
    ["https://app.example/sso/saml", true],
    ["https://id.app.example/adfs/ls/?x", true],
    // Another site's login page reached from an ordinary link opens in the browser...
    ["https://other.example.org/login", false],
    // ...unless it is a sign-in for this site.
    ["https://other.example.org/login?redirect_uri=x", true],
    ["https://other.example.org/login?next=https%3A%2F%2Fapp.example%2Fback", true],
    ["https://other.example.org/login?next=https://evil.example.net/", false],
    ["::not a url", false],
  ];
  for (const [url, expected] of cases) {
    it(`${url} → ${expected}`, () => {
      const { window } = policyPage({ url: base });
      assert.equal(window.matchesAuthUrl(url, base), expected);
    });
  }

  it("recognises sign-in window names exactly", () => {
    const { window } = policyPage({ url: base });
    assert.equal(window.isAuthPopup("https://x.example.net/", "oauth2"), true);
    assert.equal(window.isAuthPopup("https://x.example.net/", "OAuth2"), false);
  });
});

describe("click routing in the top frame", () => {
  const html = `<!doctype html><body>
    <a id="ext" href="https://other.example.org/page" target="_blank">ext</a>
    <a id="ext-self" href="https://other.example.org/page">ext self</a>
    <a id="int" href="https://docs.app.example/page" target="_blank">int</a>
    <a id="int-self" href="/inbox">int self</a>
    <a id="signin" href="https://accounts.google.com/o/oauth2/auth?client_id=1">sign in</a>
    <a id="zip" href="https://cdn.app.example/files/a.zip">zip</a>
    <a id="blob" href="blob:https://app.example/1" download="x.bin">blob</a>
    <a id="mail" href="mailto:someone@example.org">mail</a>
    <a id="script" href="javascript:void 0">script</a>
  </body>`;

  it("opens other sites in the default handler and keeps the page", async () => {
    const { page, shellOpens } = await linkPage({ html });
    assert.equal(click(page, "#ext"), false);
    assert.equal(click(page, "#ext-self"), false);
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/page", "https://other.example.org/page"]);
  });

  it("keeps the site's own links, internal new-tab links and sign-in links in the app", async () => {
    const { page, shellOpens } = await linkPage({ html });
    assert.equal(click(page, "#int-self"), true);
    assert.equal(click(page, "#int"), true);
    assert.equal(page.document.querySelector("#int").getAttribute("target"), "_self");
    click(page, "#signin");
    await settle();
    assert.deepEqual(shellOpens(), []);
    assert.ok(page.console.some((m) => String(m.args[0]).includes("Handling OAuth navigation in-app")));
  });

  it("with new_window, opens an internal new-tab link through the engine and restores its target", async () => {
    const { page, opened } = await linkPage({ html, config: { url: "https://app.example/", new_window: true } });
    assert.equal(click(page, "#int"), false);
    assert.deepEqual(opened, [["https://docs.app.example/page", "_blank"]]);
    await page.clock.advance(1);
    assert.equal(page.document.querySelector("#int").getAttribute("target"), "_blank");
  });

  it("a page that handles its own new-tab link is left alone", async () => {
    const { page, opened } = await linkPage({ html, config: { url: "https://app.example/", new_window: true } });
    page.document.querySelector("#int").addEventListener("click", (event) => event.preventDefault());
    click(page, "#int");
    assert.deepEqual(opened, []);
  });

  it("Control-click opens even the site's own link in the browser", async () => {
    const { page, shellOpens } = await linkPage({ html });
    assert.equal(click(page, "#int-self", { ctrlKey: true }), false);
    await settle();
    assert.deepEqual(shellOpens(), ["https://app.example/inbox"]);
  });

  it("hands file links to download_file and leaves blob links to the engine", async () => {
    const { page, calls } = await linkPage({ html });
    assert.equal(click(page, "#zip"), false);
    assert.equal(click(page, "#blob"), true);
    await settle();
    const downloads = calls.filter((c) => c.command === "download_file");
    assert.equal(downloads.length, 1);
    assert.equal(downloads[0].args.params.url, "https://cdn.app.example/files/a.zip");
    assert.equal(downloads[0].args.params.filename, "a.zip");
    assert.equal(downloads[0].args.params.page_url, "https://app.example/home");
  });

  it("falls back to an engine download when the page is not granted the command", async () => {
    const { page } = await linkPage({
      html,
      answer: (command) => (command === "download_file"
        ? Promise.reject("Command download_file not allowed by ACL") : Promise.resolve(null)),
    });
    const clicked = [];
    page.window.HTMLAnchorElement.prototype.click = function () {
      clicked.push([this.href, this.download]);
    };
    click(page, "#zip");
    await settle();
    await settle();
    assert.deepEqual(clicked, [["https://cdn.app.example/files/a.zip", "a.zip"]]);
  });

  it("opens mail links in the handler after the page had its turn, and ignores script links", async () => {
    const { page, shellOpens } = await linkPage({ html });
    assert.equal(click(page, "#mail"), false);
    assert.equal(click(page, "#script"), true);
    await settle();
    assert.deepEqual(shellOpens(), ["mailto:someone@example.org"]);
  });

  it("with force_internal_navigation nothing leaves the app", async () => {
    const { page, shellOpens } = await linkPage({ html, config: { url: "https://app.example/", force_internal_navigation: true } });
    click(page, "#ext-self");
    click(page, "#mail");
    await settle();
    assert.deepEqual(shellOpens(), []);
  });
});

// The engine's SVG <a>: its `href` is an SVGAnimatedString, not the address. jsdom gives SVG links
// no `href` at all, so the tests give them the engine's.
function engineSvgLinks(window) {
  Object.defineProperty(window.SVGElement.prototype, "href", {
    configurable: true,
    get() {
      const value = this.getAttribute("href") ?? this.getAttributeNS("http://www.w3.org/1999/xlink", "href") ?? "";
      return { baseVal: value, animVal: value, toString: () => "[object SVGAnimatedString]" };
    },
  });
}

describe("links inside SVG", () => {
  const html = `<!doctype html><head><base href="https://app.example/app/"></head><body><svg>
    <a id="ext" href="https://other.example.org/svg"><text id="ext-text">go</text></a>
    <a id="xlink" xlink:href="https://other.example.org/xlink"><text id="xlink-text">old</text></a>
    <a id="int" href="inbox"><text id="int-text">inbox</text></a>
    <a id="int-blank" href="/app/new" target="_blank"><text id="int-blank-text">new</text></a>
    <a id="ext-blank" href="https://other.example.org/blank" target="_blank"><text id="ext-blank-text">tab</text></a>
    <a id="mail" href="mailto:someone@example.org"><text id="mail-text">mail</text></a>
    <a id="file" href="https://cdn.app.example/files/a.zip"><text id="file-text">zip</text></a>
  </svg></body>`;

  async function svgPage(config) {
    const opened = await linkPage({ html, config: { url: "https://app.example/app/", ...config } });
    engineSvgLinks(opened.page.window);
    return opened;
  }

  // [case, configuration, text clicked, Control held, default kept, opened in the browser, opened by the engine]
  const cases = [
    ["another site leaves the app", {}, "#ext-text", false, false, ["https://other.example.org/svg"], []],
    ["an xlink:href link likewise", {}, "#xlink-text", false, false, ["https://other.example.org/xlink"], []],
    ["a relative link resolves against the base and stays", {}, "#int-text", false, true, [], []],
    ["under internal_url_regex another site leaves", { internal_url_regex: "app\\.example/app/" },
      "#ext-text", false, false, ["https://other.example.org/svg"], []],
    ["under internal_url_regex the site's own link stays", { internal_url_regex: "app\\.example/app/" },
      "#int-text", false, true, [], []],
    ["a new-tab link of the site opens an in-app window at its address", { new_window: true },
      "#int-blank-text", false, false, [], [["https://app.example/app/new", "_blank"]]],
    ["a new-tab link of another site leaves", { new_window: true },
      "#ext-blank-text", false, false, ["https://other.example.org/blank"], []],
    ["a mail link goes to the handler", {}, "#mail-text", false, false, ["mailto:someone@example.org"], []],
    ["Control-click sends the site's own link to the browser", {}, "#int-text", true, false,
      ["https://app.example/app/inbox"], []],
  ];
  for (const [name, config, selector, ctrlKey, kept, browser, engine] of cases) {
    it(name, async () => {
      const { page, shellOpens, opened } = await svgPage(config);
      assert.equal(click(page, selector, { ctrlKey }), kept);
      await settle();
      assert.deepEqual(shellOpens(), browser);
      assert.deepEqual(opened, engine);
      assert.deepEqual(page.errors, []);
    });
  }

  it("hands a file link to download_file by its address", async () => {
    const { page, calls } = await svgPage({});
    assert.equal(click(page, "#file-text"), false);
    await settle();
    const downloads = calls.filter((c) => c.command === "download_file").map((c) => c.args.params);
    assert.deepEqual(downloads.map((d) => [d.url, d.filename]), [["https://cdn.app.example/files/a.zip", "a.zip"]]);
  });

  it("the context menu copies and opens the link's address", async () => {
    const { page, shellOpens } = await svgPage({});
    const copied = [];
    Object.defineProperty(page.window.navigator, "clipboard", {
      configurable: true,
      value: { writeText: (text) => { copied.push(text); return Promise.resolve(); } },
    });
    const choose = (selector, text) => {
      page.document.querySelector(selector).dispatchEvent(
        new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
      const rows = [...page.document.getElementById("vimo-context-menu").children];
      rows.find((row) => row.textContent === text)
        .dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, cancelable: true }));
    };
    choose("#xlink-text", "Copy Address");
    choose("#int-text", "Copy Address");
    choose("#ext-text", "Open in Browser");
    await settle();
    assert.deepEqual(copied, ["https://other.example.org/xlink", "https://app.example/app/inbox"]);
    assert.deepEqual(shellOpens(), ["https://other.example.org/svg"]);
  });

  it("a frame forwards its SVG link's xlink:href address", async () => {
    const { page, frame, frameElement, shellOpens } = await pageWithFrame();
    engineSvgLinks(frame);
    userActivation(page.window);
    userActivation(frame);
    frameElement.focus();
    frame.document.body.innerHTML =
      '<svg><a xlink:href="https://other.example.org/in-frame" target="_blank"><text id="t">x</text></a></svg>';
    const event = new frame.MouseEvent("click", { bubbles: true, cancelable: true });
    frame.document.getElementById("t").dispatchEvent(event);
    assert.equal(event.defaultPrevented, true);
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/in-frame"]);
  });
});

describe("window.open in the top frame", () => {
  it("routes by address", async () => {
    const { page, opened, shellOpens } = await linkPage({ config: { url: "https://app.example/" } });
    const { window } = page;
    assert.deepEqual(window.open(""), { stand: "in" });
    assert.deepEqual(opened.pop(), ["about:blank", undefined, undefined]);
    assert.equal(window.open("https://other.example.org/x"), null);
    // Without new_window an internal address replaces the page rather than leaving the app.
    assert.equal(window.open("/inbox"), window);
    // A sized sign-in popup gets a real window that can answer its opener.
    assert.deepEqual(window.open("https://accounts.google.com/o/oauth2/auth", "g", "width=500,height=600"), { stand: "in" });
    assert.deepEqual(opened.pop(), ["https://accounts.google.com/o/oauth2/auth", "g", "width=500,height=600"]);
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/x"]);
  });
});

// The engine's record of a user's click or key: what navigator.userActivation tells, switched by
// the test. The engine gives it to the frame the user acted in and to the frames above it.
function userActivation(window, active = true) {
  const state = { isActive: active };
  Object.defineProperty(window.navigator, "userActivation", {
    configurable: true,
    get: () => ({ isActive: state.isActive, hasBeenActive: true }),
  });
  return state;
}

// A top page with a frame that runs the frame scripts; the frame's postMessage to the top names
// the frame as its source, as a browser's does (jsdom's names none).
async function pageWithFrame() {
  const opened = await linkPage({ html: '<!doctype html><body><iframe id="f"></iframe></body>' });
  const { page } = opened;
  const frame = page.document.getElementById("f").contentWindow;
  page.window.postMessage = (data) =>
    page.window.dispatchEvent(new page.window.MessageEvent("message", { data, source: frame }));
  frame.vimoConfig = { url: "https://app.example/" };
  const { readFileSync } = await import("node:fs");
  const { PAGE_SCRIPTS_DIR } = await import("./support/page.mjs");
  for (const name of SCRIPTS) frame.eval(readFileSync(`${PAGE_SCRIPTS_DIR}${name}.js`, "utf8"));
  return { ...opened, frame, frameElement: page.document.getElementById("f") };
}

// The user clicks or types in the frame whose element is given (or in the page itself): the focus
// goes there and the engine counts a fresh action, which it extends to the frames above.
async function act(page, activation, element) {
  activation.isActive = false;
  await page.clock.advance(500); // the earlier action has lapsed
  activation.isActive = true;
  element.focus();
}

describe("subframe links", () => {
  it("a frame forwards an external link the user clicked to the top page, which opens it once", async () => {
    const { page, frame, frameElement, shellOpens } = await pageWithFrame();
    userActivation(page.window);
    userActivation(frame);
    frameElement.focus();
    frame.document.body.innerHTML = '<a id="x" href="https://other.example.org/" target="_blank">x</a>';
    const anchor = frame.document.getElementById("x");
    const event = new frame.MouseEvent("click", { bubbles: true, cancelable: true });
    anchor.dispatchEvent(event);
    assert.equal(event.defaultPrevented, true);
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/"]);
  });

  it("a frame's window.open reaches the browser only under the user's activation", async () => {
    const { page, frame, frameElement, shellOpens } = await pageWithFrame();
    userActivation(page.window);
    frameElement.focus();
    const inFrame = userActivation(frame, false);
    assert.equal(frame.open("https://other.example.org/unasked"), null);
    inFrame.isActive = true;
    assert.equal(frame.open("https://other.example.org/asked"), null);
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/asked"]);
  });

  it("ignores forged messages: the page itself, non-descendants, other schemes", async () => {
    const { page, shellOpens } = await linkPage({
      html: '<!doctype html><body><iframe id="f"></iframe></body>',
    });
    const { window } = page;
    const activation = userActivation(window);
    let now = 0;
    window.Date.now = () => now;
    const element = page.document.getElementById("f");
    const frame = element.contentWindow;
    const deliver = (source, url) =>
      window.dispatchEvent(new window.MessageEvent("message", { data: { type: "vimo:frame-external-link", url }, source }));
    element.focus();
    deliver(window, "https://other.example.org/a");
    deliver(null, "https://other.example.org/b");
    // Each of these as if the user had clicked for it, a second apart.
    for (const url of ["javascript:alert(1)", "file:///etc/passwd", "https://docs.app.example/internal",
      "https://accounts.google.com/signin", "https://other.example.org/ok"]) {
      now += 1000;
      await act(page, activation, element);
      deliver(frame, url);
    }
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/ok"]);
  });

  it("takes a frame's message only from the frame the user acts in, one for each action", async () => {
    const { page, shellOpens } = await linkPage({
      html: '<!doctype html><body><input id="field"><iframe id="a"></iframe><iframe id="b"></iframe></body>',
    });
    const { window, document } = page;
    const field = document.getElementById("field");
    const a = document.getElementById("a");
    const b = document.getElementById("b");
    const activation = userActivation(window, false);
    window.Date.now = () => 1000;
    const post = (element, path) => window.dispatchEvent(new window.MessageEvent("message", {
      data: { type: "vimo:frame-external-link", url: `https://other.example.org/${path}` },
      source: element.contentWindow,
    }));
    // [what the user does, the frames' posts]
    const steps = [
      [null, [[a, "unasked"]]],
      // Typing in the page: an advert's posts on a timer, and the other frame's, open nothing.
      [field, [[b, "advert-1"], [b, "advert-2"], [a, "not-in-a"]]],
      // A click in frame a: its first address, not a second one, nor the advert's.
      [a, [[b, "advert-3"], [a, "x"], [a, "y"]]],
      [a, [[a, "z"]]],
      [b, [[b, "w"]]],
      // Four actions within one second: the fourth address is too many.
      [a, [[a, "rate-1"]]],
    ];
    for (const [element, posts] of steps) {
      if (element !== null) await act(page, activation, element);
      for (const [frame, path] of posts) post(frame, path);
    }
    window.Date.now = () => 6000;
    await act(page, activation, b);
    post(b, "later");
    await settle();
    assert.deepEqual(shellOpens().map((url) => url.slice("https://other.example.org/".length)),
      ["x", "z", "w", "later"]);
    const dropped = page.console.filter((line) => line.level === "warn").map((line) => line.args[0]);
    assert.deepEqual(dropped, [
      "[Vimo] Dropping frame links sent without a click or a key",
      "[Vimo] Dropping frame links of a frame the user is not acting in",
      "[Vimo] Dropping frame links beyond one a click or key",
      "[Vimo] Too many frame links at once; dropping them",
    ]);
  });
});

describe("downloads", () => {
  it("tells files from pages", async () => {
    const { page } = await linkPage();
    const cases = [
      ["https://x.example/report.PDF", true],
      ["https://x.example/photo.png?download", false],
      ["https://x.example/get?attachment=1", true],
      ["https://x.example/a/download/x", true],
      ["https://x.example/downloads/x", false],
      ["https://x.example/docs/1.2/file", false],
      ["https://x.example/data.json", false],
      ["not a url", false],
    ];
    for (const [url, expected] of cases) assert.equal(page.window.isDownloadableFile(url), expected, url);
  });

  it("proposes file names", async () => {
    const { page } = await linkPage();
    const name = (url) => page.window.getFilenameFromUrl(url);
    assert.equal(name("https://x.example/files/r%C3%A9sum%C3%A9.pdf"), "résumé.pdf");
    assert.equal(name("https://x.example/a%2Fb.pdf"), "a%2Fb.pdf");
    assert.equal(name("https://x.example/a%E2%80%AEfdp.exe"), "a%E2%80%AEfdp.exe");
    assert.match(name("https://x.example/image"), /^image-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.png$/);
    assert.match(name("data:image/svg+xml;base64,PHN2Zz4="), /^image-.*Z\.svg$/);
    assert.match(name("data:image/jpeg;base64,AAAA"), /^image-.*Z\.jpg$/);
    assert.match(name("::"), /^image-.*Z\.png$/);
  });
});

describe("context menu", () => {
  const html = `<!doctype html><body>
    <p id="text">plain</p>
    <a id="page" href="https://other.example.org/page">page</a>
    <a id="file" href="https://x.example/a.zip">file</a>
    <a href="https://x.example/"><img id="img" src="https://x.example/cat.png"></a>
  </body>`;

  function openMenu(page, selector) {
    const event = new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    page.document.querySelector(selector).dispatchEvent(event);
    const menu = page.document.getElementById("vimo-context-menu");
    return { prevented: event.defaultPrevented, items: menu ? [...menu.children].map((row) => row.textContent) : [] };
  }

  it("offers the items that fit the target", async () => {
    const { page } = await linkPage({ html });
    assert.deepEqual(openMenu(page, "#text"), { prevented: false, items: [] });
    assert.deepEqual(openMenu(page, "#page").items, ["Copy Address", "Open in Browser"]);
    assert.deepEqual(openMenu(page, "#file").items, ["Download File", "Copy Address", "Open in Browser"]);
    assert.deepEqual(openMenu(page, "#img").items, ["Download Image", "Copy Address", "Open in Browser"]);
  });

  it("speaks Chinese to a Chinese page and acts on a click", async () => {
    const chinese = await linkPage({ html, language: "en-HK" });
    assert.deepEqual(openMenu(chinese.page, "#img").items, ["下载图片", "复制地址", "浏览器打开"]);
    const { page, shellOpens } = await linkPage({ html, language: "fr" });
    assert.deepEqual(openMenu(page, "#page").items, ["Copy Address", "Open in Browser"]);
    const menu = page.document.getElementById("vimo-context-menu");
    menu.children[1].dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, cancelable: true }));
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/page"]);
    assert.equal(menu.style.display, "none");
  });

  it("downloads with the app's own functions after the site replaces the page globals", async () => {
    const { page, calls } = await linkPage({ html });
    const replaced = [];
    for (const name of ["downloadFile", "downloadImage", "getFilenameFromUrl", "isDownloadableFile"]) {
      page.window[name] = () => replaced.push(name);
    }
    const choose = (selector, text) => {
      openMenu(page, selector);
      const rows = [...page.document.getElementById("vimo-context-menu").children];
      rows.find((row) => row.textContent === text)
        .dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, cancelable: true }));
    };
    choose("#file", "Download File");
    choose("#img", "Download Image");
    page.document.getElementById("file").click();
    await settle();
    const downloads = calls.filter((c) => c.command === "download_file").map((c) => c.args.params);
    assert.deepEqual(downloads.map((d) => [d.url, d.filename]), [
      ["https://x.example/a.zip", "a.zip"],
      ["https://x.example/cat.png", "cat.png"],
      ["https://x.example/a.zip", "a.zip"],
    ]);
    assert.deepEqual(replaced, []);
  });
});
