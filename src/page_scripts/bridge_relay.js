// The command bridge's relay. It runs in the shell's private script world, in the top frame only
// (never in subframes: the private world's handler would be reachable from there). It forwards
// each request of the page world's bridge object to the native handler together with the
// document's address as this world sees it, which page scripts cannot change, and hands the
// native reply back by a DOM event.
//
// Web views that a page opened share its opener's scripts and handler, so every message starts
// with the token of the web view it comes from and a line break. The native side hands each web
// view its token and label by a script in this world after every load; calls made before they
// arrive wait, and the label goes on to the page world's bridge object.
(function () {
  "use strict";

  const HANDLER = "@kBridgeHandler@";
  const REQUEST = "@kBridgeRequestEvent@";
  const RESPONSE = "@kBridgeResponseEvent@";
  const VIEW = "@kBridgeViewKey@";
  const LABEL = "@kBridgeLabelEvent@";

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler) return;

  let view = null;
  const held = [];
  function told(record) {
    if (!record || typeof record.token !== "string" || typeof record.label !== "string") return;
    view = record.token;
    document.dispatchEvent(new CustomEvent(LABEL, { detail: record.label }));
    held.splice(0).forEach(send);
  }
  // The native side may have spoken before this script ran.
  const early = globalThis[VIEW];
  Object.defineProperty(globalThis, VIEW, {
    set: told,
    get: function () {
      return view;
    },
  });
  told(early);

  function respond(reply) {
    document.dispatchEvent(new CustomEvent(RESPONSE, { detail: reply }));
  }

  document.addEventListener(REQUEST, function (event) {
    const request = event.detail;
    // Only texts cross: objects from the page world are not ours to inspect.
    if (typeof request !== "string") return;
    // The address is the one of the moment of the call, also for a call that waits.
    const message = JSON.stringify({ href: location.href, request: request });
    if (view === null) held.push({ request: request, message: message });
    else send({ request: request, message: message });
  });

  function send(call) {
    const request = call.request;
    let sent;
    try {
      sent = handler.postMessage(view + "\n" + call.message);
    } catch (error) {
      return;
    }
    Promise.resolve(sent).then(
      function (reply) {
        if (typeof reply === "string") respond(reply);
      },
      function (error) {
        // The native side answers every call with a reply text; this is a transport failure.
        let id = null;
        try {
          id = JSON.parse(request).id;
        } catch (ignored) {
          return;
        }
        respond(JSON.stringify({ id: id, ok: false, error: String((error && error.message) || error) }));
      },
    );
  }
})();
