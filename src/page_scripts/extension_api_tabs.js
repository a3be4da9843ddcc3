// tabs, windows, permissions and scripting for a web extension, in its own pages only: content
// scripts have none of them (the web-process module does not even hand this part to their
// worlds). Every app window is a tab of one extension window. Evaluated for its value, a function
// that extension_api.js calls with its shared pieces (`api`), and that returns the namespaces
// this context gets, each as `{promises, callbacks}`.
(function (api) {
  'use strict';
  const { call, encodable, connect, portName, namedEvent, bothForms, declared, isPage } = api;
  if (!isPage) return {};

  function frameOption(options) {
    return options && Number.isInteger(options.frameId) ? options.frameId : null;
  }

  // executeScript([tabId,] details) and the like: the tab id is optional in front.
  const withTab = (method) => (...args) => {
    const tabId = typeof args[0] === 'number' || args[0] === null || args[0] === undefined ?
      args.shift() : null;
    return call(method, [tabId === undefined ? null : tabId, args[0] === undefined ? {} : args[0]]);
  };
  const tabs = {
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
    // To the extension's content scripts in a tab.
    sendMessage: (tabId, message, options) => {
      try {
        return call('tabs.sendMessage', [tabId, encodable(message), frameOption(options)]);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    connect: (tabId, connectInfo) => {
      const name = portName(connectInfo);
      return connect('tabs.connect', [tabId, name, frameOption(connectInfo)], name);
    },
    onActivated: namedEvent('tabs.onActivated'),
    onUpdated: namedEvent('tabs.onUpdated'),
    onCreated: namedEvent('tabs.onCreated'),
    onRemoved: namedEvent('tabs.onRemoved'),
  };

  const windowInfo = (getInfo) => getInfo === undefined || getInfo === null ? {} : getInfo;
  const windows = {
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
  };

  const permissionSet = (permissions) =>
    permissions && typeof permissions === 'object' ? permissions : {};
  const permissions = {
    getAll: () => call('permissions.getAll', []),
    contains: (wanted) => call('permissions.contains', [permissionSet(wanted)]),
    // The host grants everything at once, without asking the user.
    request: (wanted) => call('permissions.request', [permissionSet(wanted)]),
    remove: (wanted) => call('permissions.remove', [permissionSet(wanted)]),
    onAdded: namedEvent('permissions.onAdded'),
    onRemoved: namedEvent('permissions.onRemoved'),
  };

  // A function travels as its source text, called with its arguments (JSON values) in the
  // page; its closure stays behind, as in browsers.
  function injection(details) {
    if (!details || typeof details !== 'object') throw new TypeError('An injection is needed');
    // Scripts run in the extension's own world only, never in the page's.
    if (details.world !== undefined && details.world !== 'ISOLATED') {
      throw new TypeError('Only the ISOLATED world is offered');
    }
    const out = { target: details.target };
    if (details.files !== undefined) out.files = details.files;
    return out;
  }
  // A frame whose script threw has its error instead of a result: an Error with the message for
  // an Error, the thrown value itself for anything else.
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
  const scripting = {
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
  };

  const namespaces = {
    tabs: bothForms(tabs),
    windows: bothForms(windows),
    permissions: bothForms(permissions),
  };
  if (declared.has('scripting')) namespaces.scripting = bothForms(scripting);
  return namespaces;
})
