// The `browser` (promises) and `chrome` (callbacks, runtime.lastError) objects of one web
// extension, made in that extension's own script world when its content scripts first reach for
// it, or in the main world of the extension's own pages (its background page). `info` holds the
// extension's id, base address, manifest and default-locale messages (both as JSON text), the UI
// language, the kind of context ("content" or "page") and whether it is the background page;
// `send(text, reply)` reaches the app, which knows from the world and the frame who is asking.
// Returns the function the web-process module hands the app's events to:
// `deliver(eventText, respond)`.
// Only what works is defined: a namespace the app does not provide is absent.
//
// This file holds what every namespace builds on (requests, events, runtime.lastError, the
// callback form), the messages and ports between the extension's contexts, runtime and
// extension. The other namespaces come from `parts`: the functions the extension_api_*.js
// scripts evaluate to, which the web-process module hands over in the order the namespaces are
// listed in (to a content script's world, only those that give it something).
(function (info, send, parts) {
  'use strict';
  const manifest = JSON.parse(info.manifest);
  // Messages travel as JSON through the app; this bounds one, as the app does.
  const kMessageLimit = 32 * 1024 * 1024;
  const kTooLarge = 'The message is larger than 32 MiB';
  const kNoReceiver = 'Could not establish connection. Receiving end does not exist.';
  const kDisconnected = 'Attempting to use a disconnected port object';
  const isPage = info.kind === 'page';

  function reportError(error) {
    setTimeout(() => { throw error; }, 0);
  }

  // One request to the app; `resolve` or `reject` runs as soon as its answer arrives, before
  // the app's next event reaches this context.
  function request(method, args, resolve, reject) {
    const text = JSON.stringify({ method, args });
    if (text.length > kMessageLimit + 4096) {
      reject(new RangeError(kTooLarge));
      return;
    }
    send(text, (replyText) => {
      let reply;
      try {
        reply = JSON.parse(replyText);
      } catch (e) {
        reject(new Error('The app sent no answer'));
        return;
      }
      if (reply && typeof reply.error === 'string') reject(new Error(reply.error));
      else resolve(reply ? reply.value : undefined);
    });
  }

  // The same as a promise, for everything whose answer may wait for a microtask.
  function call(method, args) {
    return new Promise((resolve, reject) => request(method, args, resolve, reject));
  }

  // A message as the app carries it: a JSON value (undefined travels as null), checked here so
  // that the caller learns at once what cannot be sent; with the length of its text.
  function encoded(message) {
    let text;
    try {
      text = JSON.stringify(message === undefined ? null : message);
    } catch (e) {
      throw new TypeError('The message cannot be sent: ' + String(e && e.message));
    }
    if (text === undefined) text = 'null';
    if (text.length > kMessageLimit) throw new RangeError(kTooLarge);
    return { value: JSON.parse(text), size: text.length };
  }

  function encodable(message) {
    return encoded(message).value;
  }

  // An event: the extension's code adds and removes listeners; firing stays with this script.
  // A listener that throws does not keep the others from hearing it.
  function makeEvent() {
    const listeners = [];
    const event = Object.freeze({
      addListener(listener) {
        if (typeof listener === 'function' && !listeners.includes(listener)) listeners.push(listener);
      },
      removeListener(listener) {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      },
      hasListener: (listener) => listeners.includes(listener),
      hasListeners: () => listeners.length > 0,
    });
    return {
      event,
      listeners: () => listeners.slice(),
      fire(...args) {
        for (const listener of listeners.slice()) {
          try {
            listener(...args);
          } catch (e) {
            reportError(e);
          }
        }
      },
    };
  }

  // runtime.lastError while a callback or an onDisconnect listener runs.
  const chromeRuntime = { lastError: undefined };
  function withLastError(error, run) {
    chromeRuntime.lastError = error;
    try {
      run();
    } finally {
      chromeRuntime.lastError = undefined;
    }
  }

  // Ports: one end of a channel between two contexts of the extension, named by the app's number.
  const ports = new Map();
  // A port's messages wait here while this much of them is in the app (the app answers a message
  // once the other end has it); a larger one goes alone. So a port never sends more than the app
  // holds for the extension, and keeps its order.
  const kPortBytesOut = 8 * 1024 * 1024;
  const kPortMessagesOut = 256;

  function makePort(name, sender) {
    const onMessage = makeEvent();
    const onDisconnect = makeEvent();
    const state = { id: null, connected: true, queue: [], out: 0, bytesOut: 0 };
    const port = {
      name,
      error: null,
      onMessage: onMessage.event,
      onDisconnect: onDisconnect.event,
      postMessage(message) {
        if (!state.connected) throw new Error(kDisconnected);
        state.queue.push(encoded(message));
        send();
      },
      disconnect() {
        if (!state.connected) return;
        state.connected = false;
        if (state.id !== null) {
          ports.delete(state.id);
          // What was posted before still goes out, then the close.
          state.closing = true;
          send();
        }
      },
    };
    if (sender !== undefined) port.sender = sender;
    // Hands the app what fits, in order. A message the app refuses ends the port on both sides
    // with the reason, rather than leaving a gap in the stream; one refused because the port has
    // already closed needs no word, as the app's close is on its way.
    function send() {
      while (state.id !== null && (state.connected || state.closing) && state.queue.length > 0 &&
             (state.out === 0 || (state.out < kPortMessagesOut &&
                                  state.bytesOut + state.queue[0].size <= kPortBytesOut))) {
        const { value, size } = state.queue.shift();
        state.out += 1;
        state.bytesOut += size;
        const id = state.id;
        const done = () => {
          state.out -= 1;
          state.bytesOut -= size;
        };
        request('port.post', [id, value], () => {
          done();
          send();
        }, (error) => {
          done();
          const message = String(error && error.message);
          if (message === kDisconnected) {
            state.closing = false;
            state.queue.length = 0;
            return;
          }
          if (state.connected) {
            entry.closed(message);
            state.reason = message;
          }
          state.closing = true;
          state.queue.length = 0;
          send();
        });
      }
      // The app takes a context's requests in order: the close goes right behind the last message.
      if (state.closing && state.queue.length === 0) {
        state.closing = false;
        const args = state.reason === undefined ? [state.id] : [state.id, state.reason];
        call('port.disconnect', args).catch(() => {});
      }
    }
    const entry = {
      port,
      message(value) {
        if (state.connected) onMessage.fire(value, port);
      },
      // The other end went away: the port closes and says why, when there is a reason.
      closed(error) {
        if (!state.connected) return;
        state.connected = false;
        if (state.id !== null) ports.delete(state.id);
        if (error) port.error = new Error(error);
        withLastError(error ? { message: error } : undefined, () => onDisconnect.fire(port));
      },
      // The app has numbered the port: what was posted meanwhile goes out in order.
      numbered(id) {
        state.id = id;
        if (!state.connected) {
          call('port.disconnect', [id]).catch(() => {});
          return;
        }
        ports.set(id, entry);
        send();
      },
    };
    return entry;
  }

  // Opens a port to the contexts `method` reaches; the app numbers it, or closes it when nothing
  // there listens.
  function connect(method, args, name) {
    const entry = makePort(name);
    // Numbered at once, not in a later microtask: the other end may post as soon as it hears
    // of the port, and its messages must find the port here.
    request(method, args, (id) => entry.numbered(id),
      (error) => entry.closed(String(error && error.message)));
    return entry.port;
  }

  function portName(connectInfo) {
    return connectInfo && connectInfo.name !== undefined ? String(connectInfo.name) : '';
  }

  // Only the extension itself can be reached.
  function ownExtension(extensionId) {
    if (extensionId !== undefined && extensionId !== null && extensionId !== info.id) {
      throw new Error(kNoReceiver);
    }
  }

  // runtime.sendMessage([extensionId,] message [, options])
  function sendMessage(...args) {
    try {
      let message = args[0];
      if (args.length >= 3 || (args.length === 2 && (args[0] === info.id || args[0] === null))) {
        ownExtension(args[0]);
        message = args[1];
      }
      return call('runtime.sendMessage', [encodable(message)]);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // runtime.connect([extensionId,] [connectInfo])
  function runtimeConnect(...args) {
    let connectInfo = args[0];
    if (typeof args[0] === 'string' || args[0] === null) {
      ownExtension(args[0]);
      connectInfo = args[1];
    }
    const name = portName(connectInfo);
    return connect('runtime.connect', [name], name);
  }

  const onMessage = makeEvent();
  const onConnect = makeEvent();

  // Events the app raises by name ({"type": "event", "name": "tabs.onUpdated", "args": [...]}).
  const namedEvents = new Map();
  function namedEvent(name) {
    const made = makeEvent();
    namedEvents.set(name, made);
    return made.event;
  }

  // A message for this context: every listener hears it; the first answer (sendResponse, or what
  // a promise a listener returns settles with) goes back, and the channel stays open only while a
  // listener returned true or a promise.
  function dispatchMessage(event, reply) {
    const listeners = onMessage.listeners();
    if (listeners.length === 0) {
      reply({ listeners: 0 });
      return;
    }
    let done = false;
    let keep = false;
    const answer = (value) => {
      if (done) return;
      done = true;
      reply(Object.assign({ listeners: listeners.length }, value));
    };
    const sendResponse = (value) => {
      let encoded;
      try {
        encoded = encodable(value);
      } catch (e) {
        answer({ error: String(e.message) });
        return;
      }
      answer({ responded: true, value: encoded });
    };
    for (const listener of listeners) {
      let result;
      try {
        result = listener(event.message, event.sender, sendResponse);
      } catch (e) {
        reportError(e);
        continue;
      }
      if (result === true) {
        keep = true;
      } else if (result && typeof result.then === 'function') {
        keep = true;
        result.then(sendResponse, (error) =>
          answer({ error: String(error && error.message !== undefined ? error.message : error) }));
      }
    }
    if (!keep) answer({ responded: false });
  }

  // Events that only inform (no answer is awaited), by type.
  const informers = new Map();

  // The app's events for this context.
  function deliver(text, respond) {
    const reply = (value) => respond(JSON.stringify(value));
    let event;
    try {
      event = JSON.parse(text);
    } catch (e) {
      reply({ listeners: 0 });
      return;
    }
    if (event.type === 'message') {
      dispatchMessage(event, reply);
    } else if (event.type === 'connect') {
      const listeners = onConnect.listeners();
      if (listeners.length > 0) {
        const entry = makePort(String(event.name), event.sender);
        entry.numbered(event.port);
        onConnect.fire(entry.port);
      }
      reply({ listeners: listeners.length });
    } else if (event.type === 'event' && namedEvents.has(event.name)) {
      const named = namedEvents.get(event.name);
      const heard = named.listeners().length;
      named.fire(...(Array.isArray(event.args) ? event.args : []));
      reply({ listeners: heard });
    } else if (event.type === 'port.message' || event.type === 'port.disconnect') {
      const entry = ports.get(event.port);
      if (entry && event.type === 'port.message') entry.message(event.message);
      if (entry && event.type === 'port.disconnect') entry.closed(event.error);
      reply({ listeners: entry ? 1 : 0 });
    } else if (informers.has(event.type)) {
      reply({ listeners: informers.get(event.type)(event) });
    } else {
      reply({ listeners: 0 });
    }
  }

  function getURL(path) {
    const text = String(path ?? '');
    return info.base + (text.startsWith('/') ? text.slice(1) : text);
  }

  const runtime = {
    id: info.id,
    getURL,
    getManifest: () => JSON.parse(info.manifest),
    // The app opens the page a moment after answering, as a browser does.
    openOptionsPage: () => call('runtime.openOptionsPage', []).then(() => undefined),
    sendMessage,
    connect: runtimeConnect,
    onMessage: onMessage.event,
    onConnect: onConnect.event,
  };
  // --- runtime: installation, start-up and what the extension runs on. The background hears
  // onInstalled or onStartup once its own scripts have run.
  const runtimeInstalled = makeEvent();
  const runtimeStartup = makeEvent();
  runtime.onInstalled = runtimeInstalled.event;
  runtime.onStartup = runtimeStartup.event;
  runtime.getBrowserInfo = () => call('runtime.getBrowserInfo', []);
  runtime.getPlatformInfo = () => call('runtime.getPlatformInfo', []);
  informers.set('runtime.installed', (event) => {
    const details = { reason: String(event.reason) };
    if (typeof event.previousVersion === 'string') details.previousVersion = event.previousVersion;
    runtimeInstalled.fire(details);
    return runtimeInstalled.listeners().length;
  });
  informers.set('runtime.startup', () => {
    runtimeStartup.fire();
    return runtimeStartup.listeners().length;
  });
  // --- end of runtime

  const extension = { getURL, inIncognitoContext: Boolean(info.incognito) };
  if (info.background) {
    runtime.getBackgroundPage = () => Promise.resolve(globalThis);
    extension.getBackgroundPage = () => globalThis;
  } else if (isPage) {
    // The background page runs in a web view of its own, in another process: its window object
    // cannot be handed over. Messages reach it.
    const kElsewhere = 'The background page runs in another process; reach it with ' +
      'runtime.sendMessage or runtime.connect';
    runtime.getBackgroundPage = () => Promise.reject(new Error(kElsewhere));
    extension.getBackgroundPage = () => {
      console.warn(kElsewhere);
      return null;
    };
  }
  // Only the extension's own pages may reload it: the app reads its folder again, and pages
  // loaded from then on get its scripts as they are now. Like a browser's, it answers nothing.
  if (isPage) {
    runtime.reload = () => {
      call('runtime.reload', []).catch(() => {});
    };
    // The app checks the address (http or https, 1023 characters at most; "" clears it) and
    // opens it in the user's browser at the first start without the extension.
    runtime.setUninstallURL = (url) => {
      if (typeof url !== 'string') {
        return Promise.reject(new TypeError('runtime.setUninstallURL needs a string'));
      }
      return call('runtime.setUninstallURL', [url]).then(() => undefined);
    };
  }

  // The callback form: the callback gets the value, and runtime.lastError is set while it runs.
  function callbackForm(promiseMaker) {
    return function (...args) {
      const callback = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      const promise = promiseMaker(...args);
      if (!callback) return promise;
      promise.then(
        (value) => callback(value),
        (error) => withLastError({ message: String(error && error.message) }, () => callback()));
      return undefined;
    };
  }

  // A call whose callback form is made by the caller: `promise` settles the callback, or its
  // failure is reported when nobody has a callback to hear it.
  function settle(promise, callback) {
    if (typeof callback !== 'function') {
      promise.catch(reportError);
      return;
    }
    promise.then(
      () => callback(),
      (error) => withLastError({ message: String(error && error.message) }, () => callback()));
  }

  // A namespace in both forms: the callback form of every function; constants and events as
  // they are.
  function bothForms(promises) {
    const callbacks = {};
    for (const [key, value] of Object.entries(promises)) {
      callbacks[key] = typeof value === 'function' && key !== 'connect' ? callbackForm(value) : value;
    }
    return { promises, callbacks };
  }

  Object.assign(chromeRuntime, runtime, {
    sendMessage: callbackForm(sendMessage),
    openOptionsPage: callbackForm(runtime.openOptionsPage),
    getBrowserInfo: callbackForm(runtime.getBrowserInfo),
    getPlatformInfo: callbackForm(runtime.getPlatformInfo),
  });
  if (runtime.getBackgroundPage) {
    chromeRuntime.getBackgroundPage = callbackForm(runtime.getBackgroundPage);
  }
  if (runtime.setUninstallURL) {
    chromeRuntime.setUninstallURL = callbackForm(runtime.setUninstallURL);
  }
  const browser = { runtime: Object.freeze(runtime), extension: Object.freeze(extension) };
  const chrome = { runtime: chromeRuntime, extension: browser.extension };

  // The other namespaces, one part for each group of them (extension_api_*.js): each part is
  // given what they share and returns those of its namespaces this context gets, in both forms.
  // The app grants optional permissions at once, so they open their namespaces too; one given
  // back later is refused by the app, not hidden here.
  const listed = (key) => (Array.isArray(manifest[key]) ? manifest[key] : []);
  const declared = new Set([...listed('permissions'), ...listed('optional_permissions')]
    .filter((permission) => typeof permission === 'string'));
  const shared = Object.freeze({
    info, manifest, declared, isPage, call, encodable, makeEvent, namedEvent, connect, portName,
    callbackForm, settle, bothForms, reportError,
    // Events of the part's own that only inform (no answer is awaited), by type; the handler
    // answers how many listeners heard it.
    inform: (type, handler) => {
      informers.set(type, handler);
    },
  });
  for (const part of parts) {
    for (const [name, forms] of Object.entries(part(shared))) {
      browser[name] = Object.freeze(forms.promises);
      chrome[name] = Object.freeze(forms.callbacks);
    }
  }

  // Fixed for good, also where the web-process module had put a getter that makes the API on
  // first use.
  const fixed = { writable: false, enumerable: false, configurable: false };
  Object.defineProperty(globalThis, 'browser', { ...fixed, value: Object.freeze(browser) });
  Object.defineProperty(globalThis, 'chrome', { ...fixed, value: Object.freeze(chrome) });

  // The app learns of this context (a page once its own scripts have run, so that messages find
  // its listeners) and forgets it when its document goes away; a content script's world has done
  // so already when `info.announced` says so.
  const announce = () => call('context.open', []).catch(() => {});
  if (typeof globalThis.addEventListener === 'function' && !info.announced) {
    if (!isPage || document.readyState === 'complete') announce();
    else globalThis.addEventListener('load', announce, { once: true });
    globalThis.addEventListener('pagehide', () => call('context.close', []).catch(() => {}));
    globalThis.addEventListener('pageshow', (event) => {
      if (event.persisted) announce();
    });
  }
  return deliver;
})
