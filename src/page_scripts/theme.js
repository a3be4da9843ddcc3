// Tells the native side when the page itself declares a dark or light theme, so that the
// windows follow the site rather than the system.
(function () {
  "use strict";

  const FIRST_CHECK_MS = 500; // time for the site to render
  const SETTLE_MS = 200;
  const WATCHED = ["class", "data-theme", "style"];

  // Read from the attributes: classList and the inline style's declaration object would have the
  // engine build those objects, and page in their code, in every page only for this look. The
  // inline style is read only when the root has a style attribute; without one it is empty.
  function hasClass(element, name) {
    let classes = " " + (element.getAttribute("class") || "") + " ";
    for (const space of ["\t", "\n", "\f", "\r"]) classes = classes.replaceAll(space, " ");
    return classes.includes(" " + name + " ");
  }

  function marks(element, mode) {
    return !!element && (hasClass(element, mode) || element.getAttribute("data-theme") === mode);
  }

  function declaredMode() {
    const root = document.documentElement;
    const body = document.body;
    for (const mode of ["dark", "light"]) {
      if (marks(root, mode) || marks(body, mode)) return mode;
      if (root && root.hasAttribute("style") && root.style.getPropertyValue("color-scheme") === mode) {
        return mode;
      }
    }
    return null;
  }

  function check() {
    const mode = declaredMode();
    const native = window.__VIMO_NATIVE__;
    if (mode && native && native.core) {
      native.core.invoke("update_theme_mode", { mode: mode });
    }
  }

  let settleTimer = null;
  function checkWhenSettled() {
    clearTimeout(settleTimer);
    settleTimer = setTimeout(check, SETTLE_MS);
  }

  function start() {
    setTimeout(check, FIRST_CHECK_MS);
    const observer = new MutationObserver(checkWhenSettled);
    for (const element of [document.documentElement, document.body]) {
      if (element) observer.observe(element, { attributes: true, attributeFilter: WATCHED });
    }
    if (typeof window.matchMedia === "function") {
      window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", check);
    }
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
