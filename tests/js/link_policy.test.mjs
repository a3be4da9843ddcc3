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
  return { ...opened, frame };
}

describe("subframe links", () => {
  it("a frame forwards an external link the user clicked to the top page, which opens it once", async () => {
    const { page, frame, shellOpens } = await pageWithFrame();
    userActivation(page.window);
    userActivation(frame);
    frame.document.body.innerHTML = '<a id="x" href="https://other.example.org/" target="_blank">x</a>';
    const anchor = frame.document.getElementById("x");
    const event = new frame.MouseEvent("click", { bubbles: true, cancelable: true });
    anchor.dispatchEvent(event);
    assert.equal(event.defaultPrevented, true);
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/"]);
  });

  it("a frame's window.open reaches the browser only under the user's activation", async () => {
    const { page, frame, shellOpens } = await pageWithFrame();
    userActivation(page.window);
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
    userActivation(window);
    window.Date.now = () => 0;
    const frame = page.document.getElementById("f").contentWindow;
    const deliver = (source, url) =>
      window.dispatchEvent(new window.MessageEvent("message", { data: { type: "vimo:frame-external-link", url }, source }));
    deliver(window, "https://other.example.org/a");
    deliver(null, "https://other.example.org/b");
    deliver(frame, "javascript:alert(1)");
    deliver(frame, "file:///etc/passwd");
    window.Date.now = () => 5000; // a second on: the bound above counts the links before
    deliver(frame, "https://docs.app.example/internal");
    deliver(frame, "https://accounts.google.com/signin");
    deliver(frame, "https://other.example.org/ok");
    await settle();
    assert.deepEqual(shellOpens(), ["https://other.example.org/ok"]);
  });

  it("takes a frame's message only under the user's activation, and a few a second", async () => {
    const { page, shellOpens } = await linkPage({
      html: '<!doctype html><body><iframe id="f"></iframe></body>',
    });
    const { window } = page;
    const frame = page.document.getElementById("f").contentWindow;
    const activation = userActivation(window, false);
    let now = 1000;
    window.Date.now = () => now;
    const deliver = (path) => window.dispatchEvent(new window.MessageEvent("message", {
      data: { type: "vimo:frame-external-link", url: `https://other.example.org/${path}` }, source: frame,
    }));
    const steps = [
      // [time, active, links sent]
      [1000, false, ["no-click-1", "no-click-2"]],
      [1100, true, ["a", "b", "c", "d", "e"]],
      [1900, true, ["f"]],
      [2100, true, ["g", "h"]],
    ];
    for (const [time, active, paths] of steps) {
      now = time;
      activation.isActive = active;
      for (const path of paths) deliver(path);
    }
    await settle();
    assert.deepEqual(shellOpens().map((url) => url.slice("https://other.example.org/".length)),
      ["a", "b", "c", "g", "h"]);
    const dropped = page.console.filter((line) => /Dropping frame links|Too many frame links/.test(line.args[0]));
    // One line for the unasked run, one for the run over the bound (d, e and f).
    assert.equal(dropped.length, 2);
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
