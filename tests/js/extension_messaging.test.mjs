import assert from "node:assert/strict";
import { describe, it } from "node:test";
import vm from "node:vm";

import { makeApi } from "./support/extension_api.mjs";

// Messages and ports of the extension API, with the app played by this file: every request the
// API sends waits in `pending` until the test answers it, and the app's events go in through the
// `deliver` function the API returns, as the web-process module hands them over.
const NO_RECEIVER = "Could not establish connection. Receiving end does not exist.";
const DISCONNECTED = "Attempting to use a disconnected port object";

function makeExtension({ kind = "content" } = {}) {
  const sent = [];
  const pending = [];
  const thrown = [];
  const context = vm.createContext({
    JSON, Promise, Object, Map, Array, String, Number, TypeError, RangeError, Error,
    // Listener errors are thrown again from a timer, as a page reports them.
    setTimeout: (run) => { try { run(); } catch (e) { thrown.push(e); } },
  });
  const info = {
    id: "my-ext", base: "webkit-extension://my-ext/", uiLanguage: "en-US", incognito: false,
    manifest: JSON.stringify({ name: "X" }), messages: "{}", kind,
  };
  const deliverText = makeApi(context, info, (text, reply) => {
    const request = JSON.parse(text);
    sent.push([request.method, request.args]);
    pending.push({ request, reply });
  });
  // Every answer the API gave to an event, to see that it answers once.
  const replies = [];
  return {
    replies,
    browser: context.browser,
    chrome: context.chrome,
    sent,
    thrown,
    // Answers the oldest request of `method` with `answer` (an object, sent as JSON text).
    answer(method, answer) {
      const at = pending.findIndex((p) => p.request.method === method);
      assert.ok(at >= 0, `no ${method} request waits`);
      const [{ reply }] = pending.splice(at, 1);
      reply(JSON.stringify(answer));
    },
    deliverRaw: (text) => new Promise((resolve) => deliverText(text, resolve)),
    // Hands the API an event; resolves with its answer, parsed, once it gives one.
    deliver(event) {
      return new Promise((resolve) => deliverText(JSON.stringify(event), (text) => {
        replies.push(text);
        resolve(JSON.parse(text));
      }));
    },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const methods = (sent) => sent.map(([method, args]) => `${method} ${JSON.stringify(args)}`);
const SENDER = { id: "my-ext", url: "http://site.test/", tab: { id: 1, url: "http://site.test/" }, frameId: 0 };

describe("runtime.onMessage answers the first response, or says that nobody answered", () => {
  // Each case adds its listeners, then the app delivers one message and reads the answer.
  const cases = [
    { name: "no listener", listeners: [], answer: { listeners: 0 } },
    { name: "a listener that returns nothing", listeners: [() => undefined],
      answer: { listeners: 1, responded: false } },
    { name: "sendResponse at once", listeners: [(m, s, respond) => { respond({ got: m.n }); }],
      answer: { listeners: 1, responded: true, value: { got: 1 } } },
    { name: "true, then sendResponse later",
      listeners: [(m, s, respond) => { setImmediate(() => respond("late")); return true; }],
      answer: { listeners: 1, responded: true, value: "late" } },
    { name: "a promise", listeners: [async (m) => m.n + 1],
      answer: { listeners: 1, responded: true, value: 2 } },
    { name: "a promise that resolves to undefined answers null",
      listeners: [async () => undefined], answer: { listeners: 1, responded: true, value: null } },
    { name: "a rejected promise", listeners: [async () => { throw new Error("no way"); }],
      answer: { listeners: 1, error: "no way" } },
    { name: "the first of two answers wins",
      listeners: [async () => "second", (m, s, respond) => { respond("first"); respond("again"); }],
      answer: { listeners: 2, responded: true, value: "first" } },
    { name: "a listener that throws does not keep the next from answering",
      listeners: [() => { throw new Error("broken"); }, (m, s, respond) => respond("ok")],
      answer: { listeners: 2, responded: true, value: "ok" }, thrown: ["broken"] },
    { name: "a response that cannot travel is an error",
      listeners: [(m, s, respond) => { const o = {}; o.self = o; respond(o); }],
      answer: { listeners: 1, error: /^The message cannot be sent: / } },
    { name: "a listener removed again hears nothing", remove: true, listeners: [], answer: { listeners: 0 } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const ext = makeExtension();
      const heard = [];
      for (const listener of c.listeners) {
        ext.browser.runtime.onMessage.addListener((message, sender, respond) => {
          heard.push([message, sender]);
          return listener(message, sender, respond);
        });
      }
      if (c.remove) {
        const listener = (m, s, respond) => respond("removed");
        ext.browser.runtime.onMessage.addListener(listener);
        ext.chrome.runtime.onMessage.removeListener(listener);
      }
      const answer = await ext.deliver({ type: "message", message: { n: 1 }, sender: SENDER });
      if (c.answer.error instanceof RegExp) {
        assert.match(answer.error, c.answer.error);
        assert.deepEqual({ ...answer, error: "" }, { ...c.answer, error: "" });
      } else {
        assert.deepEqual(answer, c.answer);
      }
      for (const [message, sender] of heard) {
        assert.deepEqual({ ...message }, { n: 1 });
        assert.deepEqual(JSON.parse(JSON.stringify(sender)), SENDER);
      }
      assert.deepEqual(ext.thrown.map((e) => e.message), c.thrown ?? []);
      await settle();
      assert.equal(ext.replies.length, 1);
    });
  }

  it("a listener that returned true and never responds leaves the answer open", async () => {
    const ext = makeExtension();
    ext.browser.runtime.onMessage.addListener(() => true);
    let answered = false;
    ext.deliver({ type: "message", message: 1, sender: SENDER }).then(() => { answered = true; });
    await settle();
    assert.equal(answered, false);
  });
});

describe("sendMessage", () => {
  it("sends the message alone, whichever form names it; another extension is not reached", async () => {
    const cases = [
      { args: [{ a: 1 }], sent: [{ a: 1 }] },
      { args: ["my-ext", "hi"], sent: ["hi"] },
      { args: [null, "hi"], sent: ["hi"] },
      { args: ["hi", {}], sent: ["hi"] },
      { args: [undefined], sent: [null] },
      { args: ["my-ext", { b: 2 }, {}], sent: [{ b: 2 }] },
      { args: ["other-ext", "hi", {}], error: NO_RECEIVER },
      { args: [() => 1], sent: [null] },
      { args: [10n], error: /^The message cannot be sent: / },
    ];
    for (const c of cases) {
      const ext = makeExtension();
      const result = ext.browser.runtime.sendMessage(...c.args);
      if (c.error) {
        await assert.rejects(result, { message: c.error }, JSON.stringify(c.args.map(String)));
        assert.deepEqual(ext.sent, []);
        continue;
      }
      assert.deepEqual(ext.sent, [["runtime.sendMessage", c.sent]], JSON.stringify(c.args.map(String)));
      ext.answer("runtime.sendMessage", { value: "back" });
      assert.equal(await result, "back");
    }
  });

  it("the callback form sets runtime.lastError only while the callback runs", async () => {
    const cases = [
      { call: (chrome, done) => chrome.runtime.sendMessage("m", done), method: "runtime.sendMessage" },
      { call: (chrome, done) => chrome.tabs.sendMessage(1, "m", { frameId: 2 }, done),
        method: "tabs.sendMessage", kind: "page" },
    ];
    for (const c of cases) {
      for (const [answer, expected] of [
        [{ value: { ok: 1 } }, [{ ok: 1 }, undefined]],
        [{ error: NO_RECEIVER }, [undefined, NO_RECEIVER]],
        [{}, [undefined, undefined]],
      ]) {
        const ext = makeExtension({ kind: c.kind });
        const seen = new Promise((resolve) => {
          assert.equal(c.call(ext.chrome, (value) => resolve([value && { ...value }, ext.chrome.runtime.lastError?.message])), undefined);
        });
        ext.answer(c.method, answer);
        assert.deepEqual(await seen, expected, `${c.method} ${JSON.stringify(answer)}`);
        assert.equal(ext.chrome.runtime.lastError, undefined);
      }
    }
  });

  it("tabs.sendMessage names the tab and the frame; content scripts have no tabs", async () => {
    const page = makeExtension({ kind: "page" });
    page.browser.tabs.sendMessage(3, { q: 1 });
    page.browser.tabs.sendMessage(3, "x", { frameId: 5 });
    page.browser.tabs.sendMessage(3, "x", { frameId: "5" });
    assert.deepEqual(page.sent, [["tabs.sendMessage", [3, { q: 1 }, null]],
      ["tabs.sendMessage", [3, "x", 5]], ["tabs.sendMessage", [3, "x", null]]]);
    const content = makeExtension();
    assert.equal(content.browser.tabs, undefined);
    assert.equal(content.chrome.tabs, undefined);
  });
});

describe("ports", () => {
  it("what is posted before the app numbers the port goes out after, in order", async () => {
    const ext = makeExtension();
    const port = ext.browser.runtime.connect({ name: "chan" });
    assert.equal(port.name, "chan");
    port.postMessage("one");
    port.postMessage({ two: 2 });
    assert.deepEqual(methods(ext.sent), ['runtime.connect ["chan"]']);
    ext.answer("runtime.connect", { value: 7 });
    await settle();
    port.postMessage(3);
    assert.deepEqual(methods(ext.sent).slice(1),
      ['port.post [7,"one"]', 'port.post [7,{"two":2}]', "port.post [7,3]"]);
  });

  it("a port keeps what the app has not yet taken and ends on both sides when the app refuses one", async () => {
    const ext = makeExtension();
    const port = ext.browser.runtime.connect();
    const seen = [];
    port.onDisconnect.addListener((p) => seen.push([p.error?.message, ext.chrome.runtime.lastError?.message]));
    ext.answer("runtime.connect", { value: 3 });
    await settle();
    // A large message goes alone: the next ones wait until the app has handed it on.
    const big = "x".repeat(9 * 1024 * 1024);
    port.postMessage({ n: 1, big });
    port.postMessage({ n: 2, big });
    port.postMessage({ n: 3 });
    const posted = () => ext.sent.filter(([method]) => method === "port.post").map(([, [, m]]) => m.n);
    assert.deepEqual(posted(), [1]);
    ext.answer("port.post", {});
    await settle();
    assert.deepEqual(posted(), [1, 2]);
    // The app refuses one: nothing after it goes, the port ends here with the reason and the
    // app hears that it ended, with the reason for the other end.
    const refused = "The extension has more than 64 MiB of messages in flight";
    ext.answer("port.post", { error: refused });
    await settle();
    assert.deepEqual(posted(), [1, 2]);
    assert.deepEqual(seen, [[refused, refused]]);
    assert.deepEqual(methods(ext.sent.slice(-1)), [`port.disconnect [3,${JSON.stringify(refused)}]`]);
    assert.throws(() => port.postMessage(4), { message: DISCONNECTED });
  });

  it("what waits when the port is disconnected still goes out, then the close", async () => {
    const ext = makeExtension();
    const port = ext.browser.runtime.connect();
    ext.answer("runtime.connect", { value: 6 });
    await settle();
    port.postMessage({ big: "x".repeat(9 * 1024 * 1024) });
    port.postMessage("last");
    port.disconnect();
    assert.deepEqual(methods(ext.sent).slice(1).map((m) => m.slice(0, 14)), ["port.post [6,{"]);
    ext.answer("port.post", {});
    await settle();
    assert.deepEqual(methods(ext.sent).slice(2), ['port.post [6,"last"]', "port.disconnect [6]"]);
  });

  it("a message the app sends right behind the port's number reaches the port", async () => {
    // The web process can hand over the answer and the next event in one turn, with no
    // microtask run between them.
    const ext = makeExtension();
    const port = ext.browser.runtime.connect();
    const heard = [];
    port.onMessage.addListener((message) => heard.push(message));
    ext.answer("runtime.connect", { value: 5 });
    const delivered = ext.deliver({ type: "port.message", port: 5, message: "first" });
    assert.deepEqual(heard, ["first"]);
    assert.deepEqual(await delivered, { listeners: 1 });
  });

  it("a port closed before it was numbered sends nothing of its queue and closes at once", async () => {
    const ext = makeExtension();
    const port = ext.browser.runtime.connect();
    let disconnected = 0;
    port.onDisconnect.addListener(() => { disconnected += 1; });
    port.postMessage("lost");
    port.disconnect();
    assert.throws(() => port.postMessage("after"), { message: DISCONNECTED });
    ext.answer("runtime.connect", { value: 4 });
    await settle();
    assert.deepEqual(methods(ext.sent), ['runtime.connect [""]', "port.disconnect [4]"]);
    assert.equal(disconnected, 0);
    // The app's later events for it find nobody.
    assert.deepEqual(await ext.deliver({ type: "port.message", port: 4, message: 1 }), { listeners: 0 });
  });

  it("a connection nobody takes closes with the reason in lastError and port.error", async () => {
    const ext = makeExtension();
    const port = ext.chrome.runtime.connect("my-ext", { name: "n" });
    const seen = [];
    port.onDisconnect.addListener((p) => seen.push([p === port, ext.chrome.runtime.lastError?.message]));
    ext.answer("runtime.connect", { error: NO_RECEIVER });
    await settle();
    assert.deepEqual(seen, [[true, NO_RECEIVER]]);
    assert.equal(port.error.message, NO_RECEIVER);
    assert.equal(ext.chrome.runtime.lastError, undefined);
    assert.throws(() => port.postMessage(1), { message: DISCONNECTED });
    assert.throws(() => ext.browser.runtime.connect("other-ext"), { message: NO_RECEIVER });
  });

  it("the other end closing fires onDisconnect once, with lastError only when there is a reason", async () => {
    for (const error of [undefined, NO_RECEIVER]) {
      const ext = makeExtension();
      const port = ext.browser.runtime.connect();
      ext.answer("runtime.connect", { value: 9 });
      await settle();
      const seen = [];
      port.onDisconnect.addListener(() => seen.push(ext.chrome.runtime.lastError?.message));
      const event = { type: "port.disconnect", port: 9, ...(error ? { error } : {}) };
      assert.deepEqual(await ext.deliver(event), { listeners: 1 });
      assert.deepEqual(await ext.deliver(event), { listeners: 0 });
      assert.deepEqual(seen, [error]);
      assert.equal(port.error?.message, error);
      assert.throws(() => port.postMessage(1), { message: DISCONNECTED });
      // This end does not tell the app about a close the app told it of.
      port.disconnect();
      assert.deepEqual(methods(ext.sent), ['runtime.connect [""]']);
    }
  });

  it("the receiving end gets the sender, hears messages and answers on the app's number", async () => {
    const ext = makeExtension({ kind: "page" });
    const opened = [];
    ext.browser.runtime.onConnect.addListener((port) => {
      opened.push(port);
      port.onMessage.addListener((message, p) => port.postMessage({ echo: message, same: p === port }));
    });
    assert.deepEqual(await ext.deliver({ type: "connect", port: 5, name: "chan", sender: SENDER }),
      { listeners: 1 });
    assert.equal(opened.length, 1);
    const [port] = opened;
    assert.equal(port.name, "chan");
    assert.deepEqual(JSON.parse(JSON.stringify(port.sender)), SENDER);
    assert.deepEqual(await ext.deliver({ type: "port.message", port: 5, message: "hi" }), { listeners: 1 });
    port.disconnect();
    port.disconnect();
    assert.deepEqual(methods(ext.sent), ['port.post [5,{"echo":"hi","same":true}]', "port.disconnect [5]"]);
    assert.deepEqual(await ext.deliver({ type: "port.message", port: 5, message: "late" }), { listeners: 0 });
    assert.equal(opened.length, 1);
  });

  it("a context without onConnect listeners refuses the connection", async () => {
    const ext = makeExtension();
    assert.deepEqual(await ext.deliver({ type: "connect", port: 2, name: "", sender: SENDER }), { listeners: 0 });
    assert.deepEqual(await ext.deliver({ type: "port.message", port: 2, message: 1 }), { listeners: 0 });
  });

  it("tabs.connect names the tab and frame and works like runtime.connect", async () => {
    const ext = makeExtension({ kind: "page" });
    const port = ext.chrome.tabs.connect(2, { name: "t", frameId: 0 });
    port.postMessage("early");
    ext.answer("tabs.connect", { value: 11 });
    await settle();
    assert.deepEqual(methods(ext.sent), ['tabs.connect [2,"t",0]', 'port.post [11,"early"]']);
  });

  it("events that do not read or that nobody knows are answered with no listeners", async () => {
    const ext = makeExtension();
    ext.browser.runtime.onMessage.addListener(() => "x");
    for (const text of ["not json", '{"type":"unknown"}', "[]", '{"type":"port.message"}']) {
      assert.deepEqual(JSON.parse(await ext.deliverRaw(text)), { listeners: 0 }, text);
    }
  });
});
