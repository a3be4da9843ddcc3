// Passkeys for the page, in the page world of the top frame. Public-key credential requests go to
// the app's own authenticator over the passkey channel; every other credential request keeps the
// engine's path. The native side takes the page's origin from the web view and builds the client
// data itself: this script only carries the options as JSON and turns the answer back into
// objects that read as the engine's own.
//
// The channel is the native function that the bridge's web-process module puts into this frame's
// page world for the current document, where the web view has passkeys; the module sends each
// request to the app with the document's address as the web process knows it, and calls back
// with the app's reply. The module hands the record over through a global of this world: before
// this script runs when it knows the web view already, else later through the setter defined
// here; requests made before it arrives wait for it a while. Only the top frame gets the function,
// and a cross-origin frame cannot reach this frame's globals, so a subframe reaches nothing.
//
// WebKitGTK builds without WebAuthn have no CredentialsContainer and no PublicKeyCredential; there
// this script provides that surface itself (secure contexts only, as browsers gate WebAuthn), so
// that feature tests, instanceof checks and JSON.stringify behave as in a browser.
(function () {
  "use strict";

  const NATIVE = "@kPasskeyNativeKey@";
  // The native side gives the function after each load; a request made before waits this long.
  const NATIVE_WAIT_MS = 10000;
  const MIN_TIMEOUT = 30000;
  const MAX_TIMEOUT = 600000;
  const DEFAULT_TIMEOUT = 300000;
  const NOT_ALLOWED = "The operation either timed out or was not allowed.";

  if (window.top !== window || window.__VIMO_PASSKEYS__ !== undefined) return;

  // Taken before anything else, so that no page script finds it, also where this script then
  // offers nothing.
  let send = null;
  const held = [];
  function told(record) {
    if (!record || typeof record.send !== "function") return;
    // The module hands each document a new record when the app names the web view again (after
    // a load); the newest function is the one that serves.
    send = record.send;
    held.splice(0).forEach(function (call) {
      call();
    });
  }
  const early = window[NATIVE];
  try {
    // No getter: the function stays with this script.
    Object.defineProperty(window, NATIVE, { configurable: false, enumerable: false, set: told });
  } catch (error) {
    // A page that rewrote its document: the first run's setter stays.
  }
  told(early);

  if (!window.isSecureContext) return;

  const hadSurface = typeof window.PublicKeyCredential === "function" && typeof window.CredentialsContainer === "function";
  if (!hadSurface && !provideSurface()) return;

  Object.defineProperty(window, "__VIMO_PASSKEYS__", { value: true });

  const containerProto = window.CredentialsContainer.prototype;
  const nativeCreate = containerProto.create;
  const nativeGet = containerProto.get;
  let nextId = 0;
  let available;

  const REFUSED = '{"error":"NotAllowedError","message":""}';

  // One request to the native side, answered with its reply text; one that finds no channel within
  // the wait is refused.
  function post(text) {
    return new Promise(function (resolve) {
      if (send !== null) return send(text, resolve);
      let waited = false;
      const timer = setTimeout(function () {
        waited = true;
        resolve(REFUSED);
      }, NATIVE_WAIT_MS);
      held.push(function () {
        if (waited) return;
        clearTimeout(timer);
        send(text, resolve);
      });
    });
  }

  function notAllowed() {
    return new DOMException(NOT_ALLOWED, "NotAllowedError");
  }

  function abortReason(signal) {
    return signal && signal.reason !== undefined
      ? signal.reason
      : new DOMException("The operation was aborted.", "AbortError");
  }

  function bytesOf(value) {
    if (Object.prototype.toString.call(value) === "[object ArrayBuffer]") return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw new TypeError("Expected an ArrayBuffer or a view of one");
  }

  function toBase64Url(value) {
    const bytes = bytesOf(value);
    let binary = "";
    for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  function fromBase64Url(text) {
    const padded = text.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((text.length + 3) % 4);
    const binary = atob(padded);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  // A string option as the bindings convert it; an absent one stays absent.
  function text(value) {
    return value === undefined ? undefined : String(value);
  }

  function descriptors(list) {
    return Array.from(list || [], function (entry) {
      return { type: entry.type, id: toBase64Url(entry.id) };
    });
  }

  function createRequest(options) {
    const user = options.user || {};
    const request = {
      challenge: toBase64Url(options.challenge),
      rp: { id: options.rp ? options.rp.id : undefined },
      user: { id: toBase64Url(user.id), name: user.name ? String(user.name) : "", displayName: user.displayName ? String(user.displayName) : "" },
      pubKeyCredParams: Array.from(options.pubKeyCredParams || [], function (entry) {
        return { type: entry.type, alg: entry.alg };
      }),
      excludeCredentials: descriptors(options.excludeCredentials),
    };
    if (options.authenticatorSelection) {
      const selection = options.authenticatorSelection;
      request.authenticatorSelection = { authenticatorAttachment: selection.authenticatorAttachment, userVerification: text(selection.userVerification) };
    }
    if (options.extensions) request.extensions = { credProps: Boolean(options.extensions.credProps) };
    return { kind: "create", publicKey: request };
  }

  function getRequest(options) {
    return {
      kind: "get",
      publicKey: { challenge: toBase64Url(options.challenge), rpId: options.rpId, allowCredentials: descriptors(options.allowCredentials), userVerification: text(options.userVerification) },
    };
  }

  function call(request) {
    return post(JSON.stringify(request)).then(function (text) {
      const reply = JSON.parse(text);
      if (reply.error === "TypeError") throw new TypeError(reply.message || "Invalid options");
      if (reply.error) throw new DOMException(reply.message || NOT_ALLOWED, reply.error);
      return reply;
    });
  }

  // Fields are getters without setters and methods are replaceable data properties, both on a
  // middle object, so the result is instanceof the class and has no own keys, like the engine's.
  function shaped(cls, record) {
    const middle = Object.create(cls ? cls.prototype : Object.prototype);
    for (const key of Object.keys(record)) {
      const value = record[key];
      if (typeof value === "function") {
        Object.defineProperty(middle, key, { value: value, writable: true, enumerable: true, configurable: true });
      } else {
        Object.defineProperty(middle, key, { get: () => value, enumerable: true, configurable: true });
      }
    }
    return Object.create(middle);
  }

  function credentialFrom(reply) {
    const r = reply.response || {};
    const registration = typeof r.attestationObject === "string";
    const values = { clientDataJSON: fromBase64Url(r.clientDataJSON) };
    let json;
    if (registration) {
      const authenticatorData = fromBase64Url(r.authenticatorData);
      const publicKey = fromBase64Url(r.publicKey);
      const transports = Array.from(r.transports || []);
      values.attestationObject = fromBase64Url(r.attestationObject);
      values.getTransports = function getTransports() {
        return transports.slice();
      };
      values.getAuthenticatorData = function getAuthenticatorData() {
        return authenticatorData.slice(0);
      };
      values.getPublicKey = function getPublicKey() {
        return publicKey.slice(0);
      };
      values.getPublicKeyAlgorithm = function getPublicKeyAlgorithm() {
        return r.publicKeyAlgorithm;
      };
      json = function () {
        return {
          clientDataJSON: r.clientDataJSON,
          attestationObject: r.attestationObject,
          authenticatorData: r.authenticatorData,
          publicKey: r.publicKey,
          publicKeyAlgorithm: r.publicKeyAlgorithm,
          transports: transports.slice(),
        };
      };
    } else {
      values.authenticatorData = fromBase64Url(r.authenticatorData);
      values.signature = fromBase64Url(r.signature);
      values.userHandle = typeof r.userHandle === "string" ? fromBase64Url(r.userHandle) : null;
      json = function () {
        return {
          clientDataJSON: r.clientDataJSON,
          authenticatorData: r.authenticatorData,
          signature: r.signature,
          userHandle: typeof r.userHandle === "string" ? r.userHandle : null,
        };
      };
    }
    const response = shaped(
      registration ? window.AuthenticatorAttestationResponse : window.AuthenticatorAssertionResponse,
      values,
    );
    const extensions = reply.clientExtensionResults || {};
    return shaped(window.PublicKeyCredential, {
      id: reply.id,
      rawId: fromBase64Url(reply.id),
      type: "public-key",
      authenticatorAttachment: "platform",
      response: response,
      getClientExtensionResults: function getClientExtensionResults() {
        return Object.assign({}, extensions);
      },
      toJSON: function toJSON() {
        return {
          id: reply.id,
          rawId: reply.id,
          type: "public-key",
          authenticatorAttachment: "platform",
          clientExtensionResults: Object.assign({}, extensions),
          response: json(),
        };
      },
    });
  }

  function timeoutOf(timeout) {
    if (typeof timeout === "number" && timeout > 0) return Math.min(MAX_TIMEOUT, Math.max(MIN_TIMEOUT, timeout));
    return DEFAULT_TIMEOUT;
  }

  function ceremony(signal, timeout, build) {
    if (signal && signal.aborted) return Promise.reject(abortReason(signal));
    let request;
    try {
      request = build();
    } catch (error) {
      return Promise.reject(error);
    }
    const id = ++nextId;
    request.id = id;
    return new Promise(function (resolve, reject) {
      let done = false;
      let timer;
      function onAbort() {
        stop(abortReason(signal));
      }
      function onHide() {
        stop(notAllowed());
      }
      function cleanUp() {
        done = true;
        if (signal) signal.removeEventListener("abort", onAbort);
        window.removeEventListener("pagehide", onHide);
        clearTimeout(timer);
      }
      function stop(error) {
        if (done) return;
        cleanUp();
        // The cancel frees the native side's busy token and closes its prompt.
        post(JSON.stringify({ kind: "cancel", id: id }));
        reject(error);
      }
      if (signal) signal.addEventListener("abort", onAbort, { once: true });
      window.addEventListener("pagehide", onHide, { once: true });
      timer = setTimeout(function () {
        stop(notAllowed());
      }, timeoutOf(timeout));
      call(request).then(
        function (reply) {
          if (done) return;
          cleanUp();
          try {
            resolve(credentialFrom(reply));
          } catch (error) {
            reject(error);
          }
        },
        function (error) {
          if (done) return;
          cleanUp();
          reject(error);
        },
      );
    });
  }

  // Conditional mediation has no autofill list to fill here: wait until aborted.
  function waiting(signal) {
    return new Promise(function (resolve, reject) {
      if (!signal) return;
      if (signal.aborted) return reject(abortReason(signal));
      signal.addEventListener("abort", () => reject(abortReason(signal)), { once: true });
    });
  }

  function isAvailable() {
    if (available !== undefined) return Promise.resolve(available);
    return call({ kind: "available" }).then(
      function (reply) {
        available = Boolean(reply.available);
        return available;
      },
      function () {
        return false;
      },
    );
  }

  function override(object, name, value) {
    try {
      Object.defineProperty(object, name, { value: value, writable: true, configurable: true });
    } catch (error) {
      // A page that froze the object keeps the engine's function.
    }
  }

  const replacements = {
    create: function (options) {
      if (!options || !options.publicKey) return nativeCreate.apply(this, arguments);
      if (options.mediation === "conditional") return Promise.reject(notAllowed());
      const publicKey = options.publicKey;
      return ceremony(options.signal, publicKey.timeout, () => createRequest(publicKey));
    },
    get: function (options) {
      if (!options || !options.publicKey) return nativeGet.apply(this, arguments);
      if (options.mediation === "conditional") return waiting(options.signal);
      const publicKey = options.publicKey;
      return ceremony(options.signal, publicKey.timeout, () => getRequest(publicKey));
    },
  };
  override(containerProto, "create", replacements.create);
  override(containerProto, "get", replacements.get);
  const PKC = window.PublicKeyCredential;
  override(PKC, "isUserVerifyingPlatformAuthenticatorAvailable", function isUserVerifyingPlatformAuthenticatorAvailable() {
    return isAvailable();
  });
  override(PKC, "isConditionalMediationAvailable", function isConditionalMediationAvailable() {
    return Promise.resolve(false);
  });
  if (typeof PKC.getClientCapabilities === "function") {
    override(PKC, "getClientCapabilities", function getClientCapabilities() {
      return isAvailable().then(function (platform) {
        return {
          conditionalCreate: false,
          conditionalGet: false,
          hybridTransport: false,
          passkeyPlatformAuthenticator: platform,
          userVerifyingPlatformAuthenticator: platform,
          relatedOrigins: false,
          signalAllAcceptedCredentials: false,
          signalCurrentUserDetails: false,
          signalUnknownCredential: false,
          "extension:credProps": true,
        };
      });
    });
  }

  // The engine has no WebAuthn surface: provide one whose classes cannot be constructed by the
  // page, as in a browser. Requests without "publicKey" then have no engine path to take.
  function provideSurface() {
    function illegal() {
      throw new TypeError("Illegal constructor");
    }
    const define = (name, cls) =>
      Object.defineProperty(window, name, { value: cls, writable: true, enumerable: false, configurable: true });
    const named = (name, parent) => {
      const cls = { [name]: function () { illegal(); } }[name];
      if (parent) {
        Object.setPrototypeOf(cls, parent);
        cls.prototype = Object.create(parent.prototype, { constructor: { value: cls, writable: true, configurable: true } });
      }
      Object.defineProperty(cls.prototype, Symbol.toStringTag, { value: name, configurable: true });
      return cls;
    };
    const Credential = typeof window.Credential === "function" ? window.Credential : named("Credential");
    const PublicKeyCredential = named("PublicKeyCredential", Credential);
    const AuthenticatorResponse = named("AuthenticatorResponse");
    const CredentialsContainer = named("CredentialsContainer");
    const notSupported = () =>
      Promise.reject(new DOMException("The operation is not supported.", "NotSupportedError"));
    for (const name of ["create", "get", "store", "preventSilentAccess"]) {
      Object.defineProperty(CredentialsContainer.prototype, name, {
        value: { [name]: function () { return notSupported(); } }[name],
        writable: true,
        configurable: true,
      });
    }
    for (const name of ["isUserVerifyingPlatformAuthenticatorAvailable", "isConditionalMediationAvailable", "getClientCapabilities"]) {
      Object.defineProperty(PublicKeyCredential, name, {
        value: () => Promise.resolve(false),
        writable: true,
        configurable: true,
      });
    }
    const container = Object.create(CredentialsContainer.prototype);
    try {
      Object.defineProperty(Object.getPrototypeOf(navigator), "credentials", {
        get: function credentials() {
          return container;
        },
        enumerable: true,
        configurable: true,
      });
    } catch (error) {
      return false;
    }
    define("Credential", Credential);
    define("PublicKeyCredential", PublicKeyCredential);
    define("AuthenticatorResponse", AuthenticatorResponse);
    define("AuthenticatorAttestationResponse", named("AuthenticatorAttestationResponse", AuthenticatorResponse));
    define("AuthenticatorAssertionResponse", named("AuthenticatorAssertionResponse", AuthenticatorResponse));
    define("CredentialsContainer", CredentialsContainer);
    return true;
  }
})();
