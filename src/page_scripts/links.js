// Links: where a click or a window.open goes. The configured site stays in the app; every other
// site opens in the default browser, except sign-in flows, whose answer has to come back to the
// page that started them. Links to files go to the native download command, which fetches them
// with the page's cookies. Subframes hand their external links to this page (frame_links.js).
// Main frame only, at document start: the subframe receiver at once, the rest when the content has
// loaded. The download functions and the texts' language are page globals as well, for the context
// menu.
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

  function platformText() {
    const data = navigator.userAgentData;
    return (data && data.platform) || navigator.platform || navigator.userAgent || "";
  }
  const isMac = /mac/i.test(platformText());
  // Taken at document start, before a site script could replace them.
  const closestLink = window.vimoClosestLink;
  const linkAddress = window.vimoLinkAddress;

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

  // The language of the app's own texts in the page: Chinese or English.
  function isChinesePage() {
    const text = String(pageLanguage() || "");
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
    const chinese = isChinesePage();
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
    const { href, url } = linkAddress(anchor);
    if (href === null || href.trim() === "" || isScriptOrFragment(href)) return false;
    const download = anchor.getAttribute("download");
    if (download !== null && download !== "") return false;
    if (!isHttp(url)) return false;
    preventAndStop(event);
    handleExternalLink(url);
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
    const anchor = closestLink(target, false);
    if (anchor && ownDownloadAnchors.has(anchor)) return;
    const modifier = isMac ? event.metaKey : event.ctrlKey;
    if (modifier && openInBrowserGesture(event, anchor)) return;
    if (!anchor) return;

    const { href, url } = linkAddress(anchor);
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
    const url = linkAddress(link.anchor).url;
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
  // A frame's address is taken only from the frame the user is acting in: the one that holds the
  // focus while the engine still counts the user's click or key (which it extends from that frame
  // to this page), one address for each such action, and only a few a second. An advert that posts
  // the message on a timer while the user types in this page or clicks in another frame opens
  // nothing, and one that waits for a click in itself opens no more than that click would.
  const FRAME_LINKS_PER_SECOND = 3;
  const acceptedFrameLinks = []; // times of the frame links accepted within the last second
  let frameLinksDropping = null; // why the links of the current run are dropped
  // The frame whose action has given its address, until the user acts anew: this page cannot see
  // a second click inside another site's frame, only the activation lapsing or the app losing the
  // focus.
  let spentFrame = null;
  let spentWatch = null;

  function isDescendantFrame(source, root = window) {
    const search = (parent) => {
      for (let i = 0; i < parent.frames.length; i++) {
        const child = parent.frames[i];
        if (child === source || search(child)) return true;
      }
      return false;
    };
    try {
      return search(root);
    } catch (_) {
      return false;
    }
  }

  // The window of the frame that holds the focus, followed down through the frames whose document
  // this page may read; `opaque` when the last is another site's, whose own focus is hidden.
  function focusedFrame() {
    if (!document.hasFocus()) return null;
    let found = null;
    let element = document.activeElement;
    while (element && element.contentWindow) {
      found = element.contentWindow;
      try {
        element = found.document.activeElement;
      } catch (_) {
        return { window: found, opaque: true };
      }
    }
    return found === null ? null : { window: found, opaque: false };
  }

  function isActive() {
    const activation = navigator.userActivation;
    return !!activation && activation.isActive === true;
  }

  function watchSpentFrame() {
    if (spentWatch !== null) return;
    spentWatch = setInterval(() => {
      if (isActive() && document.hasFocus()) return;
      spentFrame = null;
      clearInterval(spentWatch);
      spentWatch = null;
    }, 500);
  }

  function frameLinkRefusal(source) {
    if (!isActive()) return "[Vimo] Dropping frame links sent without a click or a key";
    const focused = focusedFrame();
    if (focused === null || (source !== focused.window &&
        !(focused.opaque && isDescendantFrame(source, focused.window)))) {
      return "[Vimo] Dropping frame links of a frame the user is not acting in";
    }
    if (spentFrame === focused.window) return "[Vimo] Dropping frame links beyond one a click or key";
    const now = Date.now();
    while (acceptedFrameLinks.length > 0 && now - acceptedFrameLinks[0] >= 1000) acceptedFrameLinks.shift();
    if (acceptedFrameLinks.length >= FRAME_LINKS_PER_SECOND) return "[Vimo] Too many frame links at once; dropping them";
    acceptedFrameLinks.push(now);
    spentFrame = focused.window;
    watchSpentFrame();
    return null;
  }

  function admitFrameLink(source) {
    const refusal = frameLinkRefusal(source);
    // One line for a run of dropped links, not one for each.
    if (refusal !== null && refusal !== frameLinksDropping) console.warn(refusal);
    frameLinksDropping = refusal;
    return refusal === null;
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
    if (admitFrameLink(event.source)) routeFrameLink(event.source, data.url);
  });
  window.addEventListener("pagehide", () => {
    queuedFrameLinks.length = 0;
  });

  function onContentLoaded() {
    // Without the bridge (never the case in the top frame, where it is injected first) none of
    // what follows can work, so none of it is installed.
    const core = window.__VIMO_NATIVE__.core;
    invoke = (command, args) => core.invoke(command, args);
    config = window.vimoConfig || {};
    forceInternal = config.force_internal_navigation === true;
    internal = window.createInternalUrlMatcher(config.internal_url_regex);

    window.addEventListener("click", (event) => window.handleProtocolLinkClick(event, handleExternalLink), false);
    window.addEventListener("click", handleUnhandledNewTab, false);
    document.addEventListener("click", detectAnchorElementClick, true);
    document.addEventListener("auxclick", (event) => {
      if (event.button !== 1) return;
      const target = event.target;
      if (!target || typeof target.closest !== "function") return;
      openInBrowserGesture(event, closestLink(target, false));
    }, true);

    engineOpen = window.open;
    window.open = replacementOpen;
    frameRouter = routeExternalFrameLink;
    for (const queued of queuedFrameLinks.splice(0)) routeFrameLink(queued.source, queued.url);
  }

  window.isDownloadableFile = isDownloadableFile;
  window.getFilenameFromUrl = getFilenameFromUrl;
  window.downloadFile = downloadFile;
  window.downloadImage = downloadImage;
  window.showDownloadError = showDownloadError;
  window.isChinesePage = isChinesePage;
  window.handleExternalLink = handleExternalLink;
  document.addEventListener("DOMContentLoaded", onContentLoaded);
})();
