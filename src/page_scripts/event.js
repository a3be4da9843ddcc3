// The event script: what a browser window gives a page and a wrapped site lacks. Main frame only,
// at document start. Its parts are installed in this order when it is evaluated:
//   1. its functions and tables, as page globals (keys, zoom, navigation, links, downloads);
//   2. the delay of the page's own window.close (macOS only);
//   3. the receiver of subframe link messages;
//   4. the handler of the document's content-loaded event (keys, clipboard, downloads, links,
//      zoom, the context menu);
//   5. notifications and the badge, at once, before any site script runs, so that a site's
//      feature test finds them.

// ---- Links, downloads and the context menu ---------------------------------------------------
//
// The configured site stays in the app; every other site opens in the default browser, except
// sign-in flows, whose answer has to come back to the page that started them. Links to files go
// to the native download command, which fetches them with the page's cookies.
(function () {
  "use strict";

  const FRAME_MESSAGE = "vimo:frame-external-link";
  // The word lists are literal arrays, not Sets: the engine makes a literal array without
  // building anything, while a Set is filled entry by entry in every page the app loads, and the
  // lists are only read when the user acts.
  const FRAME_SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  const SIGN_IN_FEATURES = "width=1200,height=800,scrollbars=yes,resizable=yes";
  const DOWNLOADABLE_FILE_EXTENSIONS = [
    // documents
    "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "odt", "ods", "odp", "pages",
    "numbers", "key", "epub", "mobi",
    // archives
    "zip", "rar", "7z", "tar", "gz", "gzip", "bz2", "xz", "lzma", "deb", "rpm", "pkg", "msi", "exe",
    "dmg", "apk", "ipa",
    // data
    "csv", "sql", "db", "sqlite",
    // scripts
    "sh", "bat", "ps1",
    // fonts
    "ttf", "otf", "woff", "woff2", "eot",
    // design
    "ai", "psd", "sketch", "fig", "xd",
    // system
    "iso", "img", "bin", "torrent", "jar", "war", "indd", "fla", "swf", "raw",
  ];
  const PREVIEWABLE_MEDIA_EXTENSIONS = [
    "png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "tiff", "tif", "avif", "heic", "heif",
    "mp4", "webm", "mov", "m4v", "mkv", "avi", "ogv", "mp3", "wav", "ogg", "flac", "aac", "m4a",
  ];
  const DOWNLOAD_PATH_PATTERNS = ["/download/"];
  const MENU_TEXTS = {
    en: {
      downloadImage: "Download Image",
      downloadVideo: "Download Video",
      downloadFile: "Download File",
      copyAddress: "Copy Address",
      openInBrowser: "Open in Browser",
    },
    // As escapes: the page scripts are ASCII (see README.md).
    zh: {
      downloadImage: "\u4e0b\u8f7d\u56fe\u7247",
      downloadVideo: "\u4e0b\u8f7d\u89c6\u9891",
      downloadFile: "\u4e0b\u8f7d\u6587\u4ef6",
      copyAddress: "\u590d\u5236\u5730\u5740",
      openInBrowser: "\u6d4f\u89c8\u5668\u6253\u5f00",
    },
  };
  const MENU_THEMES = {
    dark: {
      background: "#2d2d2d",
      border: "1px solid #404040",
      color: "#ffffff",
      shadow: "0 4px 16px rgba(0, 0, 0, 0.4)",
      hover: "#404040",
    },
    light: {
      background: "#ffffff",
      border: "1px solid #e0e0e0",
      color: "#333333",
      shadow: "0 4px 16px rgba(0, 0, 0, 0.15)",
      hover: "#d0d0d0",
    },
  };
  const MENU_CONFIG = {
    id: "vimo-context-menu",
    minWidth: "120px",
    borderRadius: "6px",
    fontSize: "13px",
    zIndex: "999999",
    fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
    itemPadding: "8px 16px",
    itemLineHeight: "1.2",
    itemBorderRadius: "3px",
    itemTransition: "background-color 0.1s ease",
  };

  function platformText() {
    const data = navigator.userAgentData;
    return (data && data.platform) || navigator.platform || navigator.userAgent || "";
  }
  const isMac = /mac/i.test(platformText());

  // The command bridge and the engine's own window.open, taken when the content has loaded.
  let invoke = null;
  let engineOpen = null;
  let config = {};
  let forceInternal = false;
  let internal = () => false;
  // Hidden anchors this script clicks to hand a download to the engine: the router skips them.
  const ownDownloadAnchors = new WeakSet();
  // The new-tab link of the click being dispatched: {event, anchor, url or null}.
  let pendingNewTab = null;

  function pageLanguage() {
    return navigator.language || navigator.userLanguage || "";
  }

  function isChineseLanguage(language) {
    const text = String(language || "");
    return text.startsWith("zh") || /CN|TW|HK/.test(text);
  }

  function isScriptOrFragment(href) {
    return /^(?:javascript:|#)/i.test(String(href).trim());
  }

  function isHttp(url) {
    return /^https?:/i.test(url);
  }

  function isSpecialScheme(url) {
    return String(url).startsWith("blob") || String(url).startsWith("data");
  }

  function preventAndStop(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  function navigateInPlace(url) {
    window.location.href = url;
  }

  function extensionOf(url) {
    const path = new URL(url).pathname.toLowerCase();
    const dot = path.lastIndexOf(".");
    return { path: path, extension: dot < 0 ? "" : path.slice(dot + 1) };
  }

  // ---- keys, zoom and clipboard --------------------------------------------------------------
  //
  // On this desktop the app's menu owns the keys it has accelerators for (reload, zoom, history,
  // close, quit, copy address, go home): the page sees the key press first, and a press the page
  // leaves alone comes back to the window, whose menu then acts on it; the page sees the release
  // either way. So the script leaves those keys alone, on press and release, and a page that
  // prevents one keeps it. It acts on the keys the menu lacks, as the script does under the macOS
  // menu.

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

  let currentWindow = null;
  let pastePlainPending = false;
  let pasteFallback = null; // {element, armedAt, first and latest key-down events}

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
    pasteFallback = null;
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

  // ---- downloads -----------------------------------------------------------------------------

  function isDownloadableFile(url) {
    try {
      const { path, extension } = extensionOf(url);
      if (PREVIEWABLE_MEDIA_EXTENSIONS.includes(extension)) return false;
      const query = new URL(url).searchParams;
      if (query.has("download") || query.has("attachment")) return true;
      return DOWNLOADABLE_FILE_EXTENSIONS.includes(extension) ||
        DOWNLOAD_PATH_PATTERNS.some((marker) => path.includes(marker));
    } catch (_) {
      return false;
    }
  }

  function isPreviewableMedia(url) {
    try {
      return PREVIEWABLE_MEDIA_EXTENSIONS.includes(extensionOf(url).extension);
    } catch (_) {
      return false;
    }
  }

  // A decoded name must not smuggle in path separators, reserved or invisible characters; such a
  // segment is proposed as it stands, still encoded.
  function decodeFilenameSegment(segment) {
    let decoded;
    try {
      decoded = decodeURIComponent(segment);
    } catch (_) {
      return segment;
    }
    return /[\\/:*?"<>|\p{Cc}\p{Cf}]/u.test(decoded) ? segment : decoded;
  }

  function getFilenameFromUrl(url) {
    const time = new Date().toISOString().replace(/[:.]/g, "-");
    let parsed;
    try {
      parsed = new URL(url);
    } catch (_) {
      return "image-" + time + ".png";
    }
    const path = parsed.pathname;
    const name = decodeFilenameSegment(path.slice(path.lastIndexOf("/") + 1));
    if (name !== "" && name.includes(".")) return name;
    const text = String(url);
    if (text.startsWith("data:image/")) {
      let subtype = text.slice("data:image/".length);
      const end = subtype.search(/[;,]/);
      if (end >= 0) subtype = subtype.slice(0, end);
      subtype = subtype.split("+")[0];
      if (subtype === "jpeg") subtype = "jpg";
      return "image-" + time + "." + subtype;
    }
    let extension = ".png";
    if (/jpg|jpeg/.test(text)) extension = ".jpg";
    else if (text.includes("png")) extension = ".png";
    else if (text.includes("gif")) extension = ".gif";
    else if (text.includes("webp")) extension = ".webp";
    else if (text.includes("svg")) extension = ".svg";
    return "image-" + time + extension;
  }

  // The engine downloads the address as a browser would; the web view's download hook saves it.
  function triggerNativeDownload(url, filename) {
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = filename || "";
    anchor.style.display = "none";
    ownDownloadAnchors.add(anchor);
    document.body.appendChild(anchor);
    anchor.click();
    anchor.remove();
  }

  function showDownloadError(filename) {
    const chinese = isChineseLanguage(pageLanguage());
    const message = (chinese ? "\u4e0b\u8f7d\u5931\u8d25: " : "Download failed: ") + filename;
    const NotificationCtor = window.Notification;
    if (typeof NotificationCtor === "function" && NotificationCtor.permission === "granted") {
      new NotificationCtor(chinese ? "\u4e0b\u8f7d\u9519\u8bef" : "Download Error", { body: message });
    } else {
      console.error(message);
    }
  }

  function hasPageOrigin(url) {
    try {
      return new URL(url, window.location.href).origin === window.location.origin;
    } catch (_) {
      return false;
    }
  }

  function downloadFile(url, filename) {
    if (window.vimoNativeDownloads === true && (isSpecialScheme(url) || hasPageOrigin(url))) {
      triggerNativeDownload(url, filename);
      return Promise.resolve();
    }
    const params = {
      url: url,
      filename: filename,
      language: pageLanguage(),
      user_agent: navigator.userAgent,
      page_url: window.location.href,
    };
    let call;
    try {
      call = Promise.resolve(invoke("download_file", { params: params }));
    } catch (error) {
      call = Promise.reject(error);
    }
    return call.then(
      () => undefined,
      (error) => {
        // The configured origins do not include this page: the engine downloads it instead.
        if (/^(?:Command )?download_file not allowed\b/.test(String(error))) {
          triggerNativeDownload(url, filename);
          return;
        }
        console.error("Failed to download file:", filename, error);
        showDownloadError(filename);
      },
    );
  }

  // ---- links ---------------------------------------------------------------------------------

  function handleExternalLink(url) {
    if (isSpecialScheme(url)) {
      console.warn("Cannot open special URL with shell:", url);
      return;
    }
    if (window !== window.top) {
      window.top.postMessage({ type: FRAME_MESSAGE, url: url }, "*");
      return;
    }
    Promise.resolve()
      .then(() => invoke("plugin:shell|open", { path: url }))
      .catch((error) => console.error("Failed to open URL with shell:", url, error));
  }

  function openAuthNavigation(open, url, name, features) {
    let host = "";
    try {
      host = new URL(url).hostname.toLowerCase();
    } catch (_) {
      host = "";
    }
    if (name === "AppleAuthentication" || host === "appleid.apple.com") {
      const opened = open.call(window, url, name, features);
      if (opened) return opened;
    }
    // A sign-in that needs no window of its own finishes in this one and comes back by redirect.
    if (url && url !== "about:blank") {
      navigateInPlace(url);
      return window;
    }
    const opened = open.call(window, url, name, features);
    if (!opened) {
      navigateInPlace(url);
      return window;
    }
    return opened;
  }

  function openInBrowserGesture(event, anchor) {
    if (!anchor) return false;
    const href = anchor.getAttribute("href");
    if (href === null || href.trim() === "" || isScriptOrFragment(href)) return false;
    const download = anchor.getAttribute("download");
    if (download !== null && download !== "") return false;
    if (!isHttp(anchor.href)) return false;
    preventAndStop(event);
    handleExternalLink(anchor.href);
    return true;
  }

  // The page's own handlers still run: single-page applications mark in-app links "_blank" and
  // route them themselves, so the click keeps going with "_self" and is looked at again once the
  // page has had its turn.
  function keepNewTabLinkInApp(event, anchor, url) {
    const original = anchor.getAttribute("target");
    anchor.setAttribute("target", "_self");
    if (config.new_window !== true) return;
    pendingNewTab = { event: event, anchor: anchor, url: url };
    setTimeout(() => restoreTarget(anchor, original), 0);
  }

  function restoreTarget(anchor, original) {
    if (original === null) anchor.removeAttribute("target");
    else anchor.setAttribute("target", original);
  }

  function detectAnchorElementClick(event) {
    const target = event.target;
    if (!target || typeof target.closest !== "function") return;
    const anchor = target.closest("a");
    if (anchor && ownDownloadAnchors.has(anchor)) return;
    const modifier = isMac ? event.metaKey : event.ctrlKey;
    if (modifier && openInBrowserGesture(event, anchor)) return;
    if (!anchor) return;

    const href = anchor.getAttribute("href");
    const frame = (anchor.getAttribute("target") || "").toLowerCase();
    if (href === null || href === "") {
      if (frame === "_blank") {
        const original = anchor.getAttribute("target");
        anchor.setAttribute("target", "_self");
        pendingNewTab = { event: event, anchor: anchor, url: null };
        setTimeout(() => restoreTarget(anchor, original), 0);
      }
      return;
    }
    if (isScriptOrFragment(href)) return;
    const url = anchor.href;
    if (/^(?:mailto|tel):/i.test(url)) return;

    if (window.isAuthLink(url)) {
      console.log("[Vimo] Handling OAuth navigation in-app:", url);
      preventAndStop(event);
      if (config.new_window === true) openAuthNavigation(engineOpen, url, "_blank", SIGN_IN_FEATURES);
      else navigateInPlace(url);
      return;
    }

    if (frame === "_blank" || frame === "_new") {
      if (forceInternal) {
        preventAndStop(event);
        navigateInPlace(url);
      } else if (internal(url, window.location.href)) {
        keepNewTabLinkInApp(event, anchor, url);
      } else {
        if (frame === "_blank") preventAndStop(event);
        else event.preventDefault();
        handleExternalLink(url);
      }
      return;
    }

    const download = anchor.getAttribute("download");
    if ((download !== null && download !== "") || isDownloadableFile(url)) {
      // The engine fetches blob: and data: addresses itself; the native command cannot.
      if (isSpecialScheme(url)) return;
      preventAndStop(event);
      downloadFile(url, download || getFilenameFromUrl(url));
      return;
    }

    if (frame !== "" && frame !== "_self") return;
    if (isPreviewableMedia(url)) return;
    if (internal(url, window.location.href)) return;
    if (forceInternal) return;
    preventAndStop(event);
    handleExternalLink(url);
  }

  function handleUnhandledNewTab(event) {
    const link = pendingNewTab;
    pendingNewTab = null;
    if (!link || link.event !== event || event.defaultPrevented) return;
    if (link.url !== null) {
      event.preventDefault();
      engineOpen.call(window, link.url, "_blank");
      return;
    }
    const url = link.anchor.href;
    if (!isHttp(url)) return;
    try {
      new URL(url);
    } catch (_) {
      return;
    }
    if (forceInternal || window.isAuthLink(url)) {
      event.preventDefault();
      navigateInPlace(url);
    } else if (internal(url, window.location.href)) {
      if (config.new_window === true) {
        event.preventDefault();
        engineOpen.call(window, url, "_blank");
      }
    } else {
      event.preventDefault();
      handleExternalLink(url);
    }
  }

  function resolveAgainstPage(url) {
    try {
      return new URL(url, window.location.origin + window.location.pathname).href;
    } catch (_) {
      return null;
    }
  }

  function replacementOpen(url, name, features) {
    const address = String(window.normalizePopupUrl(url)).trim();
    if (/^about:blank(?:[?#]|$)/i.test(address)) return engineOpen.call(window, address, name, features);
    if (address.startsWith("#")) {
      navigateInPlace(new URL(address, window.location.href).href);
      return window;
    }
    if (/^javascript:/i.test(address)) return engineOpen.call(window, url, name, features);
    if (window.opensSignInPopups() && window.requestsPopupWindow(name, features)) {
      let resolved = "";
      try {
        resolved = new URL(address, window.location.href).href;
      } catch (_) {
        resolved = "";
      }
      // Opened straight at its address, the popup keeps its opener even across a cross-origin
      // opener policy, which engines honour only on a popup's first navigation.
      if (isHttp(resolved) && (window.isAuthPopup(resolved, name) ||
          (config.new_window !== true && internal(resolved, window.location.href)))) {
        const opened = engineOpen.call(window, resolved, name, features);
        if (opened) return opened;
      }
    }
    if (window.isAuthPopup(address, name)) {
      const resolved = resolveAgainstPage(address);
      return openAuthNavigation(engineOpen, resolved === null ? address : resolved, name, features);
    }
    const resolved = resolveAgainstPage(address);
    if (resolved === null) return engineOpen.call(window, url, name, features);
    if (!internal(resolved, window.location.href)) {
      if (forceInternal) return engineOpen.call(window, resolved, name, features);
      handleExternalLink(resolved);
      return null;
    }
    // Opening an internal address elsewhere would send it to the browser and strand a sign-in
    // callback: without in-app windows it replaces this page.
    if (config.new_window !== true) {
      navigateInPlace(resolved);
      return window;
    }
    return engineOpen.call(window, resolved, name, features);
  }

  // ---- subframe links ------------------------------------------------------------------------
  //
  // A frame's message may come from any origin: it can only ever make the app open an http, https,
  // mailto or tel address in the desktop's handler, never navigate this page or open a window.

  let frameRouter = null;
  const queuedFrameLinks = [];
  // A frame's address is taken only while the user has just clicked or typed, which the engine
  // extends from the frame to this page, and only a few a second: a frame cannot cause that, and a
  // hostile one that waits for a click still opens no more than a few pages.
  const FRAME_LINKS_PER_SECOND = 3;
  const acceptedFrameLinks = []; // times of the frame links accepted within the last second
  let frameLinksDropping = false;

  function admitFrameLink() {
    const activation = navigator.userActivation;
    const now = Date.now();
    while (acceptedFrameLinks.length > 0 && now - acceptedFrameLinks[0] >= 1000) acceptedFrameLinks.shift();
    const active = !!activation && activation.isActive === true;
    if (active && acceptedFrameLinks.length < FRAME_LINKS_PER_SECOND) {
      acceptedFrameLinks.push(now);
      frameLinksDropping = false;
      return true;
    }
    // One line for a run of dropped links, not one for each.
    if (!frameLinksDropping) {
      console.warn(active ? "[Vimo] Too many frame links at once; dropping them"
        : "[Vimo] Dropping frame links sent without a click or a key");
    }
    frameLinksDropping = true;
    return false;
  }

  function isDescendantFrame(source) {
    const search = (parent) => {
      for (let i = 0; i < parent.frames.length; i++) {
        const child = parent.frames[i];
        if (child === source || search(child)) return true;
      }
      return false;
    };
    try {
      return search(window);
    } catch (_) {
      return false;
    }
  }

  function routeFrameLink(source, url) {
    try {
      if (!isDescendantFrame(source)) return;
      const address = new URL(url);
      if (!FRAME_SCHEMES.includes(address.protocol)) return;
      if (frameRouter) frameRouter(address.href);
      else queuedFrameLinks.push({ source: source, url: url });
    } catch (error) {
      console.error("[Vimo] Failed to route frame link:", error);
    }
  }

  function routeExternalFrameLink(url) {
    if (forceInternal || internal(url, window.location.href) || window.isAuthLink(url)) return;
    handleExternalLink(url);
  }

  window.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data !== "object" || data.type !== FRAME_MESSAGE) return;
    if (typeof data.url !== "string" || !event.source || event.source === window) return;
    if (admitFrameLink()) routeFrameLink(event.source, data.url);
  });
  window.addEventListener("pagehide", () => {
    queuedFrameLinks.length = 0;
  });

  // ---- context menu --------------------------------------------------------------------------

  let menuTexts = MENU_TEXTS.en;

  function backgroundImageAddress(element) {
    const style = element.getAttribute && element.getAttribute("style");
    if (!style || !style.includes("background-image")) return null;
    const match = /url\(\s*(['"]?)(.*?)\1\s*\)/.exec(element.style.backgroundImage || style);
    return match ? match[2] : null;
  }

  function mediaOf(target) {
    const tag = target.tagName ? target.tagName.toLowerCase() : "";
    if (tag === "img") return { type: "image", url: target.src };
    if (tag === "video") return { type: "video", url: target.src || target.currentSrc };
    const inline = /url\(\s*(['"]?)(.*?)\1\s*\)/.exec((target.style && target.style.backgroundImage) || "");
    if (inline) return { type: "image", url: inline[2] };
    for (let element = target; element && element.nodeType === 1; element = element.parentElement) {
      const address = backgroundImageAddress(element);
      if (address) return { type: "image", url: address };
    }
    return null;
  }

  function absoluteMediaAddress(url) {
    if (/^(?:http|data:|blob:)/.test(url)) return url;
    try {
      return new URL(url, window.location.href).href;
    } catch (_) {
      return url;
    }
  }

  function downloadImage(url) {
    const address = absoluteMediaAddress(url);
    const filename = getFilenameFromUrl(address) || "image";
    if (isSpecialScheme(address)) triggerNativeDownload(address, filename);
    else downloadFile(address, filename);
  }

  function copyAddress(url) {
    try {
      const clipboard = navigator.clipboard;
      if (clipboard && typeof clipboard.writeText === "function") {
        clipboard.writeText(url).catch(() => undefined);
      }
    } catch (_) {
      // Nothing to report: the user sees the clipboard unchanged.
    }
  }

  function openInBrowser(url) {
    Promise.resolve()
      .then(() => invoke("plugin:shell|open", { path: url }))
      .catch(() => undefined);
  }

  function hideMenu() {
    const menu = document.getElementById(MENU_CONFIG.id);
    if (menu) menu.style.display = "none";
  }

  function showMenu(items, x, y) {
    const previous = document.getElementById(MENU_CONFIG.id);
    if (previous) previous.remove();
    const dark = typeof window.matchMedia === "function" &&
      window.matchMedia("(prefers-color-scheme: dark)").matches;
    const theme = MENU_THEMES[dark ? "dark" : "light"] || MENU_THEMES.light;
    const menu = document.createElement("div");
    menu.id = MENU_CONFIG.id;
    Object.assign(menu.style, {
      position: "fixed",
      minWidth: MENU_CONFIG.minWidth,
      borderRadius: MENU_CONFIG.borderRadius,
      fontSize: MENU_CONFIG.fontSize,
      zIndex: MENU_CONFIG.zIndex,
      fontFamily: MENU_CONFIG.fontFamily,
      background: theme.background,
      border: theme.border,
      color: theme.color,
      boxShadow: theme.shadow,
      padding: "4px 0",
      userSelect: "none",
      webkitUserSelect: "none",
      display: "block",
    });
    for (const item of items) {
      const row = document.createElement("div");
      row.textContent = item.text;
      Object.assign(row.style, {
        display: "block",
        padding: MENU_CONFIG.itemPadding,
        lineHeight: MENU_CONFIG.itemLineHeight,
        borderRadius: MENU_CONFIG.itemBorderRadius,
        transition: MENU_CONFIG.itemTransition,
        margin: "2px 4px",
        fontWeight: "400",
        whiteSpace: "nowrap",
        cursor: "pointer",
        borderBottom: "none",
      });
      row.addEventListener("mouseenter", () => { row.style.background = theme.hover; });
      row.addEventListener("mouseleave", () => { row.style.background = "transparent"; });
      row.addEventListener("click", (event) => {
        preventAndStop(event);
        item.action();
        hideMenu();
      });
      menu.appendChild(row);
    }
    document.body.appendChild(menu);
    menu.style.left = x + "px";
    menu.style.top = y + "px";
    const box = menu.getBoundingClientRect();
    if (box.right > window.innerWidth) menu.style.left = x - box.width + "px";
    if (box.bottom > window.innerHeight) menu.style.top = y - box.height + "px";
  }

  function handleContextMenu(event) {
    const target = event.target;
    if (!target || target.nodeType !== 1) return;
    const media = mediaOf(target);
    const anchor = media ? null : target.closest("a[href]");
    const link = anchor && anchor.href ? anchor.href : null;
    if (!media && !link) return;
    preventAndStop(event);
    const address = media ? media.url : link;
    const items = [];
    if (media) {
      items.push({
        text: media.type === "video" ? menuTexts.downloadVideo : menuTexts.downloadImage,
        action: () => downloadImage(address),
      });
    } else if (isDownloadableFile(link)) {
      items.push({
        text: menuTexts.downloadFile,
        action: () => downloadFile(link, getFilenameFromUrl(link)),
      });
    }
    items.push({ text: menuTexts.copyAddress, action: () => copyAddress(address) });
    items.push({ text: menuTexts.openInBrowser, action: () => openInBrowser(address) });
    showMenu(items, event.clientX, event.clientY);
  }

  // ---- content loaded ------------------------------------------------------------------------

  function onContentLoaded() {
    // Without the bridge (never the case in the top frame, where it is injected first) none of
    // what follows can work, so none of it is installed.
    const native = window.__VIMO_NATIVE__;
    const core = native.core;
    currentWindow = native.window.getCurrentWindow();
    invoke = (command, args) => core.invoke(command, args);
    config = window.vimoConfig || {};
    forceInternal = config.force_internal_navigation === true;
    internal = window.createInternalUrlMatcher(config.internal_url_regex);
    menuTexts = isChineseLanguage(pageLanguage()) ? MENU_TEXTS.zh : MENU_TEXTS.en;

    installDragStrip();
    if (config.disabled_web_shortcuts !== true) {
      document.addEventListener("keydown", onFullscreenKey, true);
      document.addEventListener("keyup", onWebShortcut, false);
      window.addEventListener("keydown", onWindowShortcut, false);
    }
    document.addEventListener("keydown", onClipboardKeyDown, true);
    document.addEventListener("keyup", onClipboardKeyUp, true);
    document.addEventListener("paste", onPaste, true);

    window.addEventListener("click", (event) => window.handleProtocolLinkClick(event, handleExternalLink), false);
    window.addEventListener("click", handleUnhandledNewTab, false);
    document.addEventListener("click", detectAnchorElementClick, true);
    document.addEventListener("auxclick", (event) => {
      if (event.button !== 1) return;
      const target = event.target;
      if (!target || typeof target.closest !== "function") return;
      openInBrowserGesture(event, target.closest("a"));
    }, true);

    engineOpen = window.open;
    window.open = replacementOpen;
    frameRouter = routeExternalFrameLink;
    for (const queued of queuedFrameLinks.splice(0)) routeFrameLink(queued.source, queued.url);

    try {
      applyDefaultZoom();
    } catch (error) {
      console.log(error);
    }
    document.addEventListener("keydown", onCompositionEnter, true);

    document.addEventListener("contextmenu", handleContextMenu, true);
    document.addEventListener("click", hideMenu, false);
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") hideMenu();
    }, false);
  }

  window.setZoom = setZoom;
  window.zoomIn = zoomIn;
  window.zoomOut = zoomOut;
  window.triggerPasteAsPlainText = triggerPasteAsPlainText;
  window.nativeNavigate = nativeNavigate;
  window.hasImmersiveHeader = hasImmersiveHeader;
  window.isDownloadableFile = isDownloadableFile;
  window.getFilenameFromUrl = getFilenameFromUrl;
  window.downloadFile = downloadFile;
  window.showDownloadError = showDownloadError;
  window.handleExternalLink = handleExternalLink;
  document.addEventListener("DOMContentLoaded", onContentLoaded);
})();

// ---- Notifications and the badge ------------------------------------------------------------
//
// `Notification` goes to the native "send_notification" command, which shows it on the desktop;
// a click on it comes back through __vimoNotificationClick(id), or, where the desktop cannot
// report clicks, is guessed from the next focus of the window. Notifications nobody has read yet
// count on the app's launcher badge until the user clicks or types in the page; a page that sets
// the badge itself (navigator.setAppBadge) takes it over until it clears it.
(function () {
  "use strict";

  const native = window.__VIMO_NATIVE__;
  const core = native && native.core;
  if (!core || typeof core.invoke !== "function") return;
  const EventTargetCtor = window.EventTarget;
  const EventCtor = window.Event;
  if (typeof EventTargetCtor !== "function" || typeof EventCtor !== "function") return;
  try {
    new EventCtor("vimo-probe");
  } catch (_) {
    return;
  }

  const FOCUS_CLICK_WINDOW_MS = 60000;
  const MAX_TRACKED_NOTIFICATIONS = 200;
  const BADGE_MAX = 99999;
  const BADGE_DOT = "\u2022";
  const EVENT_TYPES = ["click", "close", "show", "error"];

  // Taken now: a site script that replaces these later must not change how this part behaves.
  const setTimeoutNative = window.setTimeout.bind(window);
  const now = Date.now.bind(Date);
  const PromiseCtor = Promise;
  const TypeErrorCtor = TypeError;
  const consoleWarn = console.warn.bind(console);

  let permission = "granted";
  let pageManagedBadge = false;
  let autoBadgeActive = false;
  // Live notifications by id, oldest first (a Map keeps insertion order).
  const live = new Map();
  let notificationSequence = 0;
  let pendingFocusClick = null; // {id, raisedAt}
  let interactionSequence = 0;
  // Per notification: its id and the handlers of its on... properties. Out of the page's reach.
  const hidden = new WeakMap();

  function invoke(command, args) {
    try {
      return PromiseCtor.resolve(core.invoke(command, args));
    } catch (error) {
      return PromiseCtor.reject(error);
    }
  }

  // Badge commands: their failures change nothing the page could act on.
  function invokeQuietly(command, args) {
    return invoke(command, args).then(
      () => undefined,
      () => undefined,
    );
  }

  function withdraw(id) {
    invoke("close_notification", { id: id }).catch((error) => {
      consoleWarn("[Vimo] Failed to withdraw notification:", error);
    });
  }

  function fire(target, type) {
    target.dispatchEvent(new EventCtor(type));
  }

  // The base class: the engine's EventTarget, or where that cannot be constructed directly, a
  // document fragment (which carries the engine's own event handling) given our prototype.
  let Base = EventTargetCtor;
  try {
    new EventTargetCtor();
  } catch (_) {
    Base = class extends EventTargetCtor {
      constructor() {
        const fragment = document.createDocumentFragment();
        Object.setPrototypeOf(fragment, new.target.prototype);
        return fragment;
      }
    };
  }

  function option(options, name, fallback) {
    return options != null && options[name] != null ? options[name] : fallback;
  }

  function randomPart() {
    return Math.random().toString(36).slice(2, 10);
  }

  function incrementAutoBadge() {
    if (pageManagedBadge) return;
    autoBadgeActive = true;
    invokeQuietly("increment_dock_badge");
  }

  class VimoNotification extends Base {
    constructor(title, options) {
      super();
      this.title = title === undefined ? "" : String(title);
      this.body = String(option(options, "body", ""));
      this.tag = String(option(options, "tag", ""));
      this.data = option(options, "data", null);
      this.dir = String(option(options, "dir", "auto"));
      this.lang = String(option(options, "lang", ""));
      this.silent = Boolean(option(options, "silent", false));
      this.requireInteraction = Boolean(option(options, "requireInteraction", false));
      this.timestamp = option(options, "timestamp", now());
      let icon = option(options, "icon", "");
      icon = icon ? String(icon) : "";
      if (icon.startsWith("/")) icon = window.location.origin + icon;
      this.icon = icon;

      notificationSequence += 1;
      const id = "vimo-" + notificationSequence + "-" + randomPart();
      hidden.set(this, { id: id, handlers: {} });

      // A replacement must stop being a click target at once.
      if (this.tag !== "") {
        const sameTag = [...live.values()].filter((other) => other.tag === this.tag);
        sameTag.forEach((other) => other.close());
      }
      live.set(id, this);
      while (live.size > MAX_TRACKED_NOTIFICATIONS) live.values().next().value.close();

      const lackedFocus = !(typeof document.hasFocus === "function" && document.hasFocus());
      const raisedAt = now();
      const interactionAtRaise = interactionSequence;
      const sequenceAtRaise = notificationSequence;
      // Replies may come back out of order: the older candidate goes now, not when this reply
      // arrives.
      pendingFocusClick = null;

      const params = { id: id, title: this.title, body: this.body, icon: this.icon, silent: this.silent };
      invoke("send_notification", { params: params }).then(
        (outcome) => {
          if (live.get(id) !== this) {
            // Closed or replaced while the desktop was still taking it.
            withdraw(id);
            return;
          }
          const unread = interactionSequence === interactionAtRaise;
          if (outcome && outcome.suppressed) {
            // Another window showed the same message and counted it; reading here must still
            // clear that count.
            live.delete(id);
            if (pendingFocusClick && pendingFocusClick.id === id) pendingFocusClick = null;
            if (unread && !pageManagedBadge) autoBadgeActive = true;
            return;
          }
          const nativeClick = Boolean(outcome && outcome.nativeClick);
          if (unread && notificationSequence === sequenceAtRaise && lackedFocus && !nativeClick) {
            pendingFocusClick = { id: id, raisedAt: raisedAt };
          }
          fire(this, "show");
          if (unread) incrementAutoBadge();
        },
        () => {
          if (live.get(id) !== this) return;
          live.delete(id);
          fire(this, "error");
        },
      );
    }

    close() {
      const state = hidden.get(this);
      if (!state || live.get(state.id) !== this) return;
      live.delete(state.id);
      withdraw(state.id);
      // Never synchronously: a close handler may raise a same-tag notification while a
      // constructor is still replacing.
      setTimeoutNative(() => fire(this, "close"), 0);
    }

    static get permission() {
      return permission;
    }

    static set permission(value) {
      permission = value;
    }

    static requestPermission(callback) {
      if (typeof callback === "function") callback(permission);
      return PromiseCtor.resolve(permission);
    }
  }

  for (const type of EVENT_TYPES) {
    Object.defineProperty(VimoNotification.prototype, "on" + type, {
      enumerable: true,
      configurable: true,
      get() {
        const state = hidden.get(this);
        return (state && state.handlers[type]) || null;
      },
      set(handler) {
        const state = hidden.get(this);
        if (!state) return;
        const previous = state.handlers[type];
        if (previous) this.removeEventListener(type, previous);
        state.handlers[type] = null;
        if (typeof handler === "function") {
          state.handlers[type] = handler;
          this.addEventListener(type, handler);
        }
      },
    });
  }
  Object.defineProperty(VimoNotification, "permission", { enumerable: true });

  // The desktop reported a click on the notification with this id.
  function notificationClick(id) {
    const target = live.get(String(id));
    if (!target) return;
    pendingFocusClick = null;
    fire(target, "click");
  }

  // Without click reports: a focus of the window soon after a background notification is taken
  // as a click on it. One focus uses up the candidate, in time or not.
  window.addEventListener("focus", (event) => {
    if (event.target !== window) return;
    interactionSequence += 1;
    const pending = pendingFocusClick;
    pendingFocusClick = null;
    if (!pending || now() - pending.raisedAt > FOCUS_CLICK_WINDOW_MS) return;
    const target = live.get(pending.id);
    if (target) fire(target, "click");
  });

  // A click or a key press means the user is reading the page: a later focus is an app switch,
  // and the unread count goes.
  function interacted() {
    interactionSequence += 1;
    pendingFocusClick = null;
    if (!pageManagedBadge && autoBadgeActive) {
      autoBadgeActive = false;
      invokeQuietly("clear_dock_badge");
    }
  }
  document.addEventListener("click", interacted, true);
  document.addEventListener("keydown", interacted, true);

  function setAppBadge(count) {
    if (count === undefined) {
      pageManagedBadge = true;
      autoBadgeActive = false;
      return invokeQuietly("set_dock_badge_label", { label: BADGE_DOT });
    }
    if (typeof count !== "number" || !Number.isFinite(count)) {
      return PromiseCtor.reject(new TypeErrorCtor("Badge count must be a finite number."));
    }
    const whole = Math.floor(count);
    if (whole <= 0) {
      pageManagedBadge = false;
      autoBadgeActive = false;
      return invokeQuietly("clear_dock_badge");
    }
    pageManagedBadge = true;
    autoBadgeActive = false;
    return invokeQuietly("set_dock_badge", { count: Math.min(whole, BADGE_MAX) });
  }

  function clearAppBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return invokeQuietly("clear_dock_badge");
  }

  function define(target, name, value) {
    try {
      Object.defineProperty(target, name, { value: value, writable: true, configurable: true });
    } catch (_) {
      // The page's environment forbids it: that part stays the engine's own.
    }
  }
  define(window, "Notification", VimoNotification);
  define(window, "__vimoNotificationClick", notificationClick);
  define(navigator, "setAppBadge", setAppBadge);
  define(navigator, "clearAppBadge", clearAppBadge);
})();
