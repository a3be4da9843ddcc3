// The shell's internal bridge object, in the page world of the top frame.
//
// invoke() hands each call, as a JSON text, to the relay that lives in the shell's private
// script world, by a DOM event on a node that is in no document; the relay adds the document's
// address and forwards it to the native side. The node is handed to the relay here at document
// start, as the related target of an event on this document, and again when the relay, if it
// starts later, asks for it; being outside the document, the node keeps its listeners when the
// page rewrites the document with document.open().
// Only the top frame has the relay, and a cross-origin frame cannot dispatch events on this
// document nor reach this script's node, so subframes reach nothing.
(function () {
  "use strict";

  const NAME = "@kShellBridgeObject@";
  const CHANNEL = "@kBridgeChannelEvent@";
  const REQUEST = "@kBridgeRequestEvent@";
  const RESPONSE = "@kBridgeResponseEvent@";
  const LABEL = "@kBridgeLabelEvent@";

  if (window[NAME] !== undefined) return;

  const channel = document.createElement("span");
  const pending = new Map();
  let nextId = 1;
  // The window's label comes from the relay once the native side has named this web view: the
  // same scripts run in a page's popups. Until then it is null, and a window command without a
  // label acts on the calling window, which the native side knows itself.
  let label = null;
  channel.addEventListener(LABEL, function (event) {
    if (typeof event.detail === "string") label = event.detail;
  });

  channel.addEventListener(RESPONSE, function (event) {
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
      channel.dispatchEvent(new CustomEvent(REQUEST, { detail: request }));
    });
  }

  function handOver() {
    document.dispatchEvent(new MouseEvent(CHANNEL, { relatedTarget: channel }));
  }
  // The relay's request has no related target; our own hand-over has the node.
  document.addEventListener(CHANNEL, function (event) {
    if (!event.relatedTarget) handOver();
  });
  handOver();

  Object.defineProperty(window, NAME, {
    value: Object.freeze({
      invoke: invoke,
      metadata: Object.freeze({
        currentWindow: Object.freeze({
          get label() {
            return label;
          },
        }),
      }),
    }),
    writable: true,
    enumerable: false,
    configurable: true,
  });
})();
