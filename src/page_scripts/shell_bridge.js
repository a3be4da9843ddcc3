// The shell's internal bridge object, in the page world of the top frame.
//
// invoke() hands each call to the native function that the bridge's web-process module puts
// into this frame's page world for the current document, with the web view's label; the module
// sends it to the app with the document's address as the web process knows it, and calls back
// with the app's reply. The module hands the record over through a global of this world: before
// this script runs when it knows the web view already, else later through the setter defined
// here; calls made before it arrives wait for it. Only the top frame gets the function, and a
// cross-origin frame cannot reach this frame's globals, so subframes reach nothing.
(function () {
  "use strict";

  const NAME = "@kShellBridgeObject@";
  const NATIVE = "@kBridgeNativeKey@";
  // The native side's limit on an argument record; larger ones are refused here, unsent.
  const MAX_ARGS = Number("@kBridgeMaxArgumentBytes@");
  const TOO_LONG = "@kBridgeTooLong@";
  const MAX_QUOTED = 200;

  if (window[NAME] !== undefined) return;

  let send = null;
  // The window's label comes with the function once the native side has named this web view: the
  // same scripts run in a page's popups. Until then it is null, and a window command without a
  // label acts on the calling window, which the native side knows itself.
  let label = null;
  const held = [];

  function told(record) {
    if (!record || typeof record.send !== "function" || typeof record.label !== "string") return;
    // The module hands each document a new record when the app names the web view again (after
    // a load); the newest function is the one that serves.
    send = record.send;
    label = record.label;
    held.splice(0).forEach(function (call) {
      call();
    });
  }
  const early = window[NATIVE];
  try {
    // No getter: the function stays with this script (a page that takes it would only gain what
    // __VIMO_NATIVE__ gives it anyway).
    Object.defineProperty(window, NATIVE, { configurable: false, enumerable: false, set: told });
  } catch (error) {
    // A page that rewrote its document after removing this object: the first run's setter stays.
  }
  told(early);

  function prefix(text) {
    return text.length <= MAX_QUOTED ? text : text.slice(0, MAX_QUOTED) + "...";
  }

  // `options` has no meaning for this transport; it is accepted for the API's shape.
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const cmd = String(command);
      // The arguments travel as their own JSON text, so the native side reads exactly what the
      // page sent, with no second serialization in between. A value JSON cannot write (a
      // function) goes as no arguments.
      let argsText = args === undefined ? undefined : JSON.stringify(args);
      if (argsText === undefined) argsText = "{}";
      if (argsText.length > MAX_ARGS) {
        reject("invalid args `args` for command `" + prefix(cmd) + "`: " + TOO_LONG);
        return;
      }
      function answer(text) {
        let reply;
        try {
          reply = JSON.parse(text);
        } catch (error) {
          reply = null;
        }
        // The error is the native side's text itself, so callers can compare it.
        if (reply && reply.ok === true) resolve(reply.value);
        else reject(reply ? reply.error : "invalid bridge reply");
      }
      function call() {
        send(cmd, argsText, answer);
      }
      if (send === null) held.push(call);
      else call();
    });
  }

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
