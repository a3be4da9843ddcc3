import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import vm from "node:vm";

// The extension API as the web-process module makes it: the file's function called with the
// extension's `info` and a `send` that reaches the app. Here `send` answers from a table.
const SOURCE = readFileSync(new URL("../../src/page_scripts/extension_api.js", import.meta.url), "utf8");

const MESSAGES = {
  Greeting: { message: "Hello, $WHO$! $$1 is $1", placeholders: { who: { content: "$2" } } },
  greeting: { message: "second in byte order" },
  plain: { message: "Plain" },
};

function makeExtension(answers = {}) {
  const sent = [];
  const context = vm.createContext({ JSON, Promise, Object, Map, Array, String, Number, TypeError, Error });
  const api = vm.runInContext(SOURCE, context);
  const info = {
    id: "my-ext", base: "webkit-extension://my-ext/", uiLanguage: "de-AT", incognito: false,
    manifest: JSON.stringify({ name: "X", options_page: "o.html" }),
    messages: JSON.stringify(MESSAGES),
  };
  api(info, (text, reply) => {
    const request = JSON.parse(text);
    sent.push(request);
    const answer = answers[request.method] ?? '{"value":null}';
    queueMicrotask(() => reply(answer));
  });
  return { browser: context.browser, chrome: context.chrome, sent };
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
