import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage, settle } from "./support/document_start.mjs";

// A stand-in for __VIMO_NATIVE__ that records invokes and answers with `answer`.
function fakeNative(window, answer = () => Promise.resolve(null)) {
  const calls = [];
  window.__VIMO_NATIVE__ = {
    core: {
      invoke(...args) {
        calls.push(args);
        return answer(...args);
      },
    },
  };
  return calls;
}

// A stand-in for matchMedia("(prefers-color-scheme: dark)") whose answer the test flips.
function fakeColorScheme(window) {
  const listeners = [];
  const scheme = { dark: false };
  window.matchMedia = (query) => ({
    get matches() {
      return query === "(prefers-color-scheme: dark)" ? scheme.dark : false;
    },
    addEventListener: (type, listener) => listeners.push(listener),
  });
  scheme.flip = () => {
    scheme.dark = !scheme.dark;
    for (const listener of listeners) listener({ matches: scheme.dark });
  };
  return scheme;
}

const TOAST_STYLE =
  "max-width:60%;min-width: 80px;padding:0 12px;height: 32px;color: rgb(255, 255, 255);line-height: 32px;" +
  "text-align: center;border-radius: 8px;position: fixed; bottom:24px;right: 28px;z-index: 999999;" +
  "background: rgba(0, 0, 0,.8);font-size: 13px;";

describe("vimoToast", () => {
  async function toastPage() {
    const page = openPage();
    page.run("toast");
    assert.equal(page.window.vimoToast, undefined, "defined before the content has loaded");
    await page.loaded();
    return page;
  }

  it("shows the message bottom right with the exact style", async () => {
    const page = await toastPage();
    page.window.vimoToast("Download <b>started</b>");
    const toast = page.document.body.lastElementChild;
    assert.equal(toast.tagName, "DIV");
    assert.equal(toast.innerHTML, "Download <b>started</b>");
    assert.equal(toast.getAttribute("style"), TOAST_STYLE);
  });

  // action, when the fade starts, when the toast is gone
  const timings = [
    [undefined, 3000, 3500],
    ["reveal_download", 6000, 6500],
  ];
  for (const [action, fade, gone] of timings) {
    it(`${action ? "with" : "without"} a command fades at ${fade} ms and is gone at ${gone} ms`, async () => {
      const page = await toastPage();
      page.window.vimoToast("Done", action);
      const toast = page.document.body.lastElementChild;
      await page.clock.advance(fade - 1);
      assert.equal(toast.style.opacity, "");
      await page.clock.advance(1);
      assert.equal(toast.style.opacity, "0");
      assert.equal(toast.style.transition, "transform 0.5s ease-in, opacity 0.5s ease-in");
      await page.clock.advance(gone - fade - 1);
      assert.ok(toast.isConnected);
      await page.clock.advance(1);
      assert.ok(!toast.isConnected);
    });
  }

  it("runs its command without arguments on every click and ignores a refusal", async () => {
    const page = await toastPage();
    const calls = fakeNative(page.window, () => Promise.reject("No finished download to show"));
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    try {
      page.window.vimoToast("Finished", "reveal_download");
      const toast = page.document.body.lastElementChild;
      assert.equal(toast.style.cursor, "pointer");
      toast.click();
      toast.click();
      await settle();
      await settle();
      assert.deepEqual(calls, [["reveal_download"], ["reveal_download"]]);
      assert.ok(toast.isConnected, "a click does not close the toast");
      assert.deepEqual(unhandled, []);
      assert.deepEqual(page.errors, []);
    } finally {
      process.off("unhandledRejection", onUnhandled);
    }
  });

  it("does nothing on a click without the native bridge, and has no pointer without a command", async () => {
    const page = await toastPage();
    page.window.vimoToast("Finished", "reveal_download");
    page.document.body.lastElementChild.click();
    page.window.vimoToast("Started");
    assert.equal(page.document.body.lastElementChild.style.cursor, "");
    assert.deepEqual(page.errors, []);
  });
});

describe("theme", () => {
  async function themePage(html) {
    const page = openPage({ html });
    const calls = fakeNative(page.window);
    const scheme = fakeColorScheme(page.window);
    page.run("theme");
    await page.loaded();
    return { page, calls, scheme };
  }

  // markers on <html> and <body>, mode sent by the first check
  const markers = [
    ['<html class="dark"><body>', "dark"],
    ['<html><body class="x dark">', "dark"],
    ['<html data-theme="dark"><body>', "dark"],
    ['<html><body data-theme="light">', "light"],
    ['<html style="color-scheme: dark"><body>', "dark"],
    ['<html style="color-scheme: light"><body>', "light"],
    ['<html data-theme="light"><body class="dark">', "dark"],
    ['<html class="light"><body data-theme="dark">', "dark"],
    ['<html class="Dark"><body data-theme="night">', null],
    ['<html class="x\tdark\n"><body>', "dark"],
    ['<html class="darker dark-mode"><body class="light-ish">', null],
    ['<html><body style="color-scheme: dark">', null],
    ["<html><body>", null],
  ];
  for (const [html, mode] of markers) {
    it(`${html} sends ${mode ?? "nothing"} 500 ms after the content loaded`, async () => {
      const { page, calls } = await themePage(`<!doctype html>${html}</body></html>`);
      await page.clock.advance(499);
      assert.equal(calls.length, 0);
      await page.clock.advance(1);
      assert.deepEqual(calls.map(([command, args]) => [command, { ...args }]), mode ? [["update_theme_mode", { mode }]] : []);
    });
  }

  it("sends once, 200 ms after the last of five quick toggles", async () => {
    const { page, calls } = await themePage();
    await page.clock.advance(500);
    for (let i = 0; i < 5; i++) {
      page.document.documentElement.classList.toggle("dark");
      await page.clock.advance(20);
    }
    // The last toggle was 20 ms ago.
    await page.clock.advance(179);
    assert.equal(calls.length, 0);
    await page.clock.advance(1);
    assert.deepEqual(calls.map(([, args]) => args.mode), ["dark"]);
  });

  it("watches only class, data-theme and style of the root and the body", async () => {
    const { page, calls } = await themePage('<!doctype html><html class="dark"><body><main></main></body></html>');
    await page.clock.advance(500);
    page.document.documentElement.setAttribute("title", "x");
    page.document.querySelector("main").setAttribute("class", "dark");
    await page.clock.advance(1000);
    assert.equal(calls.length, 1);
    page.document.body.setAttribute("style", "margin: 0");
    await page.clock.advance(200);
    assert.equal(calls.length, 2, "sent again, although the mode did not change");
  });

  it("finds a color-scheme the page set through the root's style object", async () => {
    const { page, calls } = await themePage("<!doctype html><html><body></body></html>");
    page.document.documentElement.style.setProperty("color-scheme", "light");
    await page.clock.advance(500);
    assert.ok(calls.length > 0);
    assert.deepEqual([...new Set(calls.map(([, args]) => args.mode))], ["light"]);
  });

  it("checks at once when the system scheme changes", async () => {
    const { page, calls, scheme } = await themePage('<!doctype html><html data-theme="light"><body></body></html>');
    scheme.flip();
    assert.deepEqual(calls.map(([, args]) => args.mode), ["light"]);
    await page.clock.advance(500);
    assert.equal(calls.length, 2);
  });

  it("sends nothing without the native bridge", async () => {
    const page = openPage({ html: '<!doctype html><html class="dark"><body></body></html>' });
    page.run("theme");
    await page.loaded();
    await page.clock.advance(1000);
    assert.deepEqual(page.errors, []);
  });
});
