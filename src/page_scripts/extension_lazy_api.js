// `browser` and `chrome` in a content script's world, made at the first access: most documents'
// scripts never touch them, and making the API is most of what a content script costs a
// document. Until then the app's events find no listener, as they would in the API itself.
// Once made, the API defines both as its own, fixed values. The app hears of the context (and of
// its end) from the start, as from the API: the tab is one it can message.
//
// Evaluates to a function of the web-process module's `build()` (makes the API, returns its
// `deliver`) and `send(text, callback)` (a request to the app), which returns this context's
// `deliver(text, respond)` for the app's events.
(build, send) => {
  let deliver = null;
  let made = false;
  for (const name of ['browser', 'chrome']) {
    Object.defineProperty(globalThis, name, {
      configurable: true,
      get() {
        if (!made) {
          made = true;
          deliver = build();
        }
        const own = Object.getOwnPropertyDescriptor(globalThis, name);
        return own && 'value' in own ? own.value : undefined;
      },
    });
  }
  const tell = (method) => send(JSON.stringify({ method, args: [] }), () => {});
  tell('context.open');
  globalThis.addEventListener('pagehide', () => tell('context.close'));
  globalThis.addEventListener('pageshow', (event) => {
    if (event.persisted) tell('context.open');
  });
  return (text, respond) => {
    if (typeof deliver === 'function') deliver(text, respond);
    else respond('{"listeners":0}');
  };
}
