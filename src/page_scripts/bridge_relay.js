// The command bridge's relay. It runs in the shell's private script world, in the top frame only
// (never in subframes: the private world's handler would be reachable from there). It forwards
// each request of the page world's bridge object to the native handler together with the
// document's address as this world sees it, which page scripts cannot change, and hands the
// native reply back by a DOM event.
(function () {
  "use strict";

  const HANDLER = "@kBridgeHandler@";
  const REQUEST = "@kBridgeRequestEvent@";
  const RESPONSE = "@kBridgeResponseEvent@";

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler) return;

  function respond(reply) {
    document.dispatchEvent(new CustomEvent(RESPONSE, { detail: reply }));
  }

  document.addEventListener(REQUEST, function (event) {
    const request = event.detail;
    // Only texts cross: objects from the page world are not ours to inspect.
    if (typeof request !== "string") return;
    let sent;
    try {
      sent = handler.postMessage(JSON.stringify({ href: location.href, request: request }));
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
  });
})();
