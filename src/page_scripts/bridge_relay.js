// The command bridge's relay. It runs in the shell's private script world, in the top frame only
// (never in subframes: the private world's handler would be reachable from there). It forwards
// each request of the page world's bridge object to the native handler together with the
// document's address as this world sees it, which page scripts cannot change, and hands the
// native reply back by a DOM event. The engine pairs each message with its reply, so the
// request's id stays here, with the call that waits for its reply.
//
// The page world talks to the relay through a node of its own that is in no document: it hands
// the node over at document start, as the related target of an event on the document.
// document.open() removes every listener of the document, its nodes and the window, but not
// those of a node outside it, so a page that rewrites its document keeps its bridge. The engine
// runs the two worlds' scripts in no fixed order, so whichever comes second makes the hand-over:
// the relay asks for the node with the same event, without a related target.
//
// Web views that a page opened share its opener's scripts and handler, so every message starts
// with the token of the web view it comes from and a line break. The native side's web-process
// module hands each web view's top frame its token and label in this world's global, at document
// start once it knows them, else as soon as they arrive; calls made before they arrive wait, and
// the label goes on to the page world's bridge object.
(function () {
  "use strict";

  const HANDLER = "@kBridgeHandler@";
  const CHANNEL = "@kBridgeChannelEvent@";
  const REQUEST = "@kBridgeRequestEvent@";
  const RESPONSE = "@kBridgeResponseEvent@";
  const VIEW = "@kBridgeViewKey@";
  const LABEL = "@kBridgeLabelEvent@";
  // The native side's limit on an argument record; larger ones are refused here, unsent.
  const MAX_ARGS = Number("@kBridgeMaxArgumentBytes@");
  const MAX_QUOTED = 200;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler) return;

  let view = null;
  let label = null;
  const held = [];
  const channels = [];

  function tellLabel(channel) {
    if (label !== null) channel.dispatchEvent(new CustomEvent(LABEL, { detail: label }));
  }

  function told(record) {
    if (!record || typeof record.token !== "string" || typeof record.label !== "string") return;
    view = record.token;
    label = record.label;
    channels.forEach(tellLabel);
    held.splice(0).forEach(send);
  }
  // The native side may have spoken before this script ran. The engine also runs the document
  // start scripts again when the page rewrites its document with document.open(), in the same
  // global: then the record is the one the earlier run of this script keeps, and the getter
  // hands it on whole, for this run and for the passkey relay of the earlier run, which still
  // holds the page's channel and reads the token here at each request.
  const early = globalThis[VIEW];
  Object.defineProperty(globalThis, VIEW, {
    configurable: true,
    set: told,
    get: function () {
      return view === null ? null : Object.freeze({ token: view, label: label });
    },
  });
  told(early);

  document.addEventListener(CHANNEL, function (event) {
    const channel = event.relatedTarget;
    if (!channel || typeof channel.addEventListener !== "function") return;
    if (channels.indexOf(channel) !== -1) return;
    channels.push(channel);
    channel.addEventListener(REQUEST, function (request) {
      receive(channel, request.detail);
    });
    tellLabel(channel);
  });
  document.dispatchEvent(new CustomEvent(CHANNEL));

  function respond(call, reply) {
    // The native reply is our own JSON object; the id goes in front of its members.
    call.channel.dispatchEvent(
      new CustomEvent(RESPONSE, { detail: '{"id":' + call.id + "," + reply.slice(1) }),
    );
  }

  function prefix(text) {
    return text.length <= MAX_QUOTED ? text : text.slice(0, MAX_QUOTED) + "...";
  }

  function receive(channel, detail) {
    // Only texts cross: objects from the page world are not ours to inspect.
    if (typeof detail !== "string") return;
    let request;
    try {
      request = JSON.parse(detail);
    } catch (error) {
      return;
    }
    if (!request || typeof request.id !== "number" || typeof request.cmd !== "string") return;
    const args = request.args === undefined ? "{}" : request.args;
    const call = { channel: channel, id: request.id, message: null };
    if (typeof args !== "string") {
      respond(call, JSON.stringify({ ok: false, error: "invalid bridge message: args must be a text" }));
      return;
    }
    if (args.length > MAX_ARGS) {
      respond(call, JSON.stringify({
        ok: false,
        error: "invalid args `args` for command `" + prefix(request.cmd) +
          "`: the arguments are longer than " + MAX_ARGS + " bytes",
      }));
      return;
    }
    // The address is the one of the moment of the call, also for a call that waits.
    call.message = JSON.stringify({ href: location.href, cmd: request.cmd, args: args });
    if (view === null) held.push(call);
    else send(call);
  }

  function send(call) {
    let sent;
    try {
      sent = handler.postMessage(view + "\n" + call.message);
    } catch (error) {
      return;
    }
    Promise.resolve(sent).then(
      function (reply) {
        if (typeof reply === "string") respond(call, reply);
      },
      function (error) {
        // The native side answers every call with a reply text; this is a transport failure.
        respond(call, JSON.stringify({ ok: false, error: String((error && error.message) || error) }));
      },
    );
  }
})();
