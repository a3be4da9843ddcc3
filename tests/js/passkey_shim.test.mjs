import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";

import { openPage, settle } from "./support/document_start.mjs";
import { PAGE_SCRIPTS_DIR, fillShellNames, shellNames } from "./support/page.mjs";

const SHIM = `${PAGE_SCRIPTS_DIR}/passkey_shim.js`;

const NATIVE = shellNames.kPasskeyNativeKey;
const NOT_ALLOWED = "The operation either timed out or was not allowed.";

const b64 = (text) => Buffer.from(text).toString("base64url");

// A stand-in for the web-process module's native function, which records each request and lets
// the test answer it by its id (or its kind).
function nativeChannel() {
  const posted = [];
  const answer = new Map();
  const record = {
    send(text, callback) {
      const request = JSON.parse(text);
      posted.push(request);
      answer.set(request.id ?? request.kind, (reply) => callback(JSON.stringify(reply)));
    },
  };
  return { posted, answer, record };
}

// A page with the shim and, unless `native` is false, the module's record in the page world's
// global before the shim runs, as the module puts it there at the start of a document.
function shimPage({ native = true, url = "https://app.example/", before } = {}) {
  const page = openPage({ url });
  // jsdom has no isSecureContext: https is secure, as is http://localhost.
  page.window.isSecureContext = url.startsWith("https:") || url.startsWith("http://localhost");
  if (before) before(page);
  const { posted, answer, record } = nativeChannel();
  if (native) page.window[NATIVE] = record;
  page.run("passkey_shim");
  const creds = () => page.window.navigator.credentials;
  return { page, posted, answer, record, creds, window: page.window };
}

const creation = (extra = {}) => ({
  challenge: new Uint8Array([1, 2, 3]),
  rp: { id: "app.example", name: "App" },
  user: { id: new Uint8Array([9]), name: "ann", displayName: "Ann" },
  pubKeyCredParams: [{ type: "public-key", alg: -7 }],
  ...extra,
});

const registration = {
  id: "AQID",
  response: {
    clientDataJSON: b64('{"type":"webauthn.create"}'),
    attestationObject: b64("att"),
    authenticatorData: b64("auth"),
    publicKey: b64("pk"),
    publicKeyAlgorithm: -7,
    transports: ["internal", "hybrid"],
  },
  clientExtensionResults: { credProps: { rk: true } },
};

const assertion = {
  id: "AQID",
  response: { clientDataJSON: b64("{}"), authenticatorData: b64("auth"), signature: b64("sig"), userHandle: b64("u1") },
  clientExtensionResults: {},
};

const text = (buffer) => Buffer.from(new Uint8Array(buffer)).toString();

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return { name: error.name, message: error.message };
  }
  assert.fail("expected a rejection");
}

describe("passkey shim surface", () => {
  it("provides the WebAuthn classes where the engine has none, in secure top frames only", () => {
    const { window, creds } = shimPage();
    for (const name of ["CredentialsContainer", "PublicKeyCredential", "AuthenticatorResponse", "AuthenticatorAttestationResponse", "AuthenticatorAssertionResponse"]) {
      assert.equal(typeof window[name], "function", name);
      assert.ok(!Object.keys(window).includes(name), `${name} is not enumerable`);
      assert.throws(() => new window[name](), /Illegal constructor/);
    }
    assert.ok(creds() instanceof window.CredentialsContainer);
    assert.equal(typeof window.PublicKeyCredential.getClientCapabilities, "function");
    assert.equal(window.__VIMO_PASSKEYS__, true);

    const insecure = shimPage({ url: "http://app.example/" });
    assert.equal(insecure.window.PublicKeyCredential, undefined);
    assert.equal(insecure.creds(), undefined);
  });

  it("does nothing in a subframe or on a second run", () => {
    const { page, window } = shimPage({
      before: (page) => (page.document.body.innerHTML = "<iframe></iframe>"),
    });
    const frame = page.document.querySelector("iframe").contentWindow;
    frame.isSecureContext = true;
    frame.eval(fillShellNames(readFileSync(SHIM, "utf8"), SHIM));
    assert.equal(frame.PublicKeyCredential, undefined);
    assert.equal(frame.__VIMO_PASSKEYS__, undefined);
    const container = window.CredentialsContainer;
    page.run("passkey_shim");
    assert.equal(window.CredentialsContainer, container);
  });

  it("replaces the engine's own functions and leaves its other requests to it", async () => {
    let nativeCalls = 0;
    const { window, creds } = shimPage({
      before: (page) =>
        page.evaluate(`
          window.CredentialsContainer = function CredentialsContainer() {};
          CredentialsContainer.prototype.create = function () { return Promise.resolve("native create"); };
          CredentialsContainer.prototype.get = function () { window.nativeCalls = (window.nativeCalls || 0) + 1; return Promise.resolve("native get"); };
          window.PublicKeyCredential = function PublicKeyCredential() {};
          Object.defineProperty(navigator, "credentials", { value: new CredentialsContainer() });
        `),
    });
    assert.equal(await creds().get({ password: true }), "native get");
    assert.equal(await creds().create(), "native create");
    nativeCalls = window.nativeCalls;
    assert.equal(nativeCalls, 1);
    // The engine had no getClientCapabilities: none is added.
    assert.equal(window.PublicKeyCredential.getClientCapabilities, undefined);
    assert.equal(await window.PublicKeyCredential.isConditionalMediationAvailable(), false);
  });

  it("answers requests without publicKey with NotSupportedError when the engine has no container", async () => {
    const { creds, posted } = shimPage();
    assert.deepEqual(await rejection(creds().get({ password: true })), { name: "NotSupportedError", message: "The operation is not supported." });
    assert.deepEqual(posted, []);
  });

  it("keeps the engine's function when the page froze the container", async () => {
    const { window } = shimPage({
      before: (page) =>
        page.evaluate(`
          window.CredentialsContainer = function CredentialsContainer() {};
          CredentialsContainer.prototype.create = function () { return "frozen"; };
          Object.freeze(CredentialsContainer.prototype);
          window.PublicKeyCredential = function PublicKeyCredential() {};
        `),
    });
    assert.equal(window.CredentialsContainer.prototype.create(), "frozen");
    assert.equal(window.__VIMO_PASSKEYS__, true);
  });
});

describe("passkey shim requests", () => {
  it("posts the create and get texts with growing ids, carrying nothing else", async () => {
    const { creds, posted } = shimPage();
    creds().create({
      publicKey: creation({
        excludeCredentials: [{ type: "public-key", id: new Uint8Array([0xfb, 0xff]).buffer, transports: ["usb"] }],
        authenticatorSelection: { authenticatorAttachment: "platform", residentKey: "required", userVerification: "discouraged" },
        extensions: { credProps: 1, other: true },
        attestation: "direct",
        user: { id: new DataView(new Uint8Array([7, 8, 9]).buffer, 1, 2), name: null, displayName: 0 },
      }),
    });
    creds().get({ publicKey: { challenge: new Uint8Array([4]), rpId: "app.example", userVerification: "required" } });
    assert.deepEqual(posted, [
      {
        kind: "create",
        publicKey: {
          challenge: "AQID",
          rp: { id: "app.example" },
          user: { id: "CAk", name: "", displayName: "" },
          pubKeyCredParams: [{ type: "public-key", alg: -7 }],
          excludeCredentials: [{ type: "public-key", id: "-_8" }],
          authenticatorSelection: { authenticatorAttachment: "platform", userVerification: "discouraged" },
          extensions: { credProps: true },
        },
        id: 1,
      },
      { kind: "get", publicKey: { challenge: "BA", rpId: "app.example", allowCredentials: [], userVerification: "required" }, id: 2 },
    ]);
  });

  it("rejects options it cannot encode without using up a number", async () => {
    const { creds, posted } = shimPage();
    const cases = [
      { publicKey: creation({ challenge: "abc" }) },
      { publicKey: creation({ user: { name: "x" } }) },
      { publicKey: { rpId: "app.example" } },
    ];
    for (const options of cases) {
      const method = options.publicKey.rp ? "create" : "get";
      assert.deepEqual(await rejection(creds()[method](options)), { name: "TypeError", message: "Expected an ArrayBuffer or a view of one" });
    }
    creds().get({ publicKey: { challenge: new Uint8Array([1]) } });
    assert.deepEqual(posted.map((request) => request.id), [1]);
  });

  it("maps the native error names to the page's exceptions", async () => {
    const cases = [
      [{ error: "TypeError", message: "" }, { name: "TypeError", message: "Invalid options" }],
      [{ error: "NotAllowedError", message: "" }, { name: "NotAllowedError", message: NOT_ALLOWED }],
      [{ error: "SecurityError", message: "" }, { name: "SecurityError", message: NOT_ALLOWED }],
      [{ error: "InvalidStateError", message: "" }, { name: "InvalidStateError", message: NOT_ALLOWED }],
    ];
    for (const [reply, expected] of cases) {
      const { creds, answer } = shimPage();
      const pending = creds().create({ publicKey: creation() });
      answer.get(1)(reply);
      assert.deepEqual(await rejection(pending), expected);
    }
  });

  it("rejects with NotAllowedError when there is no channel", async () => {
    const { creds, window, page } = shimPage({ native: false });
    const created = rejection(creds().create({ publicKey: creation() }));
    const available = window.PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();
    await page.clock.advance(10000);
    assert.deepEqual(await created, { name: "NotAllowedError", message: NOT_ALLOWED });
    assert.equal(await available, false);
  });

  it("waits for the native function after a load, and gives up after ten seconds", async () => {
    const { page, creds, window } = shimPage({ native: false });
    const late = nativeChannel();
    const first = creds().get({ publicKey: { challenge: new Uint8Array([1]) } });
    await page.clock.advance(500);
    window[NATIVE] = late.record;
    assert.deepEqual(late.posted.map((request) => request.kind), ["get"]);
    late.answer.get(1)({ error: "NotAllowedError" });
    assert.equal((await rejection(first)).name, "NotAllowedError");

    const never = shimPage({ native: false });
    const lost = never.window.PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();
    let outcome;
    lost.then((value) => (outcome = value));
    await never.page.clock.advance(9900);
    assert.equal(outcome, undefined);
    await never.page.clock.advance(200);
    assert.equal(outcome, false);
    // A function that comes after the wait gets nothing of the request given up.
    const after = nativeChannel();
    never.window[NATIVE] = after.record;
    assert.deepEqual(after.posted, []);
  });

  it("keeps the native function to itself and serves with the newest", async () => {
    const { window, page, creds, posted } = shimPage();
    assert.equal(window[NATIVE], undefined);
    assert.ok(!Object.keys(window).includes(NATIVE));
    // The module hands a later document of the same globals (a rewritten one) a new record.
    const next = nativeChannel();
    window[NATIVE] = next.record;
    creds().get({ publicKey: { challenge: new Uint8Array([1]) } });
    assert.deepEqual(posted, []);
    assert.deepEqual(next.posted.map((request) => request.kind), ["get"]);
    // The engine runs every document start script again, in the same globals, when the page
    // rewrites its document: the first run's channel still serves.
    page.run("passkey_shim");
    creds().get({ publicKey: { challenge: new Uint8Array([2]) } });
    assert.deepEqual(next.posted.map((request) => request.id), [1, 2]);
  });

  it("takes the native function where it offers pages nothing, and never from a subframe", () => {
    const insecure = shimPage({ url: "http://app.example/" });
    assert.equal(insecure.window[NATIVE], undefined);
    assert.equal(insecure.window.PublicKeyCredential, undefined);

    const { page } = shimPage({
      before: (page) => (page.document.body.innerHTML = "<iframe></iframe>"),
    });
    const frame = page.document.querySelector("iframe").contentWindow;
    frame.isSecureContext = true;
    const record = nativeChannel().record;
    frame[NATIVE] = record;
    frame.eval(fillShellNames(readFileSync(SHIM, "utf8"), SHIM));
    assert.equal(frame[NATIVE], record);
    assert.equal(frame.__VIMO_PASSKEYS__, undefined);
  });
});

describe("passkey shim credentials", () => {
  it("shapes a registration like the engine's own object", async () => {
    const { creds, answer, window, page } = shimPage();
    const pending = creds().create({ publicKey: creation() });
    answer.get(1)(registration);
    const credential = await pending;
    assert.ok(credential instanceof window.PublicKeyCredential);
    assert.ok(credential.response instanceof window.AuthenticatorAttestationResponse);
    assert.ok(credential.response instanceof window.AuthenticatorResponse);
    assert.deepEqual(Object.keys(credential), []);
    const listed = [];
    for (const key in credential) listed.push(key);
    assert.deepEqual(listed, ["id", "rawId", "type", "authenticatorAttachment", "response", "getClientExtensionResults", "toJSON"]);
    assert.equal(text(credential.rawId), "\x01\x02\x03");
    assert.equal(credential.rawId, credential.rawId);
    assert.equal(text(credential.response.clientDataJSON), '{"type":"webauthn.create"}');
    assert.equal(text(credential.response.attestationObject), "att");
    assert.equal(text(credential.response.getPublicKey()), "pk");
    assert.notEqual(credential.response.getAuthenticatorData(), credential.response.getAuthenticatorData());
    const transports = credential.response.getTransports();
    transports.push("x");
    assert.deepEqual([...credential.response.getTransports()], ["internal", "hybrid"]);
    assert.equal(credential.response.getPublicKeyAlgorithm(), -7);
    credential.getClientExtensionResults().credProps = null;
    assert.deepEqual(JSON.parse(JSON.stringify(credential.getClientExtensionResults())), { credProps: { rk: true } });

    window.credential = credential;
    assert.throws(() => page.evaluate('"use strict"; credential.id = "other";'), /only a getter/);
    page.evaluate('"use strict"; credential.toJSON = () => "mine";');
    assert.equal(JSON.stringify(credential), '"mine"');
  });

  it("serialises with toJSON, rawId equal to id", async () => {
    const { creds, answer } = shimPage();
    const made = creds().create({ publicKey: creation() });
    answer.get(1)(registration);
    assert.deepEqual(JSON.parse(JSON.stringify(await made)), {
      id: "AQID",
      rawId: "AQID",
      type: "public-key",
      authenticatorAttachment: "platform",
      clientExtensionResults: { credProps: { rk: true } },
      response: { ...registration.response },
    });
    const signed = creds().get({ publicKey: { challenge: new Uint8Array([1]) } });
    answer.get(2)({ ...assertion, response: { ...assertion.response, userHandle: undefined } });
    const credential = await signed;
    assert.equal(credential.response.userHandle, null);
    assert.equal(text(credential.response.signature), "sig");
    assert.deepEqual(JSON.parse(JSON.stringify(credential)).response, {
      clientDataJSON: assertion.response.clientDataJSON,
      authenticatorData: assertion.response.authenticatorData,
      signature: assertion.response.signature,
      userHandle: null,
    });
  });
});

describe("passkey shim ceremonies", () => {
  it("clamps the timeout and posts a cancel with the ceremony's number when it runs out", async () => {
    const cases = [
      [1000, 30000],
      [900000, 600000],
      [undefined, 300000],
      [0, 300000],
      [-5, 300000],
      [Number.NaN, 300000],
    ];
    for (const [timeout, runs] of cases) {
      const { creds, posted, page } = shimPage();
      const pending = creds().get({ publicKey: { challenge: new Uint8Array([1]), timeout } });
      let outcome = null;
      pending.catch((error) => (outcome = error.name));
      await page.clock.advance(runs - 1);
      assert.equal(outcome, null, `timeout ${timeout}`);
      await page.clock.advance(1);
      assert.equal(outcome, "NotAllowedError", `timeout ${timeout}`);
      assert.deepEqual(posted.at(-1), { kind: "cancel", id: 1 });
    }
  });

  it("rejects at once on abort or page hide, posts a cancel and ignores a later reply", async () => {
    const { creds, posted, answer, window } = shimPage();
    const controller = new window.AbortController();
    const aborted = creds().create({ publicKey: creation(), signal: controller.signal });
    controller.abort();
    assert.equal((await rejection(aborted)).name, "AbortError");
    answer.get(1)(registration);
    const reason = new Error("mine");
    const second = new window.AbortController();
    const withReason = creds().create({ publicKey: creation(), signal: second.signal });
    second.abort(reason);
    await assert.rejects(withReason, (error) => error === reason);

    const hidden = creds().get({ publicKey: { challenge: new Uint8Array([1]) } });
    window.dispatchEvent(new window.Event("pagehide"));
    assert.equal((await rejection(hidden)).name, "NotAllowedError");
    assert.deepEqual(
      posted.filter((request) => request.kind === "cancel"),
      [{ kind: "cancel", id: 1 }, { kind: "cancel", id: 2 }, { kind: "cancel", id: 3 }],
    );

    const already = new window.AbortController();
    already.abort();
    assert.equal((await rejection(creds().get({ publicKey: { challenge: new Uint8Array([1]) }, signal: already.signal }))).name, "AbortError");
    assert.equal(posted.length, 6);
  });

  it("handles conditional mediation without posting", async () => {
    const { creds, posted, window } = shimPage();
    assert.deepEqual(await rejection(creds().create({ publicKey: creation(), mediation: "conditional" })), { name: "NotAllowedError", message: NOT_ALLOWED });
    const controller = new window.AbortController();
    let settled = false;
    const waiting = creds().get({ publicKey: { challenge: new Uint8Array([1]) }, mediation: "conditional", signal: controller.signal });
    waiting.catch(() => (settled = true));
    await settle();
    assert.equal(settled, false);
    controller.abort();
    assert.equal((await rejection(waiting)).name, "AbortError");
    assert.deepEqual(posted, []);
  });
});

describe("passkey shim availability", () => {
  it("caches an answer but asks again after a failure", async () => {
    const { window, answer, posted, page } = shimPage();
    const PKC = () => window.PublicKeyCredential;
    let first = PKC().isUserVerifyingPlatformAuthenticatorAvailable();
    await settle();
    answer.get("available")({ error: "NotAllowedError" });
    assert.equal(await first, false);
    first = PKC().isUserVerifyingPlatformAuthenticatorAvailable();
    answer.get("available")({ available: true });
    assert.equal(await first, true);
    assert.equal(await PKC().isUserVerifyingPlatformAuthenticatorAvailable(), true);
    assert.deepEqual(posted, [{ kind: "available" }, { kind: "available" }]);
    const capabilities = await PKC().getClientCapabilities();
    assert.deepEqual(Object.entries(capabilities), [
      ["conditionalCreate", false],
      ["conditionalGet", false],
      ["hybridTransport", false],
      ["passkeyPlatformAuthenticator", true],
      ["userVerifyingPlatformAuthenticator", true],
      ["relatedOrigins", false],
      ["signalAllAcceptedCredentials", false],
      ["signalCurrentUserDetails", false],
      ["signalUnknownCredential", false],
      ["extension:credProps", true],
    ]);
    assert.equal(await PKC().isConditionalMediationAvailable(), false);
    assert.deepEqual(page.errors, []);
  });
});
