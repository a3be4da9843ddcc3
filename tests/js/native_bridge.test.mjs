import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage, settle } from "./support/document_start.mjs";
import { shellNames } from "./support/page.mjs";

const BRIDGE = shellNames.kShellBridgeObject;
const UNAVAILABLE = "[Vimo] native bridge unavailable";

// Objects made inside the page belong to its realm; compare their own properties.
const own = (object) => ({ ...object });

// A page with a stand-in for the shell's internal bridge that records every call.
function pageWithBridge(label = "vimo") {
  const page = openPage();
  const calls = [];
  page.window[BRIDGE] = {
    metadata: { currentWindow: { label } },
    invoke(...args) {
      calls.push(args);
      return Promise.resolve({ answered: args[0] });
    },
  };
  page.run("native_handle");
  return { page, calls, native: page.window.__VIMO_NATIVE__ };
}

describe("__VIMO_NATIVE__", () => {
  it("is a frozen, read-only, undeletable global with core, window and shell", () => {
    const { page, native } = pageWithBridge();
    const descriptor = Object.getOwnPropertyDescriptor(page.window, "__VIMO_NATIVE__");
    assert.deepEqual(
      { writable: descriptor.writable, enumerable: descriptor.enumerable, configurable: descriptor.configurable },
      { writable: false, enumerable: false, configurable: false },
    );
    assert.deepEqual(Object.keys(native), ["core", "window", "shell"]);
    const currentWindow = native.window.getCurrentWindow();
    for (const object of [native, native.core, native.window, native.shell, currentWindow, native.core.invoke]) {
      assert.ok(Object.isFrozen(object));
    }
    assert.deepEqual(Object.keys(currentWindow), [
      "close", "startDragging", "isFullscreen", "setFullscreen", "toggleMaximize",
      "maximize", "minimize", "setResizable", "theme",
    ]);
  });

  it("cannot be replaced or changed by the page", () => {
    const { page, native } = pageWithBridge();
    page.evaluate("window.__VIMO_NATIVE__ = {}; delete window.__VIMO_NATIVE__; __VIMO_NATIVE__.core.invoke = null;");
    assert.equal(page.window.__VIMO_NATIVE__, native);
    assert.equal(typeof native.core.invoke, "function");
    assert.throws(() => page.evaluate('"use strict"; window.__VIMO_NATIVE__ = {};'), /read.only|Cannot assign/);
    assert.throws(() => page.evaluate('"use strict"; __VIMO_NATIVE__.shell.extra = 1;'), /not extensible|Cannot add/);
    assert.throws(() => page.evaluate('"use strict"; __VIMO_NATIVE__.window.getCurrentWindow().close = null;'), /read.only|Cannot assign/);
  });

  it("keeps a value that is already there and defines itself once per document", () => {
    const page = openPage();
    page.evaluate("window.__VIMO_NATIVE__ = 'page value';");
    page.run("native_handle");
    assert.equal(page.window.__VIMO_NATIVE__, "page value");

    const { page: second, native } = pageWithBridge();
    second.run("native_handle");
    assert.equal(second.window.__VIMO_NATIVE__, native);
  });

  it("getCurrentWindow gives one and the same object", () => {
    const { native } = pageWithBridge();
    assert.equal(native.window.getCurrentWindow(), native.window.getCurrentWindow());
  });

  it("passes invoke through unchanged, options included", async () => {
    const { native, calls } = pageWithBridge();
    const options = { headers: { a: "b" } };
    const args = { percent: 150 };
    assert.deepEqual(await native.core.invoke("set_zoom", args, options), { answered: "set_zoom" });
    assert.equal(calls[0][0], "set_zoom");
    assert.equal(calls[0][1], args);
    assert.equal(calls[0][2], options);
  });

  // method, arguments, command sent, argument record sent
  const windowCommands = [
    ["close", [], "plugin:window|close", { label: "vimo-2" }],
    ["startDragging", [], "plugin:window|start_dragging", { label: "vimo-2" }],
    ["isFullscreen", [], "plugin:window|is_fullscreen", { label: "vimo-2" }],
    ["setFullscreen", [true], "plugin:window|set_fullscreen", { label: "vimo-2", value: true }],
    ["setFullscreen", [false], "plugin:window|set_fullscreen", { label: "vimo-2", value: false }],
    ["setFullscreen", [], "plugin:window|set_fullscreen", { label: "vimo-2" }],
    ["toggleMaximize", [], "plugin:window|toggle_maximize", { label: "vimo-2" }],
    ["maximize", [], "plugin:window|maximize", { label: "vimo-2" }],
    ["minimize", [], "plugin:window|minimize", { label: "vimo-2" }],
    ["setResizable", [false], "plugin:window|set_resizable", { label: "vimo-2", value: false }],
    ["theme", [], "plugin:window|theme", { label: "vimo-2" }],
  ];
  for (const [method, args, command, record] of windowCommands) {
    it(`${method}(${args.join(", ")}) sends ${command}`, async () => {
      const { native, calls } = pageWithBridge("vimo-2");
      await native.window.getCurrentWindow()[method](...args);
      assert.equal(calls.length, 1);
      assert.equal(calls[0][0], command);
      assert.deepEqual(own(calls[0][1]), record);
      assert.equal("value" in calls[0][1], "value" in record);
    });
  }

  it("reads the label at each call, and sends it undefined when the metadata is missing", () => {
    const { page, native, calls } = pageWithBridge("vimo");
    const currentWindow = native.window.getCurrentWindow();
    currentWindow.close();
    page.window[BRIDGE].metadata = { currentWindow: { label: "vimo-popup-1" } };
    currentWindow.close();
    delete page.window[BRIDGE].metadata;
    currentWindow.close();
    assert.deepEqual(calls.map((call) => call[1].label), ["vimo", "vimo-popup-1", undefined]);
    assert.ok("label" in calls[2][1]);
  });

  it("opens a link with path and with", () => {
    const { native, calls } = pageWithBridge();
    native.shell.open("https://example.org/");
    native.shell.open("mailto:a@b.c", "firefox");
    assert.deepEqual(calls.map((call) => [call[0], own(call[1])]), [
      ["plugin:shell|open", { path: "https://example.org/", with: undefined }],
      ["plugin:shell|open", { path: "mailto:a@b.c", with: "firefox" }],
    ]);
    assert.ok("with" in calls[0][1]);
  });

  const missingBridges = [
    ["no bridge object", (window) => delete window[BRIDGE]],
    ["a bridge without invoke", (window) => (window[BRIDGE] = { metadata: {} })],
    ["an invoke that is not a function", (window) => (window[BRIDGE] = { invoke: "no" })],
  ];
  for (const [name, breakBridge] of missingBridges) {
    it(`rejects every call with "${UNAVAILABLE}" given ${name}`, async () => {
      const { page, native, calls } = pageWithBridge();
      breakBridge(page.window);
      const currentWindow = native.window.getCurrentWindow();
      const attempts = [
        () => native.core.invoke("quit_app"),
        () => native.shell.open("https://example.org/"),
        ...Object.keys(currentWindow).map((method) => () => currentWindow[method]()),
      ];
      for (const attempt of attempts) {
        let promise;
        assert.doesNotThrow(() => (promise = attempt()));
        await assert.rejects(promise, (error) => error.message === UNAVAILABLE);
      }
      assert.equal(calls.length, 0);
    });
  }
});

describe("native_alias", () => {
  const API = shellNames.kShellGlobalApi;
  // script, page address, value the page had before, whether the alias ends up as __VIMO_NATIVE__
  const cases = [
    ["native_alias", "https://app.example/", undefined, true],
    ["native_alias", "https://app.example/", 0, true],
    ["native_alias", "https://app.example/", "kept", false],
    ["native_alias_local", `${shellNames.kAppPageOrigin}/index.html`, undefined, true],
    ["native_alias_local", `${shellNames.kAppPageScheme}://app/index.html`, undefined, true],
    ["native_alias_local", `${shellNames.kAppPageOrigin}/index.html`, "kept", false],
    // A web page at a loopback name is not one of the app's pages.
    ["native_alias_local", `http://vimo.localhost/index.html`, undefined, false],
    ["native_alias_local", "https://app.example/", undefined, false],
  ];
  for (const [script, url, before, aliased] of cases) {
    it(`${script} on ${url} with ${String(before)} before`, () => {
      const page = openPage({ url });
      page.window[BRIDGE] = { invoke: () => Promise.resolve(null) };
      page.run("native_handle");
      if (before !== undefined) page.window[API] = before;
      page.run(script);
      if (aliased) assert.equal(page.window[API], page.window.__VIMO_NATIVE__);
      else assert.equal(page.window[API], before);
    });
  }

  it("is an ordinary writable property", () => {
    const page = openPage();
    page.run("native_handle");
    page.run("native_alias");
    page.evaluate(`"use strict"; window.${API} = 1;`);
    assert.equal(page.window[API], 1);
  });
});

// The shell's bridge object with a stand-in for the web-process module's native function, which
// sends each call with the document's address and answers through the callback. jsdom has no
// script worlds nor a module; the module's side (top frame only, one document, the address) is
// proved end to end.
function pageWithNative({ url = "https://app.example/path?q=1", label = "vimo", told = true, early = false } = {}) {
  const page = openPage({ url });
  const messages = [];
  const native = {
    messages,
    reply: () => JSON.stringify({ ok: true, value: null }),
    send(cmd, args, callback) {
      messages.push({ href: page.window.location.href, cmd, args });
      const text = native.reply({ cmd, args });
      Promise.resolve().then(() => callback(text));
    },
  };
  const tell = (send = native.send) => (page.window[NATIVE] = { label, send });
  if (told && early) tell();
  page.run("shell_bridge");
  page.run("native_handle");
  if (told && !early) tell();
  return { page, native, tell };
}
const NATIVE = shellNames.kBridgeNativeKey;

describe("shell bridge", () => {
  it("sends the command and its arguments as JSON text and resolves with the value", async () => {
    const { page, native } = pageWithNative();
    native.reply = () => JSON.stringify({ ok: true, value: { zoom: 1.5 } });
    const result = await page.window.__VIMO_NATIVE__.core.invoke("set_zoom", { percent: 150 });
    assert.deepEqual(own(result), { zoom: 1.5 });
    assert.deepEqual(native.messages, [{ href: "https://app.example/path?q=1", cmd: "set_zoom", args: '{"percent":150}' }]);
  });

  it("takes the module's record whether it came before or after the script ran", async () => {
    for (const early of [true, false]) {
      const { page, native } = pageWithNative({ early, label: "vimo-2" });
      assert.equal(await page.window.__VIMO_NATIVE__.core.invoke("quit_app"), null);
      assert.equal(native.messages.length, 1, `early: ${early}`);
      assert.equal(page.window[BRIDGE].metadata.currentWindow.label, "vimo-2");
    }
  });

  it("keeps the native function from the page and ignores records without one", async () => {
    const { page, native } = pageWithNative();
    assert.equal(page.window[NATIVE], undefined);
    assert.equal(Object.getOwnPropertyDescriptor(page.window, NATIVE).configurable, false);
    for (const record of [null, "text", { label: "x" }, { label: 1, send: () => {} }, { label: "x", send: "no" }]) {
      page.window[NATIVE] = record;
    }
    await page.window.__VIMO_NATIVE__.core.invoke("quit_app");
    assert.equal(native.messages.length, 1);
    assert.equal(page.window[BRIDGE].metadata.currentWindow.label, "vimo");
  });

  it("sends through the newest function the module handed over", async () => {
    const { page, native, tell } = pageWithNative();
    const later = [];
    tell((cmd, args, callback) => {
      later.push(cmd);
      callback(JSON.stringify({ ok: true, value: "newer" }));
    });
    assert.equal(await page.window.__VIMO_NATIVE__.core.invoke("quit_app"), "newer");
    assert.deepEqual([native.messages.length, later], [0, ["quit_app"]]);
  });

  it("sends an empty record when there are no arguments or none JSON can write, and the window label in window commands", async () => {
    const { page, native } = pageWithNative({ label: "vimo-popup-3" });
    await page.window.__VIMO_NATIVE__.core.invoke("quit_app");
    await page.window.__VIMO_NATIVE__.core.invoke("quit_app", () => 1);
    await page.window.__VIMO_NATIVE__.window.getCurrentWindow().setFullscreen();
    assert.deepEqual(native.messages.map((message) => [message.cmd, message.args]), [
      ["quit_app", "{}"],
      ["quit_app", "{}"],
      ["plugin:window|set_fullscreen", '{"label":"vimo-popup-3"}'],
    ]);
    assert.equal(page.window[BRIDGE].metadata.currentWindow.label, "vimo-popup-3");
  });

  it("holds calls until the native side names the web view, then sends them in order", async () => {
    const { page, native, tell } = pageWithNative({ label: "vimo-popup-1", told: false });
    assert.equal(page.window[BRIDGE].metadata.currentWindow.label, null);
    const first = page.window.__VIMO_NATIVE__.window.getCurrentWindow().close();
    const second = page.window.__VIMO_NATIVE__.core.invoke("quit_app");
    await settle();
    assert.equal(native.messages.length, 0);
    tell();
    await Promise.all([first, second]);
    // Sent before the label was known: no label, so the native side acts on the calling window.
    assert.deepEqual(native.messages.map((message) => [message.cmd, message.args]), [
      ["plugin:window|close", '{"label":null}'],
      ["quit_app", "{}"],
    ]);
    assert.equal(page.window[BRIDGE].metadata.currentWindow.label, "vimo-popup-1");
  });

  // reply text, the rejection
  const refusals = [
    [JSON.stringify({ ok: false, error: "Command quit_app not allowed by ACL" }), "Command quit_app not allowed by ACL"],
    // The module's own answer when the app cannot be reached.
    [JSON.stringify({ ok: false, error: "handler gone" }), "handler gone"],
    ["not json", "invalid bridge reply"],
    ["null", "invalid bridge reply"],
  ];
  for (const [reply, rejection] of refusals) {
    it(`rejects with ${JSON.stringify(rejection)} given the reply ${reply}`, async () => {
      const { page, native } = pageWithNative();
      native.reply = () => reply;
      await assert.rejects(page.window.__VIMO_NATIVE__.core.invoke("quit_app"), (error) => error === rejection);
    });
  }

  it("matches replies that arrive out of order to their calls", async () => {
    const { page, tell } = pageWithNative();
    const held = [];
    tell((cmd, args, callback) => held.push(() => callback(JSON.stringify({ ok: true, value: cmd }))));
    const first = page.window.__VIMO_NATIVE__.core.invoke("a");
    const second = page.window.__VIMO_NATIVE__.core.invoke("b");
    held[1]();
    held[0]();
    assert.deepEqual(await Promise.all([first, second]), ["a", "b"]);
  });

  it("rejects arguments that are not JSON without sending anything", async () => {
    const { page, native } = pageWithNative();
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(page.window.__VIMO_NATIVE__.core.invoke("set_zoom", cyclic), (error) => error.name === "TypeError");
    assert.equal(native.messages.length, 0);
  });

  it("refuses an argument record over the native side's limit without sending it", async () => {
    const limit = Number(shellNames.kBridgeMaxArgumentBytes);
    const { page, native } = pageWithNative();
    // {"x":"ppp..."} of exactly the limit, then one more.
    const padded = (size) => ({ x: "p".repeat(size - 8) });
    await page.window.__VIMO_NATIVE__.core.invoke("set_zoom", padded(limit));
    assert.equal(native.messages.length, 1);
    await assert.rejects(
      page.window.__VIMO_NATIVE__.core.invoke("set_zoom", padded(limit + 1)),
      (error) => error === `invalid args \`args\` for command \`set_zoom\`: the arguments are longer than ${limit} bytes`,
    );
    const long = "c".repeat(300);
    await assert.rejects(page.window.__VIMO_NATIVE__.core.invoke(long, padded(limit + 1)),
      (error) => error.includes(`command \`${"c".repeat(200)}...\`:`));
    assert.equal(native.messages.length, 1);
  });
});
