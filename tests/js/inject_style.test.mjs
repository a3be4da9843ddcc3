import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage } from "./support/document_start.mjs";

// The engine under a content security policy that blocks style elements: their `sheet` stays
// null. jsdom has constructable sheets but no adoptedStyleSheets; the stand-in keeps a frozen
// list like the engine's. `adoption` can make the engine ignore assignments.
function blockedPage({ adoptedList = true, adoption = "works" } = {}) {
  const page = openPage();
  const { window } = page;
  Object.defineProperty(window.HTMLStyleElement.prototype, "sheet", { get: () => null, configurable: true });
  if (adoptedList) {
    let adopted = Object.freeze([]);
    Object.defineProperty(window.document, "adoptedStyleSheets", {
      configurable: true,
      get: () => adopted,
      set: (list) => {
        if (adoption === "works") adopted = Object.freeze([...list]);
      },
    });
  }
  page.run("inject_style");
  return { page, inject: window.__VIMO_INJECT_STYLE__ };
}

function plainPage() {
  const page = openPage();
  page.run("inject_style");
  return { page, inject: page.window.__VIMO_INJECT_STYLE__ };
}

describe("__VIMO_INJECT_STYLE__ with style elements", () => {
  it("appends a style element with the id to the head", () => {
    const { page, inject } = plainPage();
    const element = inject("a { color: red; }", "vimo-find-style");
    assert.equal(element.tagName, "STYLE");
    assert.equal(element.parentNode, page.document.head);
    assert.equal(element.id, "vimo-find-style");
    assert.equal(element.textContent, "a { color: red; }");
    assert.ok(element.sheet);
  });

  it("returns an existing element with the id unchanged, and injects again once it is gone", () => {
    const { page, inject } = plainPage();
    const first = inject("a { color: red; }", "x");
    assert.equal(inject("a { color: blue; }", "x"), first);
    assert.equal(first.textContent, "a { color: red; }");
    first.remove();
    const second = inject("a { color: blue; }", "x");
    assert.notEqual(second, first);
    assert.equal(page.document.getElementById("x").textContent, "a { color: blue; }");
  });

  it("returns any element that already has the id, even one the page made", () => {
    const { page, inject } = plainPage();
    const mine = page.document.createElement("div");
    mine.id = "taken";
    page.document.body.append(mine);
    assert.equal(inject("a {}", "taken"), mine);
    assert.equal(page.document.querySelectorAll("style").length, 0);
  });

  it("adds a new element on every call without an id", () => {
    const { page, inject } = plainPage();
    inject("a {}");
    inject("a {}", "");
    assert.equal(page.document.querySelectorAll("style").length, 2);
    assert.equal(page.document.querySelector("style").hasAttribute("id"), false);
  });

  // what the document lacks, where the element goes
  const parents = [
    ["head", (document) => document.body],
    ["head and body", (document) => document.documentElement],
  ];
  for (const [missing, expected] of parents) {
    it(`uses the next parent when the document has no ${missing}`, () => {
      const { page, inject } = plainPage();
      page.document.head.remove();
      if (missing === "head and body") page.document.body.remove();
      assert.equal(inject("a {}").parentNode, expected(page.document));
    });
  }

  it("is defined once: an existing function is kept", () => {
    const page = openPage();
    page.evaluate("window.__VIMO_INJECT_STYLE__ = function mine() { return 'mine'; };");
    page.run("inject_style");
    assert.equal(page.window.__VIMO_INJECT_STYLE__("a {}"), "mine");
  });
});

describe("__VIMO_INJECT_STYLE__ when style elements are blocked", () => {
  it("adopts a constructable sheet as the last one and removes the element", () => {
    const { page, inject } = blockedPage();
    const earlier = new page.window.CSSStyleSheet();
    page.document.adoptedStyleSheets = [earlier];
    const sheet = inject("a { color: red; }", "x");
    assert.ok(sheet instanceof page.window.CSSStyleSheet);
    assert.equal(sheet.cssRules[0].selectorText, "a");
    assert.deepEqual([...page.document.adoptedStyleSheets], [earlier, sheet]);
    assert.equal(page.document.getElementById("x"), null);
    assert.equal(page.document.querySelectorAll("style").length, 0);
  });

  it("gives the same sheet for the same id while adopted, and a new one once the page dropped it", () => {
    const { page, inject } = blockedPage();
    const sheet = inject("a {}", "x");
    assert.equal(inject("b {}", "x"), sheet);
    assert.equal(page.document.adoptedStyleSheets.length, 1);
    page.document.adoptedStyleSheets = [];
    const again = inject("b {}", "x");
    assert.notEqual(again, sheet);
    assert.deepEqual([...page.document.adoptedStyleSheets], [again]);
  });

  it("treats an unreadable adopted list as the sheet being gone", () => {
    const { page, inject } = blockedPage();
    const sheet = inject("a {}", "x");
    let adopted = [sheet];
    Object.defineProperty(page.document, "adoptedStyleSheets", {
      get() {
        throw new Error("unreadable");
      },
      set(list) {
        adopted = list;
      },
      configurable: true,
    });
    assert.equal(inject("a {}", "x").tagName, "STYLE");
    assert.deepEqual(adopted, [sheet]);
  });

  // what the engine lacks or does, given CSS without imports
  const withoutFallback = [
    ["no adoptedStyleSheets", { adoptedList: false }, () => {}],
    ["no constructable sheets", {}, (window) => (window.CSSStyleSheet = undefined)],
    ["a sheet that cannot be filled", {}, (window) => (window.CSSStyleSheet.prototype.replaceSync = () => { throw new Error("no"); })],
    ["an adopted list that ignores the new sheet", { adoption: "ignored" }, () => {}],
  ];
  for (const [name, options, change] of withoutFallback) {
    it(`keeps the blocked element given ${name}`, () => {
      const { page, inject } = blockedPage(options);
      change(page.window);
      const element = inject("a {}", "x");
      assert.equal(element.tagName, "STYLE");
      assert.equal(page.document.getElementById("x"), element);
    });
  }

  it("keeps a detached element's CSS as a sheet when the document has no root", () => {
    const { page, inject } = blockedPage();
    page.document.documentElement.remove();
    assert.ok(inject("a {}") instanceof page.window.CSSStyleSheet);
  });

  // CSS, whether it holds an import rule (then the blocked element is kept)
  const importRules = [
    ["@import url(a.css);", true],
    ["@IMPORT url(a.css);", true],
    ["a { color: red } @import 'b.css';", true],
    ["@media print { a {} }\n@import url(a.css);", true],
    ["@\\69mport url(a.css);", true], // hexadecimal escape
    ["@\\000069mport url(a.css);", true], // six digits
    ["@\\69 mport url(a.css);", true], // the escape ends at one blank
    ["@\\49MPORT url(a.css);", true],
    ["@im\\port url(a.css);", true], // escaped letter
    ["a{} \\\\@import url(a.css);", true], // an escaped backslash does not hide the at sign
    ['"unclosed @import url(a.css);', true], // no closing quote: not a string
    ["/* @import url(a.css); */ a {}", false],
    ["a {} /* unclosed @import url(a.css);", false],
    ['a::before { content: "@import url(a.css)"; }', false],
    ["a::before { content: '@import'; }", false],
    ['a::before { content: "\\"@import"; }', false], // escaped quote inside a string
    ["\\@import url(a.css);", false], // the at sign is an escape
    ["@\\40import url(a.css);", false], // an escaped at sign is part of the name
    ["@importer {}", false],
    ["@import-rules {}", false],
    ["@imports {}", false],
    ["@import2 {}", false],
    ["@import_x {}", false],
    ["@import\u00e9 {}", false], // a non-ASCII name character
    ["@\\0mport url(a.css);", false], // code 0 decodes to U+FFFD
    ["@\\110000mport url(a.css);", false], // above U+10FFFF
    ["@media screen { a {} }", false],
  ];
  for (const [css, hasImport] of importRules) {
    it(`${hasImport ? "keeps the element for" : "adopts"} ${JSON.stringify(css)}`, () => {
      const { page, inject } = blockedPage();
      const result = inject(css, "x");
      assert.equal(result.tagName === "STYLE", hasImport);
      assert.equal(page.document.adoptedStyleSheets.length, hasImport ? 0 : 1);
    });
  }
});
