import assert from "node:assert/strict";
import { describe, it } from "node:test";
import vm from "node:vm";

import { makeApi } from "./support/extension_api.mjs";

// The extension API's menus, commands, notifications and action state, made as the web-process
// module makes it; `send` answers from a table and `deliver` hands it the app's events.

function makeExtension({ manifest = {}, kind = "page", answers = {} } = {}) {
  const sent = [];
  const context = vm.createContext({ JSON, Promise, Object, Map, Set, Array, String, Number, TypeError,
    Error, RangeError, setTimeout });
  const info = {
    id: "my-ext", base: "webkit-extension://my-ext/", uiLanguage: "en", incognito: false, kind,
    manifest: JSON.stringify(manifest), messages: "{}",
  };
  const deliverText = makeApi(context, info, (text, reply) => {
    const request = JSON.parse(text);
    sent.push(request);
    const answer = answers[request.method] ?? '{"value":null}';
    queueMicrotask(() => reply(typeof answer === "function" ? answer(request) : answer));
  });
  const deliver = (event) => new Promise((resolve) => {
    deliverText(JSON.stringify(event), (text) => resolve(JSON.parse(text)));
  });
  return { browser: context.browser, chrome: context.chrome, sent, deliver };
}

const apiEvent = (name, args) => ({ type: "api.event", name, args });

describe("which of these namespaces exist", () => {
  it("follows the context, the permissions and the manifest's action keys", () => {
    const table = [
      [{ kind: "page", manifest: {} }, ["commands"]],
      [{ kind: "page", manifest: { permissions: ["contextMenus"] } }, ["commands", "contextMenus", "menus"]],
      [{ kind: "page", manifest: { permissions: ["menus", "notifications"] } },
        ["commands", "contextMenus", "menus", "notifications"]],
      [{ kind: "page", manifest: { optional_permissions: ["notifications", 3] } }, ["commands", "notifications"]],
      [{ kind: "page", manifest: { browser_action: {}, page_action: {} } },
        ["browserAction", "commands", "pageAction"]],
      [{ kind: "page", manifest: { action: {} } }, ["action", "commands"]],
      [{ kind: "content", manifest: { permissions: ["menus", "notifications"], action: {} } }, []],
    ];
    const ours = ["action", "browserAction", "commands", "contextMenus", "menus", "notifications",
      "pageAction"];
    for (const [options, expected] of table) {
      const { browser, chrome } = makeExtension(options);
      assert.deepEqual(ours.filter((name) => browser[name] !== undefined), expected,
        JSON.stringify(options));
      assert.deepEqual(ours.filter((name) => chrome[name] !== undefined), expected);
    }
  });
});

describe("menus", () => {
  it("create answers the id at once, keeps onclick here and reports errors to the callback", async () => {
    const { chrome, browser, sent } = makeExtension({
      manifest: { permissions: ["contextMenus"] },
      answers: { "menus.create": (r) => r.args[0].id === "dup" ? '{"error":"duplicate"}' : '{"value":1}' },
    });
    const onclick = () => {};
    assert.equal(chrome.contextMenus.create({ id: "a", title: "A", onclick }), "a");
    assert.equal(browser.menus.create({ title: "Generated" }), 1);
    assert.equal(browser.menus.create({ title: "Generated too" }), 2);
    const error = await new Promise((resolve) => {
      chrome.contextMenus.create({ id: "dup", title: "D" }, () => resolve(chrome.runtime.lastError?.message));
    });
    assert.equal(error, "duplicate");
    assert.equal(chrome.runtime.lastError, undefined);
    assert.deepEqual(sent.map((r) => r.args[0]), [
      { id: "a", title: "A" }, { id: 1, title: "Generated" }, { id: 2, title: "Generated too" },
      { id: "dup", title: "D" }]);
  });

  it("a click reaches the item's onclick and the onClicked listeners", async () => {
    const { chrome, browser, deliver } = makeExtension({ manifest: { permissions: ["menus"] } });
    const heard = [];
    browser.menus.create({ id: "a", title: "A", onclick: (info) => heard.push(["onclick", info.menuItemId]) });
    browser.menus.create({ id: "b", title: "B" });
    chrome.contextMenus.onClicked.addListener((info, tab) => heard.push(["listener", info.menuItemId, tab.id]));
    const tab = { id: 3 };
    assert.deepEqual(await deliver(apiEvent("menus.onClicked", [{ menuItemId: "a" }, tab])), { listeners: 2 });
    assert.deepEqual(await deliver(apiEvent("menus.onClicked", [{ menuItemId: "b" }, tab])), { listeners: 1 });
    await browser.menus.remove("a");
    await deliver(apiEvent("menus.onClicked", [{ menuItemId: "a" }, tab]));
    assert.deepEqual(heard, [["onclick", "a"], ["listener", "a", 3], ["listener", "b", 3],
      ["listener", "a", 3]]);
    // An event nobody here knows is heard by nobody.
    assert.deepEqual(await deliver(apiEvent("alarms.onAlarm", [])), { listeners: 0 });
  });

  it("update and remove settle without a value and reject what the app refuses", async () => {
    const { browser, chrome, sent } = makeExtension({
      manifest: { permissions: ["menus"] },
      answers: { "menus.remove": '{"error":"Cannot find menu item with id \\"x\\""}' },
    });
    assert.equal(await browser.menus.update("a", { title: "B", onclick() {} }), undefined);
    await assert.rejects(browser.menus.remove("x"), { message: 'Cannot find menu item with id "x"' });
    await new Promise((resolve) => chrome.contextMenus.removeAll(resolve));
    assert.deepEqual(sent.map((r) => [r.method, r.args]), [
      ["menus.update", ["a", { title: "B" }]], ["menus.remove", ["x"]], ["menus.removeAll", []]]);
  });
});

describe("notifications", () => {
  it("create takes an optional id and answers the one the app gives", async () => {
    const { browser, chrome, sent } = makeExtension({
      manifest: { permissions: ["notifications"] },
      answers: { "notifications.create": (r) => JSON.stringify({ value: r.args[0] || "vimo-1" }) },
    });
    const options = { type: "basic", title: "T", message: "M" };
    assert.equal(await browser.notifications.create(options), "vimo-1");
    assert.equal(await browser.notifications.create("mine", options), "mine");
    assert.equal(await browser.notifications.create(undefined, options), "vimo-1");
    const id = await new Promise((resolve) => chrome.notifications.create("cb", options, resolve));
    assert.equal(id, "cb");
    assert.deepEqual(sent.map((r) => r.args[0]), ["", "mine", "", "cb"]);
    assert.deepEqual(sent[1].args[1], options);
  });

  it("clicks and closings come as events", async () => {
    const { browser, deliver } = makeExtension({ manifest: { permissions: ["notifications"] } });
    const heard = [];
    browser.notifications.onClicked.addListener((id) => heard.push(["clicked", id]));
    browser.notifications.onClosed.addListener((id, byUser) => heard.push(["closed", id, byUser]));
    await deliver(apiEvent("notifications.onClicked", ["n"]));
    await deliver(apiEvent("notifications.onClosed", ["n", true]));
    assert.deepEqual(heard, [["clicked", "n"], ["closed", "n", true]]);
  });
});

describe("action state and commands", () => {
  it("browserAction speaks for the action state; setters settle without a value", async () => {
    const { browser, chrome, sent, deliver } = makeExtension({
      manifest: { browser_action: {}, page_action: {} },
      answers: { "action.getBadgeText": '{"value":"4"}' },
    });
    assert.equal(await browser.browserAction.setBadgeText({ text: "4", tabId: 2 }), undefined);
    assert.equal(await browser.browserAction.getBadgeText({ tabId: 2 }), "4");
    await new Promise((resolve) => chrome.browserAction.disable(7, resolve));
    await browser.pageAction.show(7);
    assert.equal(browser.browserAction.isEnabled, undefined);
    assert.deepEqual(sent.map((r) => [r.method, r.args]), [
      ["action.setBadgeText", [{ text: "4", tabId: 2 }]], ["action.getBadgeText", [{ tabId: 2 }]],
      ["action.disable", [7]], ["pageAction.show", [7]]]);
    const heard = [];
    chrome.browserAction.onClicked.addListener((tab) => heard.push(tab.id));
    assert.deepEqual(await deliver(apiEvent("action.onClicked", [{ id: 5 }])), { listeners: 1 });
    assert.deepEqual(heard, [5]);
  });

  it("commands asks the app and hears its commands", async () => {
    const { browser, chrome, sent, deliver } = makeExtension({
      answers: { "commands.getAll": '{"value":[{"name":"go","shortcut":"Alt+G","description":""}]}' },
    });
    assert.deepEqual(await browser.commands.getAll(), [{ name: "go", shortcut: "Alt+G", description: "" }]);
    await browser.commands.update({ name: "go", shortcut: "Alt+H" });
    const heard = [];
    chrome.commands.onCommand.addListener((name, tab) => heard.push([name, tab.id]));
    await deliver(apiEvent("commands.onCommand", ["go", { id: 1 }]));
    assert.deepEqual(heard, [["go", 1]]);
    assert.deepEqual(sent.map((r) => r.method), ["commands.getAll", "commands.update"]);
  });
});
