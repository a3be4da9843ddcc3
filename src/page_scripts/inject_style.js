// __VIMO_INJECT_STYLE__(css, id): adds the program's style sheets so that they apply even on
// pages whose content security policy blocks style elements.
//
// A style element is tried first because it keeps the document's cascade order, imports
// included. When the policy blocks it (no sheet), the CSS goes into a constructable sheet on
// document.adoptedStyleSheets, unless it has an import rule: constructable sheets drop those
// silently, so such CSS keeps the (blocked) style element rather than half-applying.
(function () {
  "use strict";

  if (typeof window.__VIMO_INJECT_STYLE__ === "function") return;

  // id -> the constructable sheet made for it, for the life of the document.
  const sheetsById = new Map();

  // Tokens at each position, first match wins: a comment (possibly unclosed), a double- or
  // single-quoted string, an escape, an at-keyword. Comments, strings and escapes are skipped so
  // that "@import" inside them, or an at sign written as an escape, does not count. Made on first
  // use: only a page whose policy blocks style elements ever needs it.
  const ESCAPE = "\\\\(?:[0-9a-f]{1,6}[\\t\\n\\f\\r ]?|[^\\n\\r\\f])";
  let token = null;
  function tokenPattern() {
    if (token === null) {
      token = new RegExp(
        [
          "/\\*[\\s\\S]*?(?:\\*/|$)", // comment, to the end of the text when unclosed
          '"(?:\\\\[\\s\\S]|[^"\\\\])*"', // "string"
          "'(?:\\\\[\\s\\S]|[^'\\\\])*'", // 'string'
          ESCAPE,
          "@((?:[-a-z0-9_\\u0080-\\uffff]|" + ESCAPE + ")+)", // at-keyword, name captured
        ].join("|"),
        "gi",
      );
    }
    return token;
  }
  const NAME_PART = /\\([0-9a-f]{1,6})[\t\n\f\r ]?|\\([\s\S])|([\s\S])/gi;

  function decodeName(raw) {
    return raw.replace(NAME_PART, function (_, hex, escaped, plain) {
      if (hex !== undefined) {
        const code = parseInt(hex, 16);
        return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "\ufffd";
      }
      return escaped !== undefined ? escaped : plain;
    });
  }

  function hasImportRule(css) {
    const pattern = tokenPattern();
    pattern.lastIndex = 0;
    let match;
    while ((match = pattern.exec(css)) !== null) {
      if (match[1] !== undefined && decodeName(match[1]).toLowerCase() === "import") return true;
    }
    return false;
  }

  function isAdopted(sheet) {
    return Array.prototype.indexOf.call(document.adoptedStyleSheets, sheet) !== -1;
  }

  // Returns the adopted sheet, or null when this engine or this CSS cannot use one.
  function adoptSheet(css) {
    try {
      if (typeof CSSStyleSheet !== "function" || !document.adoptedStyleSheets) return null;
      if (hasImportRule(css)) return null;
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      return isAdopted(sheet) ? sheet : null;
    } catch (error) {
      return null;
    }
  }

  window.__VIMO_INJECT_STYLE__ = function (css, id) {
    if (id) {
      const existing = document.getElementById(id);
      if (existing) return existing;
      if (sheetsById.has(id)) {
        const sheet = sheetsById.get(id);
        try {
          if (isAdopted(sheet)) return sheet;
        } catch (error) {
          // An unreadable list counts as the sheet being gone.
        }
        sheetsById.delete(id);
      }
    }

    const style = document.createElement("style");
    if (id) style.id = id;
    style.textContent = css;
    const parent = document.head || document.body || document.documentElement;
    if (parent) parent.appendChild(style);
    if (style.sheet) return style;

    const sheet = adoptSheet(css);
    if (!sheet) return style;
    if (id) sheetsById.set(id, sheet);
    style.remove();
    return sheet;
  };
})();
