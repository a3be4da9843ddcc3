// storage for a web extension: local and sync (kept on this machine) everywhere, session in the
// extension's own pages only (as a browser keeps it by default); onChanged in every context, each
// area's own onChanged too. Evaluated for its value, a function that extension_api.js calls with
// its shared pieces (`api`) in every context, and that returns `{storage: {promises, callbacks}}`.
(function (api) {
  'use strict';
  const { call, makeEvent, bothForms, reportError, isPage } = api;

  const changed = makeEvent();
  const promises = { onChanged: changed.event };
  const callbacks = { onChanged: changed.event };
  const areaChanged = {};
  for (const area of isPage ? ['local', 'sync', 'session'] : ['local', 'sync']) {
    const prefix = 'storage.' + area + '.';
    areaChanged[area] = makeEvent();
    const forms = bothForms({
      get: (keys) => call(prefix + 'get', [keys === undefined ? null : keys]),
      getBytesInUse: (keys) => call(prefix + 'getBytesInUse', [keys === undefined ? null : keys]),
      set: (items) => call(prefix + 'set', [items]).then(() => undefined),
      remove: (keys) => call(prefix + 'remove', [keys]).then(() => undefined),
      clear: () => call(prefix + 'clear', []).then(() => undefined),
      onChanged: areaChanged[area].event,
    });
    promises[area] = Object.freeze(forms.promises);
    callbacks[area] = Object.freeze(forms.callbacks);
  }

  api.inform('storage.changed', (event) => {
    const areaEvent = areaChanged[event.area];
    if (!areaEvent || !event.changes || typeof event.changes !== 'object') return 0;
    const heard = changed.listeners().length + areaEvent.listeners().length;
    // Each listener gets its own copy: one that edits it does not change what the next hears.
    for (const listener of changed.listeners()) {
      try {
        listener(JSON.parse(JSON.stringify(event.changes)), event.area);
      } catch (e) {
        reportError(e);
      }
    }
    areaEvent.fire(JSON.parse(JSON.stringify(event.changes)));
    return heard;
  });

  return { storage: { promises, callbacks } };
})
