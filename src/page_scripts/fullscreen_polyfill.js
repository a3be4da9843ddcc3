// The HTML full-screen API on top of the window's full screen, for an engine without element full
// screen of its own (main frame). The requested element is laid over the page by CSS while the
// window goes full screen through __VIMO_NATIVE__. WebKitGTK has the real thing, which the shell
// keeps switched on and which a player needs (only the engine can report what a site lays its
// player out by), so on an engine that reports support this script installs nothing.
(function () {
  "use strict";

  if (window.__VIMO_FULLSCREEN_POLYFILL__) return;
  if (document.fullscreenEnabled === true || document.webkitFullscreenEnabled === true) return;
  window.__VIMO_FULLSCREEN_POLYFILL__ = true;

  const STYLE_ID = "vimo-fullscreen-style";
  const ELEMENT_CLASS = "vimo-fullscreen-element";
  const BODY_CLASS = "vimo-fullscreen-active";
  const SAVED_PROPERTIES = [
    "position", "top", "left", "width", "height", "max-width", "max-height", "margin", "padding",
    "z-index", "background", "object-fit",
  ];
  const CSS =
    `body.${BODY_CLASS}{overflow:hidden !important}` +
    `.${ELEMENT_CLASS}{position:fixed !important;top:0 !important;left:0 !important;` +
    "width:100vw !important;height:100vh !important;max-width:100vw !important;" +
    "max-height:100vh !important;margin:0 !important;padding:0 !important;" +
    "z-index:2147483647 !important;background:#000 !important;object-fit:contain !important}" +
    `.${ELEMENT_CLASS}:not(html):not(body) video{width:100% !important;height:100% !important;` +
    "object-fit:contain !important}";

  let currentWindow = null;
  let element = null;
  let saved = null;
  let place = null; // {parent, next} for an element moved to the end of the body
  let monitor = null;

  function dispatch(target) {
    for (const type of ["fullscreenchange", "webkitfullscreenchange"]) {
      document.dispatchEvent(new Event(type, { bubbles: true }));
      if (target) target.dispatchEvent(new Event(type, { bubbles: true }));
    }
  }

  function inPlace(target) {
    return target === document.documentElement || target === document.body ||
      target.parentNode === document.body;
  }

  function enter(target) {
    return Promise.resolve()
      .then(() => currentWindow.setFullscreen(true))
      .then(() => {
        element = target;
        saved = SAVED_PROPERTIES.map((name) => [name, target.style.getPropertyValue(name)]);
        place = inPlace(target) ? null : { parent: target.parentNode, next: target.nextSibling };
        target.classList.add(ELEMENT_CLASS);
        document.body.classList.add(BODY_CLASS);
        if (place) document.body.appendChild(target);
        if (monitor === null) {
          monitor = setInterval(() => {
            Promise.resolve()
              .then(() => currentWindow.isFullscreen())
              .then((fullscreen) => {
                if (element && !fullscreen) leave();
              })
              .catch(() => undefined);
          }, 500);
        }
        dispatch(target);
      });
  }

  function leave() {
    if (!element) return Promise.resolve();
    const target = element;
    clearInterval(monitor);
    monitor = null;
    target.classList.remove(ELEMENT_CLASS);
    document.body.classList.remove(BODY_CLASS);
    for (const [name, value] of saved) {
      if (value) target.style.setProperty(name, value);
      else target.style.removeProperty(name);
    }
    if (place) {
      if (place.next && place.next.parentNode === place.parent) place.parent.insertBefore(target, place.next);
      else if (place.parent && place.parent.isConnected) place.parent.appendChild(target);
    }
    element = null;
    saved = null;
    place = null;
    return Promise.resolve()
      .then(() => currentWindow.setFullscreen(false))
      .then(() => dispatch(target));
  }

  function install() {
    currentWindow = window.__VIMO_NATIVE__.window.getCurrentWindow();
    if (!document.getElementById(STYLE_ID)) {
      if (typeof window.__VIMO_INJECT_STYLE__ === "function") {
        window.__VIMO_INJECT_STYLE__(CSS, STYLE_ID);
      } else {
        const style = document.createElement("style");
        style.id = STYLE_ID;
        style.textContent = CSS;
        document.head.appendChild(style);
      }
    }
    for (const name of ["requestFullscreen", "webkitRequestFullscreen", "webkitRequestFullScreen"]) {
      Element.prototype[name] = function () {
        return enter(this);
      };
    }
    for (const name of ["exitFullscreen", "webkitExitFullscreen", "webkitCancelFullScreen"]) {
      document[name] = leave;
    }
    for (const name of ["fullscreenEnabled", "webkitFullscreenEnabled"]) {
      Object.defineProperty(document, name, { get: () => true, configurable: true });
    }
    for (const name of ["fullscreenElement", "webkitFullscreenElement", "webkitCurrentFullScreenElement"]) {
      Object.defineProperty(document, name, { get: () => element, configurable: true });
    }
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && element) leave();
    }, true);
  }

  // The bridge and the head may arrive after this script: wait for both.
  (function waitForPage() {
    if (window.__VIMO_NATIVE__ && document.head) install();
    else setTimeout(waitForPage, 100);
  })();
})();
