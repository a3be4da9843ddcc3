// __VIMO_NATIVE__: the one door from the program's page scripts to the native side, shaped like
// the shell's page API (core.invoke, window.getCurrentWindow, shell.open). Main frame only.
//
// The shell's internal bridge object is looked up on every call and never kept: the shell may
// install it after this script, and a page that removed it must get a clean rejection, not a
// stale reference.
(function () {
  "use strict";

  if (window.__VIMO_NATIVE__ !== undefined) return;

  const BRIDGE = "@kShellBridgeObject@";
  const UNAVAILABLE = "[Vimo] native bridge unavailable";
  const PromiseCtor = Promise;

  function invoke(command, args, options) {
    const bridge = window[BRIDGE];
    if (!bridge || typeof bridge.invoke !== "function") {
      return PromiseCtor.reject(new Error(UNAVAILABLE));
    }
    return bridge.invoke(command, args, options);
  }

  function currentLabel() {
    const bridge = window[BRIDGE];
    const metadata = bridge && bridge.metadata;
    const current = metadata && metadata.currentWindow;
    return current ? current.label : undefined;
  }

  function windowCommand(name, value) {
    const args = { label: currentLabel() };
    if (value !== undefined) args.value = value;
    return invoke("plugin:window|" + name, args);
  }

  const currentWindow = Object.freeze({
    close() { return windowCommand("close"); },
    startDragging() { return windowCommand("start_dragging"); },
    isFullscreen() { return windowCommand("is_fullscreen"); },
    setFullscreen(fullscreen) { return windowCommand("set_fullscreen", fullscreen); },
    toggleMaximize() { return windowCommand("toggle_maximize"); },
    maximize() { return windowCommand("maximize"); },
    minimize() { return windowCommand("minimize"); },
    setResizable(resizable) { return windowCommand("set_resizable", resizable); },
    theme() { return windowCommand("theme"); },
  });
  Object.values(currentWindow).forEach(Object.freeze);

  const core = Object.freeze({
    invoke(command, args, options) { return invoke(command, args, options); },
  });
  const windowApi = Object.freeze({
    getCurrentWindow() { return currentWindow; },
  });
  const shell = Object.freeze({
    open(path, openWith) { return invoke("plugin:shell|open", { path: path, with: openWith }); },
  });
  [core.invoke, windowApi.getCurrentWindow, shell.open].forEach(Object.freeze);

  Object.defineProperty(window, "__VIMO_NATIVE__", {
    value: Object.freeze({ core: core, window: windowApi, shell: shell }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
