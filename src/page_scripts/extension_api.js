// The `browser` (promises) and `chrome` (callbacks, runtime.lastError) objects of one web
// extension, made in that extension's own script world before its content scripts run. `info`
// holds the extension's id, base address, manifest and default-locale messages (both as JSON
// text), the UI language and whether this is one of the extension's own pages rather than a
// content script; `send(text, reply)` reaches the app, which knows from the world or the page's
// address which extension is asking. Only what works is defined: a namespace the app does not provide is
// absent.
(function (info, send) {
  'use strict';
  const manifest = JSON.parse(info.manifest);
  const messages = JSON.parse(info.messages);
  // Message names are matched ignoring ASCII case; the first key in byte order wins.
  const byName = new Map();
  for (const key of Object.keys(messages).sort()) {
    const lower = key.toLowerCase();
    if (!byName.has(lower)) byName.set(lower, messages[key]);
  }

  function substitute(text, substitutions) {
    return text.replace(/\$(\$|[1-9])/g, (whole, what) =>
      what === '$' ? '$' : String(substitutions[Number(what) - 1] ?? ''));
  }

  function getMessage(name, substitutions) {
    if (typeof name !== 'string') throw new TypeError('i18n.getMessage needs a message name');
    const list = substitutions === undefined ? [] :
      (Array.isArray(substitutions) ? substitutions : [substitutions]).slice(0, 9);
    if (name === '@@extension_id') return info.id;
    if (name === '@@ui_locale') return info.uiLanguage.replace('-', '_');
    if (name === '@@bidi_dir') return 'ltr';
    const entry = byName.get(name.toLowerCase());
    if (!entry || typeof entry.message !== 'string') return '';
    const placeholders = entry.placeholders && typeof entry.placeholders === 'object' ?
      entry.placeholders : {};
    const named = new Map();
    for (const key of Object.keys(placeholders)) named.set(key.toLowerCase(), placeholders[key]);
    const withPlaceholders = entry.message.replace(/\$([A-Za-z0-9_@]+)\$/g, (whole, key) => {
      const placeholder = named.get(key.toLowerCase());
      if (!placeholder || typeof placeholder.content !== 'string') return whole;
      return substitute(placeholder.content, list);
    });
    return substitute(withPlaceholders, list);
  }

  // One request to the app; the promise settles with its answer.
  function call(method, args) {
    return new Promise((resolve, reject) => {
      send(JSON.stringify({ method, args }), (replyText) => {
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
    });
  }

  // An event: its listeners are kept and told in order when it fires.
  function makeEvent() {
    const listeners = [];
    return Object.freeze({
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
  }

  function getURL(path) {
    const text = String(path ?? '');
    return info.base + (text.startsWith('/') ? text.slice(1) : text);
  }

  const storageArea = Object.freeze({
    get: (keys) => call('storage.local.get', [keys === undefined ? null : keys]),
    set: (items) => call('storage.local.set', [items]),
    remove: (keys) => call('storage.local.remove', [keys]),
    clear: () => call('storage.local.clear', []),
  });

  const runtime = {
    id: info.id,
    getURL,
    getManifest: () => JSON.parse(info.manifest),
    // The app opens the page a moment after answering, as a browser does.
    openOptionsPage: () => call('runtime.openOptionsPage', []).then(() => undefined),
    // No background page runs yet, so nothing can receive a message: the answer a browser
    // gives when no listener exists.
    sendMessage: () =>
      Promise.reject(new Error('Could not establish connection. Receiving end does not exist.')),
    // Messages come from the extension's other contexts, which arrive with its background.
    onMessage: makeEvent(),
  };
  // Only the extension's own pages may reload it: the app reads its folder again, and pages
  // loaded from then on get its scripts as they are now. Like a browser's, it answers nothing.
  if (info.page) {
    runtime.reload = () => {
      call('runtime.reload', []).catch(() => {});
    };
  }
  const browser = Object.freeze({
    runtime: Object.freeze(runtime),
    extension: Object.freeze({ getURL, inIncognitoContext: Boolean(info.incognito) }),
    i18n: Object.freeze({
      getMessage,
      getUILanguage: () => info.uiLanguage,
      getAcceptLanguages: () => Promise.resolve([info.uiLanguage]),
    }),
    storage: Object.freeze({ local: storageArea }),
  });

  // The callback form: the callback gets the value, and runtime.lastError is set while it runs.
  const chromeRuntime = {
    id: info.id,
    getURL,
    getManifest: browser.runtime.getManifest,
    onMessage: browser.runtime.onMessage,
    lastError: undefined,
  };
  if (runtime.reload) chromeRuntime.reload = runtime.reload;
  function callbackForm(promiseMaker) {
    return function (...args) {
      const callback = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      const promise = promiseMaker(...args);
      if (!callback) return promise;
      promise.then(
        (value) => callback(value),
        (error) => {
          chromeRuntime.lastError = { message: String(error && error.message) };
          try {
            callback();
          } finally {
            chromeRuntime.lastError = undefined;
          }
        });
      return undefined;
    };
  }
  chromeRuntime.sendMessage = callbackForm(browser.runtime.sendMessage);
  chromeRuntime.openOptionsPage = callbackForm(browser.runtime.openOptionsPage);
  const chrome = Object.freeze({
    runtime: chromeRuntime,
    extension: browser.extension,
    i18n: Object.freeze({
      getMessage,
      getUILanguage: browser.i18n.getUILanguage,
      getAcceptLanguages: callbackForm(browser.i18n.getAcceptLanguages),
    }),
    storage: Object.freeze({
      local: Object.freeze({
        get: callbackForm(storageArea.get),
        set: callbackForm(storageArea.set),
        remove: callbackForm(storageArea.remove),
        clear: callbackForm(storageArea.clear),
      }),
    }),
  });
  Object.defineProperty(globalThis, 'browser', { value: browser });
  Object.defineProperty(globalThis, 'chrome', { value: chrome });
})
