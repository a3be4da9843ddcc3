import assert from "node:assert/strict";
import { describe, it } from "node:test";
import vm from "node:vm";

import { makeApi } from "./support/extension_api.mjs";

// The extension API as the web-process module makes it (support/extension_api.mjs), with the
// extension's `info` and a `send` that reaches the app. Here `send` answers from a table.

const MESSAGES = {
  Greeting: { message: "Hello, $WHO$! $$1 is $1", placeholders: { who: { content: "$2" } } },
  greeting: { message: "second in byte order" },
  plain: { message: "Plain" },
};

function makeExtension(answers = {}, kind = "content") {
  const sent = [];
  const thrown = [];
  const context = vm.createContext({
    JSON, Promise, Object, Map, Array, String, Number, TypeError, Error, RangeError,
    // A listener's error is reported on its own, after the others have run.
    setTimeout: (run) => { try { run(); } catch (e) { thrown.push(e.message); } },
  });
  const info = {
    id: "my-ext", base: "webkit-extension://my-ext/", uiLanguage: "de-AT", incognito: false,
    manifest: JSON.stringify({ name: "X", options_page: "o.html" }),
    messages: JSON.stringify(MESSAGES), kind,
  };
  const deliver = makeApi(context, info, (text, reply) => {
    const request = JSON.parse(text);
    sent.push(request);
    const answer = answers[request.method] ?? '{"value":null}';
    queueMicrotask(() => reply(answer));
  });
  // Hands the context an event of the app; what it answers.
  const event = (value) => {
    let answered;
    deliver(JSON.stringify(value), (text) => { answered = JSON.parse(text); });
    return answered;
  };
  return { browser: context.browser, chrome: context.chrome, sent, event, thrown };
}

describe("i18n.getMessage", () => {
  it("fills placeholders and substitutions by the first name in byte order, ignoring case", () => {
    const { browser, chrome } = makeExtension();
    assert.equal(browser.i18n.getMessage("GREETING", ["A", "you"]), "Hello, you! $1 is A");
    assert.equal(chrome.i18n.getMessage("plain"), "Plain");
    assert.equal(browser.i18n.getMessage("missing"), "");
    assert.equal(browser.i18n.getMessage("@@extension_id"), "my-ext");
    assert.equal(browser.i18n.getMessage("@@ui_locale"), "de_AT");
    assert.throws(() => browser.i18n.getMessage(5), TypeError);
  });
});

describe("requests to the app", () => {
  it("runtime.openOptionsPage asks the app and settles without a value", async () => {
    const { browser, chrome, sent } = makeExtension();
    assert.equal(await browser.runtime.openOptionsPage(), undefined);
    const called = await new Promise((resolve) => {
      assert.equal(chrome.runtime.openOptionsPage((...args) => resolve(args)), undefined);
    });
    assert.deepEqual(called, [undefined]);
    assert.deepEqual(sent.map((r) => [r.method, r.args]), [
      ["runtime.openOptionsPage", []], ["runtime.openOptionsPage", []]]);
  });

  it("an error answer rejects the promise and sets lastError only while the callback runs", async () => {
    const { browser, chrome } = makeExtension({
      "storage.local.get": '{"error":"QUOTA_BYTES quota exceeded"}',
      "storage.local.set": "not json",
    });
    await assert.rejects(browser.storage.local.get("k"), { message: "QUOTA_BYTES quota exceeded" });
    await assert.rejects(browser.storage.local.set({ k: 1 }), { message: "The app sent no answer" });
    const seen = await new Promise((resolve) => {
      chrome.storage.local.get("k", (value) => resolve([value, chrome.runtime.lastError?.message]));
    });
    assert.deepEqual(seen, [undefined, "QUOTA_BYTES quota exceeded"]);
    assert.equal(chrome.runtime.lastError, undefined);
  });

  it("storage.local.get sends null for no keys and the keys as given", async () => {
    const { browser, sent } = makeExtension({ "storage.local.get": '{"value":{"k":1}}' });
    assert.deepEqual({ ...(await browser.storage.local.get()) }, { k: 1 });
    await browser.storage.local.get({ k: 0 });
    assert.deepEqual(sent.map((r) => r.args), [[null], [{ k: 0 }]]);
  });
});

describe("the objects", () => {
  it("cannot be replaced by the scripts that use them", () => {
    const { browser } = makeExtension();
    assert.throws(() => { "use strict"; browser.runtime = {}; }, TypeError);
    assert.equal(browser.runtime.getURL("/a/b.png"), "webkit-extension://my-ext/a/b.png");
  });
});

describe("storage areas and their changes", () => {
  it("offers local and sync everywhere and session only in the extension's pages", () => {
    for (const [kind, areas] of [["content", ["local", "sync"]], ["page", ["local", "session", "sync"]]]) {
      const { browser, chrome } = makeExtension({}, kind);
      for (const api of [browser, chrome]) {
        assert.deepEqual(Object.keys(api.storage).filter((k) => k !== "onChanged").sort(), areas, kind);
      }
    }
  });

  it("sends each area's requests under its own name, in both forms", async () => {
    const { browser, chrome, sent } = makeExtension({ "storage.sync.get": '{"value":{"a":1}}' }, "page");
    assert.deepEqual({ ...(await browser.storage.sync.get("a")) }, { a: 1 });
    assert.equal(await browser.storage.session.set({ b: 2 }), undefined);
    await browser.storage.sync.getBytesInUse();
    const value = await new Promise((resolve) => chrome.storage.sync.get(["a"], resolve));
    assert.deepEqual({ ...value }, { a: 1 });
    await new Promise((resolve) => chrome.storage.session.remove("b", resolve));
    assert.deepEqual(sent.map((r) => [r.method, r.args]), [
      ["storage.sync.get", ["a"]], ["storage.session.set", [{ b: 2 }]],
      ["storage.sync.getBytesInUse", [null]], ["storage.sync.get", [["a"]]],
      ["storage.session.remove", ["b"]]]);
  });

  it("tells storage.onChanged and the area's own onChanged, each with a copy of the changes", () => {
    const { browser, chrome, event, thrown } = makeExtension({}, "page");
    const heard = [];
    browser.storage.onChanged.addListener((changes, area) => {
      heard.push(["all", area, JSON.stringify(changes)]);
      changes.k.newValue = "edited";
    });
    chrome.storage.onChanged.addListener(() => { throw new Error("listener failed"); });
    browser.storage.sync.onChanged.addListener((changes) => heard.push(["sync", JSON.stringify(changes)]));
    const changes = { k: { oldValue: 1, newValue: 2 } };
    const cases = [
      { area: "sync", listeners: 3, heard: [["all", "sync", JSON.stringify(changes)], ["all", "sync", JSON.stringify(changes)]] },
      { area: "local", listeners: 2, heard: [["all", "local", JSON.stringify(changes)]] },
      { area: "managed", listeners: 0, heard: [] },
    ];
    for (const c of cases) {
      heard.length = 0;
      thrown.length = 0;
      assert.deepEqual({ ...event({ type: "storage.changed", area: c.area, changes }) }, { listeners: c.listeners });
      const expected = c.area === "sync" ? [c.heard[0], ["sync", JSON.stringify(changes)]] : c.heard;
      assert.deepEqual(heard, expected, c.area);
      assert.deepEqual(thrown, c.listeners ? ["listener failed"] : [], c.area);
    }
  });
});

describe("runtime events and facts", () => {
  it("onInstalled hears the reason and the version before; onStartup hears nothing more", () => {
    const { browser, chrome, event } = makeExtension({}, "page");
    const heard = [];
    assert.deepEqual({ ...event({ type: "runtime.installed", reason: "install" }) }, { listeners: 0 });
    browser.runtime.onInstalled.addListener((details) => heard.push({ ...details }));
    chrome.runtime.onStartup.addListener((...args) => heard.push(args.length));
    event({ type: "runtime.installed", reason: "update", previousVersion: "1.0" });
    event({ type: "runtime.installed", reason: "install", previousVersion: 5 });
    assert.deepEqual({ ...event({ type: "runtime.startup" }) }, { listeners: 1 });
    assert.deepEqual(heard, [{ reason: "update", previousVersion: "1.0" }, { reason: "install" }, 0]);
  });

  it("getBrowserInfo and getPlatformInfo ask the app, with promises or callbacks", async () => {
    const { browser, chrome } = makeExtension({
      "runtime.getBrowserInfo": '{"value":{"name":"Vimo"}}',
      "runtime.getPlatformInfo": '{"value":{"os":"linux"}}',
    });
    assert.equal((await browser.runtime.getBrowserInfo()).name, "Vimo");
    const platform = await new Promise((resolve) => chrome.runtime.getPlatformInfo(resolve));
    assert.equal(platform.os, "linux");
  });
});

describe("runtime.setUninstallURL", () => {
  it("is the extension's pages' only, sends the text and settles without a value", async () => {
    assert.equal(makeExtension({}, "content").browser.runtime.setUninstallURL, undefined);
    const { browser, chrome, sent } = makeExtension({}, "page");
    assert.equal(await browser.runtime.setUninstallURL("https://example.org/bye"), undefined);
    await assert.rejects(browser.runtime.setUninstallURL(5), TypeError);
    await assert.rejects(browser.runtime.setUninstallURL(), TypeError);
    assert.deepEqual(sent.map((r) => [r.method, r.args]),
      [["runtime.setUninstallURL", ["https://example.org/bye"]]]);
    const refused = makeExtension({ "runtime.setUninstallURL": '{"error":"bad scheme"}' }, "page");
    const lastError = await new Promise((resolve) => refused.chrome.runtime.setUninstallURL(
      "ftp://x/", () => resolve(refused.chrome.runtime.lastError.message)));
    assert.equal(lastError, "bad scheme");
    assert.equal(typeof chrome.runtime.setUninstallURL, "function");
  });
});

describe("i18n.detectLanguage", () => {
  it("asks the app with the start of the text, in every context", async () => {
    const guess = { isReliable: true, languages: [{ language: "fr", percentage: 100 }] };
    for (const kind of ["content", "page"]) {
      const { browser, chrome, sent } = makeExtension(
        { "i18n.detectLanguage": JSON.stringify({ value: guess }) }, kind);
      assert.deepEqual(await browser.i18n.detectLanguage("Bonjour"), guess);
      assert.deepEqual(await new Promise((resolve) => chrome.i18n.detectLanguage("x", resolve)), guess);
      await assert.rejects(browser.i18n.detectLanguage({}), TypeError);
      // Cut after 4096 code units, never between the halves of a surrogate pair.
      await browser.i18n.detectLanguage("a".repeat(5000));
      await browser.i18n.detectLanguage("a".repeat(4095) + "\u{1F600}b");
      assert.deepEqual(sent.map((r) => r.args[0].length), [7, 1, 4096, 4095], kind);
    }
  });
});

describe("alarms", () => {
  it("exist in the extension's pages only", () => {
    assert.equal(makeExtension({}, "content").browser.alarms, undefined);
    assert.equal(makeExtension({}, "content").chrome.alarms, undefined);
    assert.equal(typeof makeExtension({}, "page").browser.alarms.create, "function");
  });

  it("send the name (empty by default) and the alarm's times", async () => {
    const { browser, chrome, sent } = makeExtension({ "alarms.get": '{"value":null}' }, "page");
    const calls = [
      [() => browser.alarms.create({ delayInMinutes: 1 }), ["alarms.create", ["", { delayInMinutes: 1 }]]],
      [() => browser.alarms.create("n", { when: 5 }), ["alarms.create", ["n", { when: 5 }]]],
      [() => browser.alarms.create(undefined, { periodInMinutes: 2 }), ["alarms.create", ["", { periodInMinutes: 2 }]]],
      [() => browser.alarms.get(), ["alarms.get", [""]]],
      [() => browser.alarms.clear("n"), ["alarms.clear", ["n"]]],
      [() => browser.alarms.getAll(), ["alarms.getAll", []]],
      [() => new Promise((resolve) => chrome.alarms.create("c", { delayInMinutes: 1 }, resolve)), ["alarms.create", ["c", { delayInMinutes: 1 }]]],
      [() => new Promise((resolve) => chrome.alarms.clearAll(resolve)), ["alarms.clearAll", []]],
    ];
    for (const [run, request] of calls) {
      sent.length = 0;
      await run();
      assert.deepEqual(sent.map((r) => [r.method, r.args]), [request]);
    }
    assert.equal(await browser.alarms.get("missing"), undefined);
  });

  it("onAlarm hears each alarm the app reports", () => {
    const { browser, event } = makeExtension({}, "page");
    const heard = [];
    browser.alarms.onAlarm.addListener((alarm) => heard.push({ ...alarm }));
    const alarm = { name: "a", scheduledTime: 1000, periodInMinutes: 1 };
    assert.deepEqual({ ...event({ type: "alarm", alarm }) }, { listeners: 1 });
    assert.deepEqual(heard, [alarm]);
  });
});
