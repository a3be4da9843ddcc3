// The page's context menu on images, videos and links: download, copy the address, open in the
// browser. Main frame only, at document start; installed when the content has loaded.
(function () {
  "use strict";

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

  // Taken now, at document start, from the link scripts that ran before: a site script that
  // later defines its own downloadFile must not change what the menu does.
  const isDownloadableFile = window.isDownloadableFile;
  const getFilenameFromUrl = window.getFilenameFromUrl;
  const downloadFile = window.downloadFile;
  const downloadImage = window.downloadImage;
  const isChinesePage = window.isChinesePage;
  const closestLink = window.vimoClosestLink;
  const linkAddress = window.vimoLinkAddress;

  // The command bridge, taken when the content has loaded.
  let invoke = null;
  let menuTexts = MENU_TEXTS.en;

  function preventAndStop(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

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
    const link = media ? null : linkAddress(closestLink(target, true)).url || null;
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

  function onContentLoaded() {
    const core = window.__VIMO_NATIVE__.core;
    invoke = (command, args) => core.invoke(command, args);
    menuTexts = isChinesePage() ? MENU_TEXTS.zh : MENU_TEXTS.en;

    document.addEventListener("contextmenu", handleContextMenu, true);
    document.addEventListener("click", hideMenu, false);
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") hideMenu();
    }, false);
  }

  document.addEventListener("DOMContentLoaded", onContentLoaded);
})();
