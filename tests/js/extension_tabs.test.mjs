import assert from "node:assert/strict";
import { describe, it } from "node:test";
import vm from "node:vm";

import { makeApi } from "./support/extension_api.mjs";

// tabs, windows and permissions of the extension API, as an extension page (or a content
// script) gets them: the app is a table of answers, and its events go through `deliver`.

function makeContext({ kind = "page", background = false, answers = {}, manifest = {} } = {}) {
  const sent = [];
  const warnings = [];
  const context = vm.createContext({
    JSON, Promise, Object, Map, Array, String, Number, TypeError, Error, RangeError, setTimeout,
    console: { warn: (text) => warnings.push(text) },
  });
  const info = {
    id: "ext", base: "webkit-extension://ext/", uiLanguage: "en", incognito: false,
    manifest: JSON.stringify(manifest), messages: "{}", kind, background,
  };
  const deliver = makeApi(context, info, (text, reply) => {
    const request = JSON.parse(text);
    sent.push(request);
    const answer = answers[request.method] ?? '{"value":null}';
    queueMicrotask(() => reply(typeof answer === "function" ? answer(request) : answer));
  });
  // An app event; resolves with what the API answered.
  const event = (name, args) => new Promise((resolve) => {
    deliver(JSON.stringify({ type: "event", name, args }), (text) => resolve(JSON.parse(text)));
  });
  return { browser: context.browser, chrome: context.chrome, sent, event, warnings };
}

describe("tabs", () => {
  it("sends each call's arguments in the app's order, the tab id optional in front", async () => {
    const { browser, sent } = makeContext({ answers: { "tabs.executeScript": '{"value":["T"]}' } });
    assert.deepEqual([...(await browser.tabs.executeScript(4, { file: "/a.js" }))], ["T"]);
    await browser.tabs.executeScript({ code: "1" });
    await browser.tabs.insertCSS(null, { code: "p{}" });
    assert.equal(await browser.tabs.removeCSS(3, { code: "p{}" }), undefined);
    await browser.tabs.update({ url: "https://a.test/" });
    await browser.tabs.update(2, { active: true });
    await browser.tabs.query();
    await browser.tabs.reload();
    assert.deepEqual(sent.map((r) => [r.method, r.args]), [
      ["tabs.executeScript", [4, { file: "/a.js" }]],
      ["tabs.executeScript", [null, { code: "1" }]],
      ["tabs.insertCSS", [null, { code: "p{}" }]],
      ["tabs.removeCSS", [3, { code: "p{}" }]],
      ["tabs.update", [null, { url: "https://a.test/" }]],
      ["tabs.update", [2, { active: true }]],
      ["tabs.query", [{}]],
      ["tabs.reload", [null]],
    ]);
  });

  it("create makes no tab, getCurrent is undefined outside a tab, insertCSS gives nothing", async () => {
    const { browser, chrome } = makeContext({ answers: { "tabs.insertCSS": '{"value":null}' } });
    assert.equal(await browser.tabs.create({ url: "https://a.test/" }), undefined);
    assert.equal(await browser.tabs.getCurrent(), undefined);
    assert.equal(await browser.tabs.insertCSS({ code: "p{}" }), undefined);
    const args = await new Promise((resolve) => chrome.tabs.getCurrent((...got) => resolve(got)));
    assert.deepEqual(args, [undefined]);
  });

  it("the callback forms hand over the value, or set lastError while the callback runs", async () => {
    const { chrome } = makeContext({
      answers: { "tabs.query": '{"value":[{"id":1}]}', "tabs.get": '{"error":"No tab with id: 9."}' },
    });
    const tabs = await new Promise((resolve) => chrome.tabs.query({ active: true }, resolve));
    assert.equal(tabs[0].id, 1);
    const seen = await new Promise((resolve) =>
      chrome.tabs.get(9, (tab) => resolve([tab, chrome.runtime.lastError?.message])));
    assert.deepEqual(seen, [undefined, "No tab with id: 9."]);
    assert.equal(chrome.runtime.lastError, undefined);
    assert.equal(chrome.tabs.TAB_ID_NONE, -1);
    assert.equal(chrome.windows.WINDOW_ID_NONE, -1);
  });
});

describe("events the app raises by name", () => {
  it("reach every listener of that event with the app's arguments, and only those", async () => {
    const { browser, chrome, event } = makeContext();
    const heard = [];
    const first = (info) => heard.push(["first", info.tabId]);
    browser.tabs.onActivated.addListener(first);
    chrome.tabs.onActivated.addListener((info) => heard.push(["second", info.tabId]));
    browser.tabs.onUpdated.addListener((id, change, tab) => heard.push(["updated", id, change, tab.id]));
    browser.windows.onFocusChanged.addListener((id) => heard.push(["focus", id]));
    browser.permissions.onRemoved.addListener((set) => heard.push(["removed", set.permissions]));
    assert.deepEqual(await event("tabs.onActivated", [{ tabId: 2, windowId: 1 }]), { listeners: 2 });
    browser.tabs.onActivated.removeListener(first);
    await event("tabs.onActivated", [{ tabId: 3, windowId: 1 }]);
    await event("tabs.onUpdated", [2, { status: "complete" }, { id: 2 }]);
    await event("windows.onFocusChanged", [-1]);
    await event("permissions.onRemoved", [{ permissions: ["tabs"], origins: [] }]);
    assert.deepEqual(await event("tabs.onRemoved", [2, {}]), { listeners: 0 });
    assert.deepEqual(await event("no.suchEvent", []), { listeners: 0 });
    assert.deepEqual(JSON.parse(JSON.stringify(heard)), [
      ["first", 2], ["second", 2], ["second", 3],
      ["updated", 2, { status: "complete" }, 2], ["focus", -1], ["removed", ["tabs"]],
    ]);
  });

  it("cannot be fired by the extension's own code", () => {
    const { browser } = makeContext();
    assert.equal(browser.tabs.onUpdated.fire, undefined);
    assert.ok(Object.isFrozen(browser.tabs.onUpdated));
  });
});

describe("which contexts get what", () => {
  it("content scripts have no tabs, windows or permissions", () => {
    const { browser, chrome } = makeContext({ kind: "content" });
    for (const name of ["tabs", "windows", "permissions"]) {
      assert.equal(browser[name], undefined, name);
      assert.equal(chrome[name], undefined, name);
    }
  });

  it("pages other than the background get no background window, and are told why", async () => {
    const page = makeContext();
    assert.equal(page.browser.extension.getBackgroundPage(), null);
    assert.match(page.warnings[0], /another process/);
    await assert.rejects(page.browser.runtime.getBackgroundPage(), /another process/);
    const background = makeContext({ background: true });
    assert.equal(background.browser.extension.getBackgroundPage().browser, background.browser);
  });

  it("windows and permissions send what the app needs", async () => {
    const { browser, sent } = makeContext({
      answers: { "permissions.contains": '{"value":true}', "windows.create": '{"error":"not supported"}' },
    });
    assert.equal(await browser.permissions.contains({ permissions: ["tabs"] }), true);
    await browser.permissions.request();
    await browser.windows.getAll({ populate: true });
    await browser.windows.getCurrent();
    await browser.windows.update(1, { focused: true });
    await assert.rejects(browser.windows.create({}), /not supported/);
    assert.deepEqual(sent.map((r) => [r.method, r.args]), [
      ["permissions.contains", [{ permissions: ["tabs"] }]],
      ["permissions.request", [{}]],
      ["windows.getAll", [{ populate: true }]],
      ["windows.getCurrent", [{}]],
      ["windows.update", [1, { focused: true }]],
      ["windows.create", [{}]],
    ]);
  });
});

describe("scripting", () => {
  const scripting = { permissions: ["scripting"] };

  it("is there only for the extension's pages, and only with the permission", () => {
    assert.equal(makeContext().browser.scripting, undefined);
    assert.equal(makeContext({ manifest: { permissions: ["tabs"] } }).chrome.scripting, undefined);
    assert.notEqual(makeContext({ manifest: { optional_permissions: ["scripting"] } }).chrome.scripting, undefined);
    assert.equal(makeContext({ kind: "content", manifest: scripting }).browser.scripting, undefined);
    const { browser, chrome } = makeContext({ manifest: scripting });
    assert.equal(typeof browser.scripting.executeScript, "function");
    assert.equal(typeof chrome.scripting.removeCSS, "function");
  });

  it("a function travels as code that calls it with its arguments", async () => {
    const answer = '{"value":[{"frameId":0,"result":3}]}';
    const { browser, sent } = makeContext({
      manifest: scripting, answers: { "scripting.executeScript": answer },
    });
    const target = { tabId: 2, frameIds: [0, 5] };
    const results = await browser.scripting.executeScript({
      target, func: (a, b) => a.n + b.length, args: [{ n: 1 }, "ab"],
    });
    assert.deepEqual(JSON.parse(JSON.stringify(results)), [{ frameId: 0, result: 3 }]);
    await browser.scripting.executeScript({ target, files: ["/a.js", "b.js"] });
    await browser.scripting.executeScript({ target, func: function () { return "none"; } });
    const [withArgs, withFiles, withoutArgs] = sent.map((r) => r.args[0]);
    assert.deepEqual(withArgs.target, target);
    // What the page would run gives the function's value.
    assert.equal(vm.runInNewContext(withArgs.code), 3);
    assert.equal(vm.runInNewContext(withoutArgs.code), "none");
    assert.deepEqual(withFiles, { target, files: ["/a.js", "b.js"] });
  });

  it("a frame whose script threw has its error instead of a result", async () => {
    const answer = JSON.stringify({ value: [
      { frameId: 0, result: "fine" },
      { frameId: 3, error: { message: "boom" } },
      { frameId: 4, error: { value: 42 } },
      { frameId: 5, error: {} },
    ] });
    const { browser } = makeContext({
      manifest: scripting, answers: { "scripting.executeScript": answer },
    });
    const results = await browser.scripting.executeScript({
      target: { tabId: 1, allFrames: true }, func: () => 1,
    });
    assert.deepEqual(results.map((r) => Object.keys(r)),
      [["frameId", "result"], ["frameId", "error"], ["frameId", "error"], ["frameId", "error"]]);
    // An Error thrown in the frame is an Error here, with its message; other values as they were.
    assert.equal(results[1].error.constructor.name, "Error");
    assert.equal(results[1].error.message, "boom");
    assert.equal(results[2].error, 42);
    assert.equal(results[3].error, undefined);
  });

  it("refuses what cannot be sent before asking the app", async () => {
    const { browser, sent } = makeContext({ manifest: scripting });
    const target = { tabId: 1 };
    const cycle = {};
    cycle.self = cycle;
    const refused = [
      undefined,
      { target, func: "not a function" },
      { target, func: () => 1, args: [cycle] },
      { target, func: () => 1, args: { 0: 1 } },
      { target, files: ["a.js"], args: [1] },
      { target, func: () => 1, world: "MAIN" },
    ];
    for (const details of refused) {
      await assert.rejects(browser.scripting.executeScript(details), TypeError);
    }
    assert.equal(sent.length, 0);
  });

  it("style sheets go as text or files and answer nothing; callbacks get the results", async () => {
    const { browser, chrome, sent } = makeContext({
      manifest: scripting,
      answers: { "scripting.executeScript": '{"value":[{"frameId":0,"result":"T"}]}' },
    });
    const target = { tabId: 1, allFrames: true };
    assert.equal(await browser.scripting.insertCSS({ target, css: "p{}" }), undefined);
    assert.equal(await browser.scripting.removeCSS({ target, files: ["s.css"] }), undefined);
    assert.deepEqual(sent.map((r) => [r.method, r.args]), [
      ["scripting.insertCSS", [{ target, css: "p{}" }]],
      ["scripting.removeCSS", [{ target, files: ["s.css"] }]],
    ]);
    const results = await new Promise((resolve) =>
      chrome.scripting.executeScript({ target, func: () => document.title }, resolve));
    assert.equal(results[0].result, "T");
  });
});
