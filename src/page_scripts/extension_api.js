// The `browser` (promises) and `chrome` (callbacks, runtime.lastError) objects of one web
// extension, made in that extension's own script world before its content scripts run, or in the
// main world of the extension's own pages (its background page). `info` holds the extension's id,
// base address, manifest and default-locale messages (both as JSON text), the UI language, the
// kind of context ("content" or "page") and whether it is the background page; `send(text,
// reply)` reaches the app, which knows from the world and the frame who is asking. Returns the
// function the web-process module hands the app's events to: `deliver(eventText, respond)`.
// Only what works is defined: a namespace the app does not provide is absent.
(function (info, send) {
  'use strict';
  const manifest = JSON.parse(info.manifest);
  // Message names are matched ignoring ASCII case; the first key in byte order wins. Read at the
  // first getMessage: most documents never ask, and a locale's messages are the largest part of
  // what a context is made from.
  let byName = null;
  function messageNamed(name) {
    if (!byName) {
      const messages = JSON.parse(info.messages);
      byName = new Map();
      for (const key of Object.keys(messages).sort()) {
        const lower = key.toLowerCase();
        if (!byName.has(lower)) byName.set(lower, messages[key]);
      }
    }
    return byName.get(name.toLowerCase());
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
    const entry = messageNamed(name);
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
  // that the caller learns at once what cannot be sent.
  function encodable(message) {
    let text;
    try {
      text = JSON.stringify(message === undefined ? null : message);
    } catch (e) {
      throw new TypeError('The message cannot be sent: ' + String(e && e.message));
    }
    if (text === undefined) text = 'null';
    if (text.length > kMessageLimit) throw new RangeError(kTooLarge);
    return JSON.parse(text);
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

  function makePort(name, sender) {
    const onMessage = makeEvent();
    const onDisconnect = makeEvent();
    const state = { id: null, connected: true, queue: [] };
    const port = {
      name,
      error: null,
      onMessage: onMessage.event,
      onDisconnect: onDisconnect.event,
      postMessage(message) {
        if (!state.connected) throw new Error(kDisconnected);
        const value = encodable(message);
        if (state.id === null) state.queue.push(value);
        else call('port.post', [state.id, value]).catch(() => {});
      },
      disconnect() {
        if (!state.connected) return;
        state.connected = false;
        if (state.id !== null) {
          ports.delete(state.id);
          call('port.disconnect', [state.id]).catch(() => {});
        }
      },
    };
    if (sender !== undefined) port.sender = sender;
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
        for (const value of state.queue.splice(0)) call('port.post', [id, value]).catch(() => {});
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

  function frameOption(options) {
    return options && Number.isInteger(options.frameId) ? options.frameId : null;
  }

  // tabs.sendMessage(tabId, message [, options]): to the extension's content scripts in a tab.
  function tabsSendMessage(tabId, message, options) {
    try {
      return call('tabs.sendMessage', [tabId, encodable(message), frameOption(options)]);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function tabsConnect(tabId, connectInfo) {
    const name = portName(connectInfo);
    return connect('tabs.connect', [tabId, name, frameOption(connectInfo)], name);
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

  // Events of the namespaces below that only inform (no answer is awaited), by type.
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
    } else if (event.type === 'api.event') {
      reply({ listeners: fireApiEvent(String(event.name), event.args) });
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

  // ---- Context-menu items, keyboard commands, notifications and the action's state: the app's
  // own surfaces, reached from the extension's pages only. Their events come from the app as
  // {"type": "api.event", "name": ..., "args": [...]}.
  const apiEvents = new Map();
  // Called before the listeners of an event, with its arguments (menu items' own onclick).
  const apiEventHooks = new Map();

  function apiEvent(name) {
    if (!apiEvents.has(name)) apiEvents.set(name, makeEvent());
    return apiEvents.get(name).event;
  }

  function fireApiEvent(name, args) {
    const list = Array.isArray(args) ? args : [];
    const entry = apiEvents.get(name);
    const hook = apiEventHooks.get(name);
    let heard = 0;
    if (hook) heard += hook(...list);
    if (entry) {
      heard += entry.listeners().length;
      entry.fire(...list);
    }
    return heard;
  }

  const declared = new Set((Array.isArray(manifest.permissions) ? manifest.permissions : [])
    .filter((permission) => typeof permission === 'string'));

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

  function makeMenus() {
    const onclicks = new Map();
    let nextId = 1;
    const keyOf = (id) => JSON.stringify(id);
    apiEventHooks.set('menus.onClicked', (info, tab) => {
      const onclick = info && onclicks.get(keyOf(info.menuItemId));
      if (!onclick) return 0;
      try {
        onclick(info, tab);
      } catch (e) {
        reportError(e);
      }
      return 1;
    });
    // The properties as the app keeps them: a function stays here.
    function properties(given) {
      const out = {};
      for (const key of Object.keys(given || {})) {
        if (key !== 'onclick' && given[key] !== undefined) out[key] = given[key];
      }
      return encodable(out);
    }
    function create(createProperties, callback) {
      const given = createProperties || {};
      const id = given.id !== undefined ? given.id : nextId++;
      const sent = properties(Object.assign({}, given, { id }));
      const promise = call('menus.create', [sent]);
      if (typeof given.onclick === 'function') {
        onclicks.set(keyOf(id), given.onclick);
        promise.catch(() => onclicks.delete(keyOf(id)));
      }
      settle(promise, callback);
      return id;
    }
    function update(id, updateProperties) {
      try {
        const given = updateProperties || {};
        if (typeof given.onclick === 'function') onclicks.set(keyOf(id), given.onclick);
        return call('menus.update', [encodable(id), properties(given)]).then(() => undefined);
      } catch (e) {
        return Promise.reject(e);
      }
    }
    function remove(id) {
      onclicks.delete(keyOf(id));
      try {
        return call('menus.remove', [encodable(id)]).then(() => undefined);
      } catch (e) {
        return Promise.reject(e);
      }
    }
    function removeAll() {
      onclicks.clear();
      return call('menus.removeAll', []).then(() => undefined);
    }
    const onClicked = apiEvent('menus.onClicked');
    const ACTION_MENU_TOP_LEVEL_LIMIT = 6;
    return {
      promises: { create, update, remove, removeAll, onClicked, ACTION_MENU_TOP_LEVEL_LIMIT },
      callbacks: {
        create,
        update: callbackForm(update),
        remove: callbackForm(remove),
        removeAll: callbackForm(removeAll),
        onClicked,
        ACTION_MENU_TOP_LEVEL_LIMIT,
      },
    };
  }

  function makeCommands() {
    const getAll = () => call('commands.getAll', []);
    const update = (detail) => call('commands.update', [encodable(detail)]).then(() => undefined);
    const reset = (name) => call('commands.reset', [String(name)]).then(() => undefined);
    const onCommand = apiEvent('commands.onCommand');
    return {
      promises: { getAll, update, reset, onCommand },
      callbacks: { getAll: callbackForm(getAll), update: callbackForm(update),
        reset: callbackForm(reset), onCommand },
    };
  }

  function makeNotifications() {
    // create([id,] options)
    function create(...args) {
      try {
        const named = typeof args[0] === 'string' || (args.length > 1 && args[0] == null);
        const id = typeof args[0] === 'string' ? args[0] : '';
        return call('notifications.create', [id, encodable(named ? args[1] : args[0])]);
      } catch (e) {
        return Promise.reject(e);
      }
    }
    const update = (id, options) => {
      try {
        return call('notifications.update', [String(id), encodable(options)]);
      } catch (e) {
        return Promise.reject(e);
      }
    };
    const clear = (id) => call('notifications.clear', [String(id)]);
    const getAll = () => call('notifications.getAll', []);
    const events = { onClicked: apiEvent('notifications.onClicked'),
      onClosed: apiEvent('notifications.onClosed') };
    return {
      promises: Object.assign({ create, update, clear, getAll }, events),
      callbacks: Object.assign({ create: callbackForm(create), update: callbackForm(update),
        clear: callbackForm(clear), getAll: callbackForm(getAll) }, events),
    };
  }

  // action (manifest version 3) and browserAction (version 2) share one state; pageAction has
  // its own.
  function makeAction(ns, kind) {
    const method = (name) => (...args) => {
      try {
        return call(kind + '.' + name, args.map((value) => encodable(value)));
      } catch (e) {
        return Promise.reject(e);
      }
    };
    const names = kind === 'pageAction' ?
      ['show', 'hide', 'setTitle', 'getTitle', 'setPopup', 'getPopup', 'setIcon'] :
      ['setTitle', 'getTitle', 'setPopup', 'getPopup', 'setBadgeText', 'getBadgeText',
        'setBadgeBackgroundColor', 'getBadgeBackgroundColor', 'setIcon', 'enable', 'disable'];
    if (ns === 'action') names.push('isEnabled');
    const promises = { onClicked: apiEvent(kind + '.onClicked') };
    const callbacks = { onClicked: promises.onClicked };
    for (const name of names) {
      const made = method(name);
      // Setters answer nothing.
      promises[name] = name.startsWith('get') || name === 'isEnabled' ? made :
        (...args) => made(...args).then(() => undefined);
      callbacks[name] = callbackForm(promises[name]);
    }
    return { promises, callbacks };
  }

  function addSurfaces(promiseApi, callbackApi) {
    if (!isPage) return;
    const add = (names, made) => {
      for (const name of names) {
        promiseApi[name] = Object.freeze(made.promises);
        callbackApi[name] = Object.freeze(made.callbacks);
      }
    };
    if (declared.has('menus') || declared.has('contextMenus')) {
      add(['menus', 'contextMenus'], makeMenus());
    }
    add(['commands'], makeCommands());
    if (declared.has('notifications')) add(['notifications'], makeNotifications());
    if (manifest.action && typeof manifest.action === 'object') {
      add(['action'], makeAction('action', 'action'));
    }
    if (manifest.browser_action && typeof manifest.browser_action === 'object') {
      add(['browserAction'], makeAction('browserAction', 'action'));
    }
    if (manifest.page_action && typeof manifest.page_action === 'object') {
      add(['pageAction'], makeAction('pageAction', 'pageAction'));
    }
  }

  // --- storage: local and sync (kept on this machine) everywhere, session in the extension's own
  // pages only (as a browser keeps it by default); onChanged in every context, each area's own
  // onChanged too.
  const storageChanged = makeEvent();
  const storageAreaNames = isPage ? ['local', 'sync', 'session'] : ['local', 'sync'];
  const storageAreas = {};
  const storageAreaChanged = {};
  for (const area of storageAreaNames) {
    const prefix = 'storage.' + area + '.';
    storageAreaChanged[area] = makeEvent();
    storageAreas[area] = Object.freeze({
      get: (keys) => call(prefix + 'get', [keys === undefined ? null : keys]),
      getBytesInUse: (keys) => call(prefix + 'getBytesInUse', [keys === undefined ? null : keys]),
      set: (items) => call(prefix + 'set', [items]).then(() => undefined),
      remove: (keys) => call(prefix + 'remove', [keys]).then(() => undefined),
      clear: () => call(prefix + 'clear', []).then(() => undefined),
      onChanged: storageAreaChanged[area].event,
    });
  }
  informers.set('storage.changed', (event) => {
    const areaEvent = storageAreaChanged[event.area];
    if (!areaEvent || !event.changes || typeof event.changes !== 'object') return 0;
    const heard = storageChanged.listeners().length + areaEvent.listeners().length;
    // Each listener gets its own copy: one that edits it does not change what the next hears.
    for (const listener of storageChanged.listeners()) {
      try {
        listener(JSON.parse(JSON.stringify(event.changes)), event.area);
      } catch (e) {
        reportError(e);
      }
    }
    areaEvent.fire(JSON.parse(JSON.stringify(event.changes)));
    return heard;
  });
  // --- end of storage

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
  // The app weighs the start of the text only: a few thousand characters tell the language as
  // well as a whole book would.
  function detectLanguage(text) {
    if (typeof text !== 'string') {
      return Promise.reject(new TypeError('i18n.detectLanguage needs a string'));
    }
    let start = text.slice(0, 4096);
    // Not half of a surrogate pair at the cut.
    if (/[\uD800-\uDBFF]$/.test(start)) start = start.slice(0, -1);
    return call('i18n.detectLanguage', [start]);
  }
  const browser = {
    runtime: Object.freeze(runtime),
    extension: Object.freeze(extension),
    i18n: Object.freeze({
      getMessage,
      getUILanguage: () => info.uiLanguage,
      getAcceptLanguages: () => Promise.resolve([info.uiLanguage]),
      detectLanguage,
    }),
    storage: Object.freeze(Object.assign({ onChanged: storageChanged.event }, storageAreas)),
  };
  // ---- tabs, windows and permissions: the extension's own pages only, as content scripts have
  // none of them. Every app window is a tab of one extension window.
  const tabsApi = {};
  const windowsApi = {};
  const permissionsApi = {};
  const scriptingApi = {};
  if (isPage) {
    // executeScript([tabId,] details) and the like: the tab id is optional in front.
    const withTab = (method) => (...args) => {
      const tabId = typeof args[0] === 'number' || args[0] === null || args[0] === undefined ?
        args.shift() : null;
      return call(method, [tabId === undefined ? null : tabId, args[0] === undefined ? {} : args[0]]);
    };
    Object.assign(tabsApi, {
      TAB_ID_NONE: -1,
      query: (queryInfo) => call('tabs.query', [queryInfo === undefined ? {} : queryInfo]),
      get: (tabId) => call('tabs.get', [tabId]),
      // undefined outside a tab: the extension's pages show in windows of their own.
      getCurrent: () => call('tabs.getCurrent', []).then((tab) => tab === null ? undefined : tab),
      // The app opens no tabs for extensions: no tab is made.
      create: (createProperties) =>
        call('tabs.create', [createProperties === undefined ? {} : createProperties])
          .then(() => undefined),
      update: withTab('tabs.update'),
      reload: (tabId, reloadProperties) =>
        call('tabs.reload', [tabId === undefined ? null : tabId]).then(() => undefined),
      remove: (tabIds) => call('tabs.remove', [tabIds]).then(() => undefined),
      executeScript: withTab('tabs.executeScript'),
      insertCSS: (...args) => withTab('tabs.insertCSS')(...args).then(() => undefined),
      removeCSS: (...args) => withTab('tabs.removeCSS')(...args).then(() => undefined),
      sendMessage: tabsSendMessage,
      connect: tabsConnect,
      onActivated: namedEvent('tabs.onActivated'),
      onUpdated: namedEvent('tabs.onUpdated'),
      onCreated: namedEvent('tabs.onCreated'),
      onRemoved: namedEvent('tabs.onRemoved'),
    });
    const windowInfo = (getInfo) => getInfo === undefined || getInfo === null ? {} : getInfo;
    Object.assign(windowsApi, {
      WINDOW_ID_NONE: -1,
      WINDOW_ID_CURRENT: -2,
      get: (windowId, getInfo) => call('windows.get', [windowId, windowInfo(getInfo)]),
      getCurrent: (getInfo) => call('windows.getCurrent', [windowInfo(getInfo)]),
      getLastFocused: (getInfo) => call('windows.getLastFocused', [windowInfo(getInfo)]),
      getAll: (getInfo) => call('windows.getAll', [windowInfo(getInfo)]),
      create: (createData) => call('windows.create', [createData === undefined ? {} : createData]),
      update: (windowId, updateInfo) =>
        call('windows.update', [windowId, updateInfo === undefined ? {} : updateInfo]),
      remove: (windowId) => call('windows.remove', [windowId]).then(() => undefined),
      onFocusChanged: namedEvent('windows.onFocusChanged'),
      onCreated: namedEvent('windows.onCreated'),
      onRemoved: namedEvent('windows.onRemoved'),
    });
    const permissionSet = (permissions) =>
      permissions && typeof permissions === 'object' ? permissions : {};
    Object.assign(permissionsApi, {
      getAll: () => call('permissions.getAll', []),
      contains: (permissions) => call('permissions.contains', [permissionSet(permissions)]),
      // The host grants everything at once, without asking the user.
      request: (permissions) => call('permissions.request', [permissionSet(permissions)]),
      remove: (permissions) => call('permissions.remove', [permissionSet(permissions)]),
      onAdded: namedEvent('permissions.onAdded'),
      onRemoved: namedEvent('permissions.onRemoved'),
    });
    if (declared.has('scripting')) {
      // A function travels as its source text, called with its arguments (JSON values) in the
      // page; its closure stays behind, as in browsers.
      const injection = (details) => {
        if (!details || typeof details !== 'object') throw new TypeError('An injection is needed');
        // Scripts run in the extension's own world only, never in the page's.
        if (details.world !== undefined && details.world !== 'ISOLATED') {
          throw new TypeError('Only the ISOLATED world is offered');
        }
        const out = { target: details.target };
        if (details.files !== undefined) out.files = details.files;
        return out;
      };
      Object.assign(scriptingApi, {
        executeScript: (details) => {
          try {
            const out = injection(details);
            if (details.func !== undefined) {
              if (typeof details.func !== 'function') throw new TypeError('func is not a function');
              const args = details.args === undefined ? [] : encodable(details.args);
              if (!Array.isArray(args)) throw new TypeError('args is not an array');
              out.code = '(' + String(details.func) + ')(...' + JSON.stringify(args) + ')';
            } else if (details.args !== undefined) {
              throw new TypeError('args needs func');
            }
            return call('scripting.executeScript', [out]).then((results) =>
              results.map(injectionResult));
          } catch (e) {
            return Promise.reject(e);
          }
        },
        insertCSS: (details) => styleCall('scripting.insertCSS', details),
        removeCSS: (details) => styleCall('scripting.removeCSS', details),
      });
      // A frame whose script threw has its error instead of a result: an Error with the
      // message for an Error, the thrown value itself for anything else.
      function injectionResult(item) {
        if (!('error' in item)) return { frameId: item.frameId, result: item.result };
        const thrown = item.error || {};
        const error = typeof thrown.message === 'string' ? new Error(thrown.message) : thrown.value;
        return { frameId: item.frameId, error };
      }
      function styleCall(method, details) {
        try {
          const out = injection(details);
          if (details.css !== undefined) out.css = String(details.css);
          return call(method, [out]).then(() => undefined);
        } catch (e) {
          return Promise.reject(e);
        }
      }
      browser.scripting = Object.freeze(scriptingApi);
    }
    browser.tabs = Object.freeze(tabsApi);
    browser.windows = Object.freeze(windowsApi);
    browser.permissions = Object.freeze(permissionsApi);
  }

  // --- alarms: in the extension's own pages (its background first of all), as browsers have them.
  let chromeAlarms = null;
  if (isPage) {
    const alarmFired = makeEvent();
    informers.set('alarm', (event) => {
      alarmFired.fire(Object.assign({}, event.alarm));
      return alarmFired.listeners().length;
    });
    const alarmName = (name) => (name === undefined || name === null ? '' : String(name));
    const alarmValue = (value) => (value === null ? undefined : value);
    // create([name,] alarmInfo)
    const create = (...args) => {
      const named = typeof args[0] === 'string' || args.length > 1;
      const alarmInfo = named ? args[1] : args[0];
      return call('alarms.create', [named ? alarmName(args[0]) : '', alarmInfo ?? {}])
        .then(() => undefined);
    };
    const alarms = {
      create,
      get: (name) => call('alarms.get', [alarmName(name)]).then(alarmValue),
      getAll: () => call('alarms.getAll', []),
      clear: (name) => call('alarms.clear', [alarmName(name)]),
      clearAll: () => call('alarms.clearAll', []),
      onAlarm: alarmFired.event,
    };
    browser.alarms = Object.freeze(alarms);
    chromeAlarms = alarms;
  }
  // --- end of alarms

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
  const chrome = {
    runtime: chromeRuntime,
    extension: browser.extension,
    i18n: Object.freeze({
      getMessage,
      getUILanguage: browser.i18n.getUILanguage,
      getAcceptLanguages: callbackForm(browser.i18n.getAcceptLanguages),
      detectLanguage: callbackForm(detectLanguage),
    }),
    storage: Object.freeze(Object.fromEntries([['onChanged', storageChanged.event]].concat(
      storageAreaNames.map((area) => [area, Object.freeze({
        get: callbackForm(storageAreas[area].get),
        getBytesInUse: callbackForm(storageAreas[area].getBytesInUse),
        set: callbackForm(storageAreas[area].set),
        remove: callbackForm(storageAreas[area].remove),
        clear: callbackForm(storageAreas[area].clear),
        onChanged: storageAreas[area].onChanged,
      })])))),
  };
  // The callback form of every function of a namespace; constants and events as they are.
  function callbackNamespace(api) {
    const out = {};
    for (const [key, value] of Object.entries(api)) {
      out[key] = typeof value === 'function' && key !== 'connect' ? callbackForm(value) : value;
    }
    return Object.freeze(out);
  }
  if (chromeAlarms) {
    chrome.alarms = Object.freeze({
      create: (...args) => {
        const callback = typeof args[args.length - 1] === 'function' ? args.pop() : null;
        const promise = chromeAlarms.create(...args);
        if (!callback) return promise;
        callbackForm(() => promise)(callback);
        return undefined;
      },
      get: callbackForm(chromeAlarms.get),
      getAll: callbackForm(chromeAlarms.getAll),
      clear: callbackForm(chromeAlarms.clear),
      clearAll: callbackForm(chromeAlarms.clearAll),
      onAlarm: chromeAlarms.onAlarm,
    });
  }
  if (isPage) {
    chrome.tabs = callbackNamespace(tabsApi);
    chrome.windows = callbackNamespace(windowsApi);
    chrome.permissions = callbackNamespace(permissionsApi);
    if (browser.scripting) chrome.scripting = callbackNamespace(scriptingApi);
  }
  addSurfaces(browser, chrome);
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
