// The app's own surfaces for a web extension, reached from its own pages only (the web-process
// module does not even hand this part to content scripts' worlds): context-menu items, keyboard
// commands, notifications and the action's state (action, browserAction, pageAction). Evaluated
// for its value, a function that extension_api.js calls with its shared pieces (`api`), and that
// returns the namespaces this context gets, each as `{promises, callbacks}`. Their events come
// from the app as {"type": "api.event", "name": ..., "args": [...]}.
(function (api) {
  'use strict';
  const { call, encodable, makeEvent, settle, callbackForm, reportError, declared, manifest } = api;
  if (!api.isPage) return {};

  const apiEvents = new Map();
  // Called before the listeners of an event, with its arguments (menu items' own onclick).
  const apiEventHooks = new Map();

  function apiEvent(name) {
    if (!apiEvents.has(name)) apiEvents.set(name, makeEvent());
    return apiEvents.get(name).event;
  }

  api.inform('api.event', (event) => {
    const list = Array.isArray(event.args) ? event.args : [];
    const name = String(event.name);
    const entry = apiEvents.get(name);
    const hook = apiEventHooks.get(name);
    let heard = 0;
    if (hook) heard += hook(...list);
    if (entry) {
      heard += entry.listeners().length;
      entry.fire(...list);
    }
    return heard;
  });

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

  const namespaces = {};
  if (declared.has('menus') || declared.has('contextMenus')) {
    const menus = makeMenus();
    namespaces.menus = menus;
    namespaces.contextMenus = menus;
  }
  namespaces.commands = makeCommands();
  if (declared.has('notifications')) namespaces.notifications = makeNotifications();
  if (manifest.action && typeof manifest.action === 'object') {
    namespaces.action = makeAction('action', 'action');
  }
  if (manifest.browser_action && typeof manifest.browser_action === 'object') {
    namespaces.browserAction = makeAction('browserAction', 'action');
  }
  if (manifest.page_action && typeof manifest.page_action === 'object') {
    namespaces.pageAction = makeAction('pageAction', 'pageAction');
  }
  return namespaces;
})
