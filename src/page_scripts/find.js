// The in-page find panel (main frame, only with enable_find): case-insensitive search of the
// page's visible text with every match highlighted and the current one marked, following the page
// while open. The app menu's Find items call window.vimoFind; Control+F and Control+G also reach it
// from the page when nothing else took them.
(function () {
  "use strict";

  if (window.__VIMO_FIND_SCRIPT__) return;
  window.__VIMO_FIND_SCRIPT__ = true;

  const PANEL_ID = "vimo-find-panel";
  const STYLE_ID = "vimo-find-style";
  const MARK_ATTR = "data-vimo-find";
  const ACTIVE_ATTR = "data-vimo-find-active";
  const MATCH_HIGHLIGHT = "vimo-find-match";
  const ACTIVE_HIGHLIGHT = "vimo-find-active";
  const MAX_MATCHES = 1000;
  const SEARCH_DEBOUNCE_MS = 120;
  const SKIPPED_TAGS = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "INPUT", "TEXTAREA", "SELECT", "OPTION"]);

  const FIND_CSS = `
#${PANEL_ID}{position:fixed;top:14px;right:14px;z-index:2147483647;display:none;align-items:center;gap:6px;box-sizing:border-box;min-width:278px;max-width:min(420px,calc(100vw - 28px));padding:8px;border:1px solid rgba(0,0,0,0.14);border-radius:8px;background:rgba(255,255,255,0.96);color:#1f2328;box-shadow:0 10px 26px rgba(0,0,0,0.18);font:13px/1.4 system-ui,-apple-system,sans-serif;-webkit-backdrop-filter:blur(16px);backdrop-filter:blur(16px)}
#${PANEL_ID}[data-visible="true"]{display:flex}
#${PANEL_ID} input{flex:1 1 auto;min-width:0;height:28px;box-sizing:border-box;border:1px solid rgba(0,0,0,0.16);border-radius:6px;padding:0 8px;background:#fff;color:#1f2328;font:inherit;outline:none}
#${PANEL_ID} input:focus{border-color:#3b82f6;box-shadow:0 0 0 2px rgba(59,130,246,0.16)}
#${PANEL_ID} [data-vimo-find-counter]{flex:none;min-width:42px;color:#5f6b7a;text-align:center;font-size:12px;white-space:nowrap}
#${PANEL_ID} button{flex:none;width:28px;height:28px;border:none;border-radius:6px;background:transparent;color:#30363d;font:15px/1 system-ui,-apple-system,sans-serif;cursor:pointer}
#${PANEL_ID} button:hover{background:rgba(0,0,0,0.08)}
#${PANEL_ID} [data-vimo-find-status]{position:absolute;left:10px;top:calc(100% + 4px);color:#d1242f;font-size:12px;white-space:nowrap}
@media (prefers-color-scheme: dark){
#${PANEL_ID}{border-color:rgba(255,255,255,0.16);background:rgba(31,35,40,0.94);color:#f0f3f6;box-shadow:0 10px 26px rgba(0,0,0,0.36)}
#${PANEL_ID} input{border-color:rgba(255,255,255,0.18);background:rgba(255,255,255,0.08);color:#f0f3f6}
#${PANEL_ID} [data-vimo-find-counter]{color:#b7c0cc}
#${PANEL_ID} button{color:#f0f3f6}
#${PANEL_ID} button:hover{background:rgba(255,255,255,0.12)}
}
::highlight(${MATCH_HIGHLIGHT}){background:rgba(255,214,10,0.58);color:inherit}
::highlight(${ACTIVE_HIGHLIGHT}){background:rgba(255,149,0,0.9);color:inherit}
mark[${MARK_ATTR}]{background:rgba(255,214,10,0.58);color:inherit;padding:0}
mark[${MARK_ATTR}][${ACTIVE_ATTR}]{background:rgba(255,149,0,0.9)}
`;

  const config = window.vimoConfig || {};
  const enabled = config.enable_find === true;

  let panel = null;
  let input = null;
  let counter = null;
  let status = null;
  let matches = [];
  let activeIndex = -1;
  let query = "";
  let truncated = false;
  let marks = [];
  let observer = null;
  let searchTimer = null;
  let isOpen = false;

  function getState() {
    return {
      enabled: enabled,
      isOpen: isOpen,
      query: query,
      matchCount: matches.length,
      activeIndex: activeIndex,
      truncated: truncated,
    };
  }

  function isMacAgent() {
    return /macintosh|mac os x/i.test(navigator.userAgent || "");
  }

  function getFindShortcutAction(event) {
    if (!enabled || isMacAgent() || !event.ctrlKey || event.metaKey || event.altKey) return "";
    const key = String(event.key).toLowerCase();
    if (key === "f" && !event.shiftKey) return "open";
    if (key === "g") return event.shiftKey ? "previous" : "next";
    return "";
  }

  if (!enabled) {
    window.vimoFind = {
      open: getState,
      close: getState,
      next: getState,
      previous: getState,
      search: getState,
      getState: getState,
      getFindShortcutAction: () => "",
    };
    return;
  }

  function injectStyle() {
    if (document.getElementById(STYLE_ID)) return;
    if (typeof window.__VIMO_INJECT_STYLE__ === "function") {
      window.__VIMO_INJECT_STYLE__(FIND_CSS, STYLE_ID);
      return;
    }
    const style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = FIND_CSS;
    (document.head || document.body || document.documentElement).appendChild(style);
  }

  function button(text, label, action) {
    const element = document.createElement("button");
    element.type = "button";
    element.textContent = text;
    element.title = label;
    element.setAttribute("aria-label", label);
    element.addEventListener("click", action);
    return element;
  }

  function makePanel() {
    panel = document.createElement("div");
    panel.id = PANEL_ID;
    panel.setAttribute("role", "search");
    panel.setAttribute("aria-label", "Find in page");
    input = document.createElement("input");
    input.type = "search";
    input.setAttribute("autocomplete", "off");
    input.spellcheck = false;
    input.placeholder = "Find";
    input.setAttribute("aria-label", "Find in page");
    counter = document.createElement("span");
    counter.setAttribute("data-vimo-find-counter", "");
    counter.textContent = "0/0";
    status = document.createElement("span");
    status.setAttribute("data-vimo-find-status", "");
    panel.append(
      input, counter,
      button("<", "Find Previous", () => previous()),
      button(">", "Find Next", () => next()),
      button("x", "Close Find", () => close()),
      status,
    );
    input.addEventListener("input", () => scheduleSearch(input.value));
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        event.stopPropagation();
        if (event.shiftKey) previous();
        else next();
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close();
      }
    });
    (document.body || document.documentElement).appendChild(panel);
  }

  // The element's own reason to hide its text; an ancestor's is found on the way down.
  function hidesText(element) {
    return element === panel || SKIPPED_TAGS.has(element.tagName) ||
      element.isContentEditable === true || element.getAttribute("contenteditable") === "true" ||
      element.hidden === true || element.getAttribute("aria-hidden") === "true";
  }

  function isSkipped(element) {
    for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
      if (hidesText(node)) return true;
    }
    return false;
  }

  // Static ranges: live ones would be updated by the engine on every later change of the page.
  function textRange(node, start, end) {
    if (typeof StaticRange === "function") {
      return new StaticRange({ startContainer: node, startOffset: start, endContainer: node, endOffset: end });
    }
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    return range;
  }

  function collect(text) {
    const found = [];
    let limitReached = false;
    if (text === "" || !document.body || typeof document.createTreeWalker !== "function" ||
        isSkipped(document.body)) {
      return { found: found, limitReached: false };
    }
    const needle = text.toLocaleLowerCase();
    // A skipped element is rejected with its whole subtree, so each element is looked at once
    // rather than once per text node below it.
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => {
        if (node.nodeType === 1) return hidesText(node) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
        return node.data !== "" ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      },
    });
    for (let node = walker.nextNode(); node && !limitReached; node = walker.nextNode()) {
      const haystack = node.data.toLocaleLowerCase();
      let from = 0;
      for (;;) {
        const at = haystack.indexOf(needle, from);
        if (at < 0) break;
        const end = at + needle.length;
        found.push({ node: node, start: at, end: end, range: textRange(node, at, end), mark: null });
        if (found.length >= MAX_MATCHES) {
          limitReached = true;
          break;
        }
        from = at + Math.max(needle.length, 1);
      }
    }
    return { found: found, limitReached: limitReached };
  }

  function hasHighlightApi() {
    return !!(window.CSS && window.CSS.highlights) &&
      typeof window.Highlight === "function";
  }

  function highlight() {
    if (hasHighlightApi()) {
      window.CSS.highlights.set(MATCH_HIGHLIGHT, new window.Highlight(...matches.map((m) => m.range)));
      showActive();
      return;
    }
    // Wrapping splits text nodes: within a node, the last match first keeps earlier offsets valid
    // (matches are in document order). The node keeps the text before the match.
    for (let i = matches.length - 1; i >= 0; i--) {
      const match = matches[i];
      try {
        const parent = match.node.parentNode;
        if (!parent || match.end > match.node.length) continue;
        const text = match.node.splitText(match.start);
        text.splitText(match.end - match.start);
        const mark = document.createElement("mark");
        mark.setAttribute(MARK_ATTR, "");
        parent.replaceChild(mark, text);
        mark.appendChild(text);
        match.mark = mark;
        marks.push(mark);
      } catch (_) {
        match.mark = null;
      }
    }
    showActive();
  }

  function showActive() {
    if (hasHighlightApi()) {
      if (activeIndex >= 0) {
        window.CSS.highlights.set(ACTIVE_HIGHLIGHT, new window.Highlight(matches[activeIndex].range));
      } else {
        window.CSS.highlights.delete(ACTIVE_HIGHLIGHT);
      }
      return;
    }
    matches.forEach((match, index) => {
      if (!match.mark) return;
      if (index === activeIndex) match.mark.setAttribute(ACTIVE_ATTR, "");
      else match.mark.removeAttribute(ACTIVE_ATTR);
    });
  }

  function clearHighlights() {
    if (hasHighlightApi()) {
      window.CSS.highlights.delete(MATCH_HIGHLIGHT);
      window.CSS.highlights.delete(ACTIVE_HIGHLIGHT);
    }
    // Only the fallback makes marks; a walk of a large document for none would cost every search.
    if (hasHighlightApi() && marks.length === 0) return;
    const parents = new Set();
    for (const mark of document.querySelectorAll(`mark[${MARK_ATTR}]`)) {
      const parent = mark.parentNode;
      if (!parent) continue;
      parent.replaceChild(document.createTextNode(mark.textContent), mark);
      parents.add(parent);
    }
    for (const parent of parents) parent.normalize();
    marks = [];
  }

  function updateCounter() {
    if (!counter) return;
    const current = activeIndex >= 0 ? activeIndex + 1 : 0;
    counter.textContent = `${current}/${matches.length}${truncated ? "+" : ""}`;
    status.textContent = query !== "" && matches.length === 0 ? "No results" : "";
  }

  function scrollToActive() {
    if (activeIndex < 0) return;
    const match = matches[activeIndex];
    const target = match.mark || (match.range.startContainer && match.range.startContainer.parentElement);
    if (target && typeof target.scrollIntoView === "function") {
      target.scrollIntoView({ block: "center", inline: "nearest" });
    }
  }

  function observe() {
    if (!isOpen || typeof MutationObserver !== "function" || !document.body) return;
    if (!observer) {
      observer = new MutationObserver((records) => {
        if (!isOpen || query === "") return;
        if (records.every((record) => panel && panel.contains(record.target))) return;
        scheduleSearch(query);
      });
    }
    observer.observe(document.body, { childList: true, characterData: true, subtree: true });
  }

  function stopObserving() {
    if (observer) observer.disconnect();
  }

  function cancelScheduled() {
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = null;
  }

  function scheduleSearch(text) {
    cancelScheduled();
    searchTimer = setTimeout(() => {
      searchTimer = null;
      runSearch(text);
    }, SEARCH_DEBOUNCE_MS);
  }

  function runSearch(text) {
    cancelScheduled();
    query = text === undefined ? query : String(text);
    // The script's own marks must not look like a page change.
    stopObserving();
    clearHighlights();
    if (query === "") {
      matches = [];
      activeIndex = -1;
      truncated = false;
      updateCounter();
    } else {
      const { found, limitReached } = collect(query);
      matches = found;
      truncated = limitReached;
      activeIndex = matches.length > 0 ? 0 : -1;
      highlight();
      updateCounter();
      scrollToActive();
    }
    if (isOpen) observe();
    return getState();
  }

  function step(direction) {
    if (query === "" && input && input.value !== "") runSearch(input.value);
    if (matches.length === 0) return getState();
    activeIndex = (activeIndex + direction + matches.length) % matches.length;
    showActive();
    updateCounter();
    scrollToActive();
    return getState();
  }

  function next() {
    return step(1);
  }

  function previous() {
    return step(-1);
  }

  function open() {
    if (!panel) {
      injectStyle();
      makePanel();
    }
    panel.setAttribute("data-visible", "true");
    isOpen = true;
    observe();
    const focus = () => {
      input.focus();
      input.select();
    };
    if (typeof window.requestAnimationFrame === "function") window.requestAnimationFrame(focus);
    else setTimeout(focus, 0);
    if (input.value !== "") runSearch(input.value);
    else updateCounter();
    return getState();
  }

  function close() {
    cancelScheduled();
    isOpen = false;
    if (panel) panel.removeAttribute("data-visible");
    clearHighlights();
    stopObserving();
    matches = [];
    activeIndex = -1;
    truncated = false;
    updateCounter();
    return getState();
  }

  function search(text) {
    if (input) input.value = String(text);
    return runSearch(String(text));
  }

  window.vimoFind = {
    open: open,
    close: close,
    next: next,
    previous: previous,
    search: search,
    getState: getState,
    getFindShortcutAction: getFindShortcutAction,
  };

  // The sheet goes in now, while the document is nearly empty: its ::highlight rules apply to
  // every element, so adding it to a large page later restyles the whole page (about 0.4 s on a
  // 5 MB page) in the middle of the first search.
  injectStyle();

  // Bubble phase: a page with a find of its own takes the key first and keeps it.
  window.addEventListener("keydown", (event) => {
    if (event.defaultPrevented) return;
    const action = getFindShortcutAction(event);
    if (action === "") return;
    event.preventDefault();
    window.vimoFind[action]();
  }, false);
})();
