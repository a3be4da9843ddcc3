// The shell's internal bridge object, in the page world of the top frame. The shell appends the
// call with the window's label: `(function (label) {...})("vimo");`.
//
// invoke() hands each call, as a JSON text, to the relay that lives in the shell's private
// script world, by a DOM event on this document; the relay adds the document's address and
// forwards it to the native side. Only the top frame has the relay, and a cross-origin frame
// cannot dispatch events on this document, so subframes reach nothing.
(function (label) {
  "use strict";

  const NAME = "@kShellBridgeObject@";
  const REQUEST = "@kBridgeRequestEvent@";
  const RESPONSE = "@kBridgeResponseEvent@";

  if (window[NAME] !== undefined) return;

  const pending = new Map();
  let nextId = 1;

  document.addEventListener(RESPONSE, function (event) {
    if (typeof event.detail !== "string") return;
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    // The error is the native side's text itself, so callers can compare it.
    if (reply.ok === true) call.resolve(reply.value);
    else call.reject(reply.error);
  });

  // `options` has no meaning for this transport; it is accepted for the API's shape.
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      // The arguments travel as their own JSON text, so the native side reads exactly what the
      // page sent, with no second serialization in between.
      const argsText = args === undefined ? "{}" : JSON.stringify(args);
      const request = JSON.stringify({ id: id, cmd: String(command), args: argsText });
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent(REQUEST, { detail: request }));
    });
  }

  Object.defineProperty(window, NAME, {
    value: Object.freeze({
      invoke: invoke,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: label }) }),
    }),
    writable: true,
    enumerable: false,
    configurable: true,
  });
})
