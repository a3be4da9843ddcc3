// alarms for a web extension, in its own pages (its background first of all), as browsers have
// them; the web-process module does not even hand this part to content scripts' worlds.
// Evaluated for its value, a function that extension_api.js calls with its shared pieces
// (`api`), and that returns `{alarms: {promises, callbacks}}` in the extension's pages and
// nothing in content scripts.
(function (api) {
  'use strict';
  const { call, makeEvent, bothForms, isPage } = api;
  if (!isPage) return {};

  const alarmFired = makeEvent();
  api.inform('alarm', (event) => {
    alarmFired.fire(Object.assign({}, event.alarm));
    return alarmFired.listeners().length;
  });
  const alarmName = (name) => (name === undefined || name === null ? '' : String(name));
  const alarmValue = (value) => (value === null ? undefined : value);
  return {
    alarms: bothForms({
      // create([name,] alarmInfo)
      create: (...args) => {
        const named = typeof args[0] === 'string' || args.length > 1;
        const alarmInfo = named ? args[1] : args[0];
        return call('alarms.create', [named ? alarmName(args[0]) : '', alarmInfo ?? {}])
          .then(() => undefined);
      },
      get: (name) => call('alarms.get', [alarmName(name)]).then(alarmValue),
      getAll: () => call('alarms.getAll', []),
      clear: (name) => call('alarms.clear', [alarmName(name)]),
      clearAll: () => call('alarms.clearAll', []),
      onAlarm: alarmFired.event,
    }),
  };
})
