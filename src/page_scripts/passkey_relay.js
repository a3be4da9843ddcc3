// The passkey channel's relay. It runs in the shell's private script world, in the top frame only
// (never in subframes: the private world's handler would be reachable from there). The page world's
// passkey shim asks it by cancelable DOM events on a node of the shim's that is in no document; the
// relay accepts a request by cancelling the event, hands its text to the native handler and answers
// with a second event on that node carrying the reply text under the request's number. The shim
// hands the node over as the related target of an event on the top document, because
// document.open() removes every listener of the document, its nodes and the window, but not those
// of a node outside it. Whichever of the two scripts runs second makes the hand-over: the relay
// asks for the node with the same event, without a related target. A cross-origin subframe cannot
// dispatch events on the top document nor reach the shim's node, so it reaches nothing.
//
// Web views that a page opened share its opener's scripts and handlers, so each message starts
// with the token of the web view it comes from, which the bridge's web-process module puts into
// this world's global (the `token` of the record there), then the document's address as this world
// sees it (page scripts cannot change it). The native side takes the page's origin from that web
// view and refuses a ceremony when the document's origin differs: a document that is being
// navigated away from would otherwise speak for the address being loaded.
(function () {
  "use strict";

  const HANDLER = "@kPasskeyHandler@";
  const CHANNEL = "@kPasskeyChannelEvent@";
  const REQUEST = "@kPasskeyRequestEvent@";
  const RESPONSE = "@kPasskeyResponseEvent@";
  const VIEW = "@kBridgeViewKey@";
  // Requests are a few kilobytes; the native reader refuses more than this anyway.
  const MAX_REQUEST = 1024 * 1024;
  // The token comes from the native side after each load; a request made before waits this long.
  const TOKEN_WAIT_MS = 10000;
  const TOKEN_POLL_MS = 25;
  const NOT_ALLOWED = '{"error":"NotAllowedError","message":""}';

  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler) return;

  function respond(channel, seq, reply) {
    channel.dispatchEvent(new CustomEvent(RESPONSE, { detail: JSON.stringify({ seq: seq, reply: reply }) }));
  }

  function withToken(polls, then) {
    const record = globalThis[VIEW];
    const token = record && typeof record === "object" ? record.token : undefined;
    if (typeof token === "string") return then(token);
    if (polls <= 0) return then(null);
    setTimeout(function () {
      withToken(polls - 1, then);
    }, TOKEN_POLL_MS);
  }

  function send(channel, seq, request) {
    // The address of the moment of the request, also for a request that waits for the token.
    const href = location.href;
    withToken(TOKEN_WAIT_MS / TOKEN_POLL_MS, function (token) {
      if (token === null) return respond(channel, seq, NOT_ALLOWED);
      let sent;
      try {
        sent = handler.postMessage(token + "\n" + href + "\n" + request);
      } catch (error) {
        return respond(channel, seq, NOT_ALLOWED);
      }
      Promise.resolve(sent).then(
        function (reply) {
          respond(channel, seq, typeof reply === "string" ? reply : NOT_ALLOWED);
        },
        function () {
          respond(channel, seq, NOT_ALLOWED);
        },
      );
    });
  }

  function receive(channel, event) {
    // Only texts cross: objects from the page world are not ours to inspect.
    const detail = event.detail;
    if (typeof detail !== "string" || detail.length > MAX_REQUEST) return;
    let record;
    try {
      record = JSON.parse(detail);
    } catch (error) {
      return;
    }
    if (!record || typeof record !== "object") return;
    if (record.probe === HANDLER) {
      event.preventDefault();
      return;
    }
    if (typeof record.seq !== "number" || typeof record.request !== "string") return;
    event.preventDefault();
    send(channel, record.seq, record.request);
  }

  const channels = [];
  document.addEventListener(CHANNEL, function (event) {
    const channel = event.relatedTarget;
    if (!channel || typeof channel.addEventListener !== "function") return;
    if (channels.indexOf(channel) !== -1) return;
    channels.push(channel);
    channel.addEventListener(REQUEST, function (request) {
      receive(channel, request);
    });
  });
  document.dispatchEvent(new CustomEvent(CHANNEL));
})();
