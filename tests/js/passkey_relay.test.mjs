import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";

import { openPage, settle } from "./support/document_start.mjs";
import { PAGE_SCRIPTS_DIR, fillShellNames, shellNames } from "./support/page.mjs";

const RELAY = `${PAGE_SCRIPTS_DIR}/passkey_relay.js`;

const CHANNEL = shellNames.kPasskeyChannelEvent;
const REQUEST = shellNames.kPasskeyRequestEvent;
const RESPONSE = shellNames.kPasskeyResponseEvent;
const VIEW = shellNames.kBridgeViewKey;
const NOT_ALLOWED = '{"error":"NotAllowedError","message":""}';

// A top frame with the relay and a stand-in for the native handler, whose answers the test
// gives by settling the promises in `posted`.
function relayPage({ handler = true, token = "t0k3n" } = {}) {
  const page = openPage({ url: "https://app.example/" });
  const posted = [];
  if (handler) {
    page.window.webkit = {
      messageHandlers: {
        [shellNames.kPasskeyHandler]: {
          postMessage(text) {
            return new Promise((resolve, reject) => posted.push({ text, resolve, reject }));
          },
        },
      },
    };
  }
  if (token !== null) page.window[VIEW] = { token, label: "vimo" };
  page.run("passkey_relay");
  // The shim's node, handed over as the shim does.
  const channel = page.document.createElement("span");
  page.document.dispatchEvent(new page.window.MouseEvent(CHANNEL, { relatedTarget: channel }));
  const responses = [];
  channel.addEventListener(RESPONSE, (event) => responses.push(JSON.parse(event.detail)));
  // Dispatches a request event as the shim does; true when the relay accepted it.
  const ask = (detail) => !channel.dispatchEvent(new page.window.CustomEvent(REQUEST, { cancelable: true, detail }));
  return { page, posted, responses, ask };
}

// What document.open() does to listeners, which jsdom leaves in place: those of the document, of
// its nodes and of the window go; those of a node outside the document stay. Wraps the
// registration before any script runs; erase() removes what was added there.
function eraseOnOpen(page) {
  const added = [];
  for (const target of [page.window, page.document]) {
    const add = target.addEventListener.bind(target);
    target.addEventListener = (type, listener, options) => {
      added.push({ target, type, listener, options });
      add(type, listener, options);
    };
  }
  return () => {
    for (const { target, type, listener, options } of added.splice(0)) {
      target.removeEventListener(type, listener, options);
    }
  };
}

describe("passkey relay", () => {
  it("accepts the probe and well-formed requests only", () => {
    const { ask, posted } = relayPage();
    assert.equal(ask(JSON.stringify({ probe: shellNames.kPasskeyHandler })), true);
    for (const refused of [
      { not: "a text" },
      "not json",
      "null",
      JSON.stringify({ seq: "1", request: "{}" }),
      JSON.stringify({ seq: 1, request: { kind: "get" } }),
      JSON.stringify({ probe: "another" }),
      JSON.stringify({ seq: 1, request: "x".repeat(1024 * 1024 + 1) }),
    ]) {
      assert.equal(ask(refused), false, String(refused).slice(0, 40));
    }
    assert.equal(posted.length, 0);
  });

  it("is no channel where the native handler is missing, or outside the top frame", () => {
    const { ask } = relayPage({ handler: false });
    assert.equal(ask(JSON.stringify({ probe: shellNames.kPasskeyHandler })), false);

    // A subframe, even one that finds the handler, gets no relay of its own.
    const { page } = relayPage();
    page.document.body.innerHTML = "<iframe></iframe>";
    const frame = page.document.querySelector("iframe").contentWindow;
    frame.webkit = page.window.webkit;
    frame[VIEW] = { token: "t0k3n", label: "vimo" };
    frame.eval(fillShellNames(readFileSync(RELAY, "utf8"), RELAY));
    const node = frame.document.createElement("span");
    frame.document.dispatchEvent(new frame.MouseEvent(CHANNEL, { relatedTarget: node }));
    const probe = new frame.CustomEvent(REQUEST, {
      cancelable: true,
      detail: JSON.stringify({ probe: shellNames.kPasskeyHandler }),
    });
    assert.equal(node.dispatchEvent(probe), true);
  });

  it("hands the text over with the web view's token and answers under the request's number", async () => {
    const { ask, posted, responses } = relayPage();
    assert.equal(ask(JSON.stringify({ seq: 4, request: '{"kind":"available"}' })), true);
    await settle();
    assert.deepEqual(posted.map((p) => p.text), ['t0k3n\nhttps://app.example/\n{"kind":"available"}']);
    posted[0].resolve('{"available":true}');
    await settle();
    assert.deepEqual(responses, [{ seq: 4, reply: '{"available":true}' }]);
  });

  it("answers not allowed when the transport fails or the reply is not a text", async () => {
    const { ask, posted, responses } = relayPage();
    ask(JSON.stringify({ seq: 1, request: "{}" }));
    ask(JSON.stringify({ seq: 2, request: "{}" }));
    await settle();
    posted[0].reject(new Error("invalid bridge message"));
    posted[1].resolve(undefined);
    await settle();
    await settle();
    assert.deepEqual(responses, [{ seq: 1, reply: NOT_ALLOWED }, { seq: 2, reply: NOT_ALLOWED }]);
  });

  it("waits for the token after a load, and gives up after ten seconds", async () => {
    const { page, ask, posted, responses } = relayPage({ token: null });
    ask(JSON.stringify({ seq: 1, request: "first" }));
    await page.clock.advance(500);
    assert.equal(posted.length, 0);
    page.window[VIEW] = { token: "late", label: "vimo" };
    await page.clock.advance(25);
    assert.deepEqual(posted.map((p) => p.text), ["late\nhttps://app.example/\nfirst"]);

    const never = relayPage({ token: null });
    never.ask(JSON.stringify({ seq: 9, request: "lost" }));
    await never.page.clock.advance(9900);
    assert.deepEqual(never.responses, []);
    await never.page.clock.advance(200);
    assert.deepEqual(never.responses, [{ seq: 9, reply: NOT_ALLOWED }]);
    assert.equal(never.posted.length, 0);
    assert.deepEqual(responses, []);
  });

  it("carries the shim's requests to the native side and back, whichever script runs first", async () => {
    // The token is in the private world's global, put there by the bridge's web-process module
    // before any script of the document runs. The engine runs every document start script again,
    // in the same globals, when the page rewrites its document; the shim keeps its first run's
    // node.
    const orders = [
      ["passkey_relay", "passkey_shim"],
      ["passkey_shim", "passkey_relay"],
    ];
    for (const order of orders) {
      const page = openPage({ url: "https://app.example/" });
      page.window.isSecureContext = true;
      const posted = [];
      page.window.webkit = {
        messageHandlers: {
          [shellNames.kPasskeyHandler]: {
            postMessage: (text) => new Promise((resolve) => posted.push({ text, resolve })),
          },
        },
      };
      page.window[VIEW] = { token: "t0k3n", label: "vimo" };
      const erase = eraseOnOpen(page);
      order.forEach((name) => page.run(name));
      const available = page.window.PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();
      await settle();
      assert.equal(posted.length, 1, `${order[0]} first`);
      assert.equal(JSON.parse(posted[0].text.split("\n")[2]).kind, "available");
      posted.pop().resolve('{"available":true}');
      assert.equal(await available, true);
      // Before the page rewrites its document and after: both reach the native side.
      for (const when of ["before document.open()", "after"]) {
        const created = page.window.navigator.credentials.create({
          publicKey: {
            challenge: new Uint8Array([1]),
            rp: { name: "App" },
            user: { id: new Uint8Array([9]), name: "ann", displayName: "Ann" },
            pubKeyCredParams: [{ type: "public-key", alg: -7 }],
          },
        });
        await settle();
        assert.equal(posted.length, 1, `${order[0]} first, ${when}: the create`);
        assert.equal(posted[0].text.split("\n")[0], "t0k3n", `${order[0]} first, ${when}: the token`);
        posted.pop().resolve(NOT_ALLOWED);
        await assert.rejects(created, { name: "NotAllowedError" });
        erase();
        order.forEach((name) => page.run(name));
      }
    }
  });
});
