import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { describe, it } from "node:test";

import { settle } from "./support/document_start.mjs";
import { linkPage } from "./support/top_page.mjs";

// The clipboard keys answer only what the user typed; a page's dispatchEvent is never trusted,
// so a typed key goes through jsdom's own dispatch, as its user-agent events do.
const { implForWrapper } = createRequire(import.meta.url)("jsdom/lib/jsdom/living/generated/utils.js");

function key(page, type, init, target = page.document, trusted = false) {
  const event = new page.window.KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  if (trusted) {
    implForWrapper(event).isTrusted = true;
    implForWrapper(target)._dispatch(implForWrapper(event));
  } else {
    target.dispatchEvent(event);
  }
  return event;
}

const zooms = (calls) => calls.filter((c) => c.command === "set_zoom").map((c) => c.args.percent);

describe("zoom", () => {
  it("steps by ten within 30 and 200 percent and keeps the value per site", async () => {
    const { page, calls } = await linkPage();
    const { window } = page;
    window.localStorage.setItem("htmlZoom", "195%");
    window.zoomIn();
    window.zoomIn();
    window.localStorage.setItem("htmlZoom", "35%");
    window.zoomOut();
    window.localStorage.setItem("htmlZoom", "wide");
    window.zoomIn();
    window.setZoom("120%");
    await settle();
    assert.deepEqual(zooms(calls), [200, 200, 30, 110, 120]);
    assert.equal(window.localStorage.getItem("htmlZoom"), "120%");
  });

  it("applies the stored zoom at load, else a configured one other than 100", async () => {
    const cases = [
      [{ url: "https://app.example/", zoom: 100 }, []],
      [{ url: "https://app.example/", zoom: 120 }, [120]],
    ];
    for (const [config, expected] of cases) {
      const { calls } = await linkPage({ config });
      await settle();
      assert.deepEqual(zooms(calls), expected, JSON.stringify(config));
    }
  });
});

describe("keys on this desktop", () => {
  it("leaves the keys the app menu owns to the menu and acts on the rest", async () => {
    const { page, calls } = await linkPage();
    // The menu zooms on Control+= itself and the page sees only the release: no second step.
    key(page, "keyup", { key: "=", ctrlKey: true });
    key(page, "keyup", { key: "r", ctrlKey: true });
    // Control++ has no menu entry.
    key(page, "keyup", { key: "+", ctrlKey: true, shiftKey: true });
    // The menu acts on a press the page left alone: a prevented one would never reach it.
    const menuPresses = [{ key: "w" }, { key: "q" }, { key: "l" }, { key: "H", shiftKey: true }];
    for (const press of menuPresses) {
      const event = key(page, "keydown", { ctrlKey: true, ...press }, page.window);
      assert.equal(event.defaultPrevented, false, press.key);
    }
    await settle();
    assert.deepEqual(zooms(calls), [110]);
    assert.deepEqual(calls.filter((c) => c.command !== "set_zoom"), []);
  });

  it("Alt+arrows step the history unless the page took the key, and never on repeat", async () => {
    const { page, calls } = await linkPage();
    key(page, "keydown", { key: "ArrowLeft", altKey: true }, page.window);
    key(page, "keydown", { key: "ArrowRight", altKey: true, repeat: true }, page.window);
    page.document.addEventListener("keydown", (event) => event.preventDefault());
    key(page, "keydown", { key: "ArrowRight", altKey: true });
    await settle();
    assert.deepEqual(calls.filter((c) => c.command === "webview_navigate").map((c) => c.args.action), ["back"]);
  });

  it("with disabled_web_shortcuts the page keys do nothing", async () => {
    const { page, calls } = await linkPage({ config: { url: "https://app.example/", disabled_web_shortcuts: true } });
    key(page, "keyup", { key: "+", ctrlKey: true });
    key(page, "keydown", { key: "ArrowLeft", altKey: true }, page.window);
    await settle();
    assert.deepEqual(calls, []);
  });

  it("navigation falls back to the page's history when the command is refused", async () => {
    const { page } = await linkPage({ answer: (command) => (command === "webview_navigate" ? Promise.reject("no") : Promise.resolve(null)) });
    let backs = 0;
    page.window.history.back = () => backs++;
    page.window.nativeNavigate("back");
    await settle();
    await settle();
    assert.equal(backs, 1);
  });
});

describe("the Control+V fallback", () => {
  // Control+V held in a field: the page may prevent the key (each press or only the repeats), and
  // the engine may paste by itself (a paste event). The key-up inserts the clipboard's text only
  // where neither happened.
  const cases = [
    { name: "the engine pasted", refuses: () => false, enginePastes: true, inserted: [] },
    // The page handles the paste itself, first of all, and the event goes no further.
    { name: "the engine pasted, the page stopped the event at the window", refuses: () => false, enginePastes: true, pageStopsPaste: true, inserted: [] },
    { name: "the page refused the key", refuses: () => true, enginePastes: false, inserted: [] },
    { name: "the page refused the repeat", refuses: (e) => e.repeat, enginePastes: false, inserted: [] },
    { name: "neither", refuses: () => false, enginePastes: false, inserted: ["clip"] },
  ];
  for (const { name, refuses, enginePastes, pageStopsPaste, inserted: expected } of cases) {
    it(`${name}: inserts ${JSON.stringify(expected)}`, async () => {
      const { page } = await linkPage({ html: "<!doctype html><body><input id=f></body>" });
      const { window, document } = page;
      const field = document.getElementById("f");
      field.focus();
      field.addEventListener("keydown", (event) => {
        if (refuses(event)) event.preventDefault();
      });
      if (pageStopsPaste) window.addEventListener("paste", (event) => event.stopPropagation(), true);
      Object.defineProperty(window.navigator, "clipboard", { value: { readText: async () => "clip" } });
      const inserted = [];
      document.execCommand = (command, _ui, value) => {
        if (command === "insertText") inserted.push(value);
        return true;
      };
      key(page, "keydown", { key: "v", ctrlKey: true }, field, true);
      if (enginePastes) field.dispatchEvent(new window.Event("paste", { bubbles: true }));
      key(page, "keydown", { key: "v", ctrlKey: true, repeat: true }, field, true);
      key(page, "keyup", { key: "v", ctrlKey: true }, field, true);
      await settle();
      await settle();
      assert.deepEqual(inserted, expected);
    });
  }
});

describe("input method and paste as plain text", () => {
  it("stops the Enter that confirms a composition from reaching the page", async () => {
    const { page } = await linkPage({ html: "<!doctype html><body><form><input id=f></form></body>" });
    const seen = [];
    page.document.body.addEventListener("keydown", (event) => seen.push(event.key));
    key(page, "keydown", { key: "Enter", keyCode: 229 }, page.document.getElementById("f"));
    key(page, "keydown", { key: "Enter", keyCode: 13 }, page.document.getElementById("f"));
    assert.deepEqual(seen, ["Enter"]);
  });

  it("paste as plain text inserts the clipboard's text only while armed", async () => {
    const { page } = await linkPage();
    const { window, document } = page;
    const inserted = [];
    document.execCommand = (command, _ui, value) => {
      if (command === "paste") {
        const event = new window.Event("paste", { bubbles: true, cancelable: true });
        event.clipboardData = { getData: (type) => (type === "text/plain" ? "plain" : "") };
        document.dispatchEvent(event);
      }
      if (command === "insertText") inserted.push(value);
      return true;
    };
    window.triggerPasteAsPlainText();
    await page.clock.advance(150);
    document.execCommand("paste");
    assert.deepEqual(inserted, ["plain"]);
  });
});

describe("drag strip", () => {
  it("appears only when the window's decorations are hidden", async () => {
    const hidden = await linkPage({ config: { url: "https://app.example/", hide_window_decorations: true } });
    assert.ok(hidden.page.document.getElementById("vimo-top-dom"));
    const shown = await linkPage();
    assert.equal(shown.page.document.getElementById("vimo-top-dom"), null);
  });
});
