// vimoToast(msg, action): a short message in the page's bottom-right corner. The native side
// shows its download messages through it; a toast with an action runs that native command on
// every click (the finished-download toast reveals the file).
(function () {
  "use strict";

  const STYLE =
    "max-width:60%;min-width: 80px;padding:0 12px;height: 32px;color: rgb(255, 255, 255);" +
    "line-height: 32px;text-align: center;border-radius: 8px;position: fixed; bottom:24px;" +
    "right: 28px;z-index: 999999;background: rgba(0, 0, 0,.8);font-size: 13px;";
  const VISIBLE_MS = 3000;
  const VISIBLE_WITH_ACTION_MS = 6000;
  const FADE_MS = 500;

  function runAction(action) {
    const native = window.__VIMO_NATIVE__;
    const invoke = native && native.core && native.core.invoke;
    if (typeof invoke !== "function") return;
    // A refusal such as "No finished download to show" has nobody to tell: ignore it.
    Promise.resolve(invoke(action)).catch(function () {});
  }

  function vimoToast(msg, action) {
    const toast = document.createElement("div");
    // The native callers pass only their own fixed message texts.
    toast.innerHTML = msg;
    toast.setAttribute("style", STYLE);
    if (action) {
      toast.style.cursor = "pointer";
      toast.addEventListener("click", function () {
        runAction(action);
      });
    }
    document.body.appendChild(toast);
    setTimeout(function () {
      toast.style.transition = "transform 0.5s ease-in, opacity 0.5s ease-in";
      toast.style.opacity = "0";
      setTimeout(function () {
        toast.remove();
      }, FADE_MS);
    }, action ? VISIBLE_WITH_ACTION_MS : VISIBLE_MS);
  }

  function define() {
    window.vimoToast = vimoToast;
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", define);
  } else {
    define();
  }
})();
