// Keys, zoom and the clipboard: what a browser window's keyboard gives a page and a wrapped site
// lacks, with the window gestures that go with them (the fullscreen key, the drag strip of a
// window without decorations). Main frame only, at document start; the listeners are installed
// when the content has loaded. The menu calls setZoom, zoomIn, zoomOut and
// triggerPasteAsPlainText in the page; the style script asks hasImmersiveHeader.
//
// On this desktop the app's menu owns the keys it has accelerators for (reload, zoom, history,
// close, quit, copy address, go home): the page sees the key press first, and a press the page
// leaves alone comes back to the window, whose menu then acts on it; the page sees the release
// either way. So the script leaves those keys alone, on press and release, and a page that
// prevents one keeps it. It acts on the keys the menu lacks, as the script does under the macOS
// menu.
(function () {
  "use strict";

  function platformText() {
    const data = navigator.userAgentData;
    return (data && data.platform) || navigator.platform || navigator.userAgent || "";
  }
  const isMac = /mac/i.test(platformText());
  const isDesktop = /win|linux/i.test(platformText());
  const ZOOM_KEY = "htmlZoom";
  const ZOOM_MIN = 30;
  const ZOOM_MAX = 200;
  const ZOOM_STEP = 10;
  const PASTE_AS_PLAIN_TEXT_MS = 100;
  const CLIPBOARD_PASTE_FALLBACK_TTL_MS = 5000;
  const WINDOW_CLOSE_DELAY_MS = 150;
  const NON_TEXT_INPUT_TYPES = [
    "button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit",
  ];
  const MENU_KEYS = ["[", "]", "-", "=", "0", "r"];
  const shortcuts = {
    "[": () => nativeNavigate("back"),
    "]": () => nativeNavigate("forward"),
    "-": () => zoomOut(),
    "=": () => zoomIn(),
    "+": () => zoomIn(),
    "0": () => setZoom("100%"),
    r: () => nativeNavigate("reload"),
    ArrowUp: () => window.scrollTo(0, 0),
    ArrowDown: () => window.scrollTo(0, document.body ? document.body.scrollHeight : 0),
  };

  // The command bridge, the current window and the configuration, taken when the content has
  // loaded.
  let invoke = null;
  let currentWindow = null;
  let config = {};
  let pastePlainPending = false;
  let pasteFallback = null; // {element, armedAt, first and latest key-down events}

  function navigateInPlace(url) {
    window.location.href = url;
  }


  function leadingPercent(value) {
    const number = parseFloat(String(value));
    return Number.isFinite(number) ? number : 100;
  }

  function readStoredZoom() {
    try {
      return window.localStorage.getItem(ZOOM_KEY);
    } catch (_) {
      return null;
    }
  }

  function setZoom(zoom) {
    const percent = leadingPercent(zoom);
    if (invoke) {
      Promise.resolve()
        .then(() => invoke("set_zoom", { percent: percent }))
        .catch(() => undefined);
    }
    try {
      window.localStorage.setItem(ZOOM_KEY, percent + "%");
    } catch (_) {
      // Storage refused (a sandboxed or opaque origin): the zoom still applies to this page.
    }
  }

  function zoomIn() {
    setZoom(Math.min(ZOOM_MAX, leadingPercent(readStoredZoom() || "100%") + ZOOM_STEP));
  }

  function zoomOut() {
    setZoom(Math.max(ZOOM_MIN, leadingPercent(readStoredZoom() || "100%") - ZOOM_STEP));
  }

  function applyDefaultZoom() {
    const stored = readStoredZoom();
    if (stored !== null) {
      setZoom(stored);
      return;
    }
    const configured = config.zoom;
    if (configured !== undefined && configured !== null && configured !== 100) setZoom(configured);
  }

  function homeAddress() {
    if (!config.url) return null;
    if (config.url_type === "local") return "@kAppPageOrigin@/" + String(config.url).replace(/^\//, "");
    return config.url;
  }

  function nativeNavigate(action) {
    const fallback = () => {
      if (action === "reload") window.location.reload();
      else if (action === "back") window.history.back();
      else if (action === "forward") window.history.forward();
      else if (action === "home") {
        const home = homeAddress();
        if (home) navigateInPlace(home);
      }
    };
    const native = window.__VIMO_NATIVE__;
    const core = native && native.core;
    if (!core || typeof core.invoke !== "function") {
      fallback();
      return;
    }
    Promise.resolve()
      .then(() => core.invoke("webview_navigate", { action: action }))
      .catch(fallback);
  }

  function hasImmersiveHeader(pageObject) {
    const object = pageObject === undefined ? window.vimoConfig || {} : pageObject || {};
    return isMac ? object.hide_title_bar === true : object.hide_window_decorations === true;
  }

  function toggleFullscreen() {
    Promise.resolve()
      .then(() => currentWindow.isFullscreen())
      .then((fullscreen) => {
        if (document.fullscreenElement && typeof document.exitFullscreen === "function") {
          return document.exitFullscreen();
        }
        return currentWindow.setFullscreen(!fullscreen);
      })
      .catch((error) => console.warn("[Vimo] Failed to toggle native fullscreen:", error));
  }

  // Alt+arrows step the history; no menu item has those keys.
  const windowShortcuts = { ArrowLeft: "back", ArrowRight: "forward" };

  function onWindowShortcut(event) {
    if (!isDesktop || event.defaultPrevented || event.repeat) return;
    if (!event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
    if (!Object.prototype.hasOwnProperty.call(windowShortcuts, event.key)) return;
    event.preventDefault();
    nativeNavigate(windowShortcuts[event.key]);
  }

  function onWebShortcut(event) {
    const key = event.key;
    if (!Object.prototype.hasOwnProperty.call(shortcuts, key)) return;
    if (isDesktop && event.ctrlKey) {
      if (MENU_KEYS.includes(key)) return;
    } else if (!(isMac && event.metaKey && (key === "ArrowUp" || key === "ArrowDown"))) {
      return;
    }
    event.preventDefault();
    shortcuts[key]();
  }

  function onFullscreenKey(event) {
    if (!isDesktop || !event.isTrusted || event.repeat || event.key !== "F11" || !currentWindow) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    toggleFullscreen();
  }

  function isEditable(element) {
    if (!element) return false;
    const tag = element.tagName ? element.tagName.toLowerCase() : "";
    return tag === "input" || tag === "textarea" || element.isContentEditable === true;
  }

  function canTakePaste(element) {
    if (!element) return false;
    const tag = element.tagName ? element.tagName.toLowerCase() : "";
    if (tag === "input") {
      return !NON_TEXT_INPUT_TYPES.includes(String(element.type).toLowerCase()) && !element.disabled && !element.readOnly;
    }
    if (tag === "textarea") return !element.disabled && !element.readOnly;
    return element.isContentEditable === true;
  }

  function selectAll(element) {
    if (typeof element.select === "function") {
      element.select();
      return true;
    }
    if (element.isContentEditable) {
      const selection = window.getSelection();
      const range = document.createRange();
      range.selectNodeContents(element);
      selection.removeAllRanges();
      selection.addRange(range);
      return true;
    }
    return false;
  }

  function onClipboardKeyDown(event) {
    if (!isDesktop || !event.isTrusted || !event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
    const focused = document.activeElement;
    const key = String(event.key).toLowerCase();
    if (key === "c") {
      const selection = window.getSelection && window.getSelection();
      if (isEditable(focused) || (selection && String(selection) !== "")) {
        document.execCommand("copy");
        event.preventDefault();
      }
    } else if (key === "x") {
      if (isEditable(focused)) {
        document.execCommand("cut");
        event.preventDefault();
      }
    } else if (key === "v") {
      if (!canTakePaste(focused)) return;
      // The presses are kept, not judged now: this listener runs before the page's own, which
      // may still prevent the key.
      if (event.repeat) {
        if (pasteFallback && pasteFallback.element === focused) {
          pasteFallback.armedAt = Date.now();
          pasteFallback.latest = event;
        }
        return;
      }
      pasteFallback = { element: focused, armedAt: Date.now(), first: event, latest: event };
    } else if (key === "a") {
      if (isEditable(focused) && selectAll(focused)) event.preventDefault();
    }
  }

  function insertText(element, text) {
    if (document.execCommand("insertText", false, text)) return;
    if (typeof element.setRangeText !== "function") return;
    const start = element.selectionStart !== null && element.selectionStart !== undefined
      ? element.selectionStart : element.value.length;
    const end = element.selectionEnd !== null && element.selectionEnd !== undefined ? element.selectionEnd : start;
    element.setRangeText(text, start, end, "end");
    element.dispatchEvent(new Event("input", { bubbles: true }));
  }

  // Where the engine did not paste by itself (no paste event came), the key-up inserts the text;
  // never where the page prevented the key, which refuses the paste (or pastes its own way).
  function onClipboardKeyUp(event) {
    if (!isDesktop || !event.isTrusted || String(event.key).toLowerCase() !== "v") return;
    const armed = pasteFallback;
    pasteFallback = null;
    if (!armed || armed.first.defaultPrevented || armed.latest.defaultPrevented) return;
    if (Date.now() - armed.armedAt > CLIPBOARD_PASTE_FALLBACK_TTL_MS) return;
    if (document.activeElement !== armed.element || !canTakePaste(armed.element)) return;
    const clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.readText !== "function") return;
    Promise.resolve()
      .then(() => clipboard.readText())
      .then((text) => {
        if (text) insertText(armed.element, text);
      })
      .catch(() => undefined);
  }

  function onPaste(event) {
    if (!pastePlainPending) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const text = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
    if (text) document.execCommand("insertText", false, text);
  }

  function triggerPasteAsPlainText() {
    pastePlainPending = true;
    document.execCommand("paste");
    setTimeout(() => { pastePlainPending = false; }, PASTE_AS_PLAIN_TEXT_MS);
  }

  // The Enter that confirms an input-method candidate must not also submit the page's form.
  function onCompositionEnter(event) {
    if ((event.key === "Enter" && event.keyCode === 229) || event.key === "Process") {
      event.stopPropagation();
    }
  }

  function installDragStrip() {
    if (hasImmersiveHeader(config) && !document.getElementById("vimo-top-dom") && document.body) {
      const strip = document.createElement("div");
      strip.id = "vimo-top-dom";
      document.body.appendChild(strip);
    }
    const dragging = (event) => event.target && event.target.id === "vimo-top-dom";
    document.addEventListener("touchstart", (event) => {
      if (dragging(event)) currentWindow.startDragging();
    });
    document.addEventListener("mousedown", (event) => {
      if (!dragging(event)) return;
      event.preventDefault();
      if (event.buttons === 1 && event.detail !== 2) currentWindow.startDragging();
    });
    document.addEventListener("dblclick", (event) => {
      if (dragging(event)) toggleFullscreen();
    });
  }

  // A popup's page often closes itself right after answering its opener while one of its
  // commands is still out; on macOS the answer to a request cancelled that way ends the app.
  if (isMac && window === window.top) {
    const engineClose = window.close;
    let closePending = false;
    window.close = function close() {
      if (closePending) return;
      closePending = true;
      setTimeout(() => {
        closePending = false;
        engineClose.call(window);
      }, WINDOW_CLOSE_DELAY_MS);
    };
  }

  function onContentLoaded() {
    // Without the bridge (never the case in the top frame, where it is injected first) none of
    // what follows can work, so none of it is installed.
    const native = window.__VIMO_NATIVE__;
    const core = native.core;
    currentWindow = native.window.getCurrentWindow();
    invoke = (command, args) => core.invoke(command, args);
    config = window.vimoConfig || {};

    installDragStrip();
    if (config.disabled_web_shortcuts !== true) {
      document.addEventListener("keydown", onFullscreenKey, true);
      document.addEventListener("keyup", onWebShortcut, false);
      window.addEventListener("keydown", onWindowShortcut, false);
    }
    document.addEventListener("keydown", onClipboardKeyDown, true);
    document.addEventListener("keyup", onClipboardKeyUp, true);
    document.addEventListener("paste", onPaste, true);
    try {
      applyDefaultZoom();
    } catch (error) {
      console.log(error);
    }
    document.addEventListener("keydown", onCompositionEnter, true);
  }

  // A paste the engine performed must not be repeated on key-up, whatever the page does with the
  // event: a page may stop its propagation in its own capture listener on the window, where the
  // event is seen first. Ours is added there before any script of the page can run.
  window.addEventListener("paste", () => { pasteFallback = null; }, true);

  window.setZoom = setZoom;
  window.zoomIn = zoomIn;
  window.zoomOut = zoomOut;
  window.triggerPasteAsPlainText = triggerPasteAsPlainText;
  window.nativeNavigate = nativeNavigate;
  window.hasImmersiveHeader = hasImmersiveHeader;
  document.addEventListener("DOMContentLoaded", onContentLoaded);
})();
