import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage } from "./support/document_start.mjs";

// An engine's custom highlight registry, reduced to what the page can observe: names mapped to
// highlights holding ranges.
function installHighlights(window) {
  window.CSS = { highlights: new Map() };
  window.Highlight = class {
    constructor(...ranges) {
      this.ranges = ranges;
    }
  };
}

function findPage(html, { enable_find = true, userAgent, highlights = false } = {}) {
  const page = openPage({ html: `<!doctype html><body>${html}</body>` });
  page.window.vimoConfig = { enable_find };
  if (userAgent) Object.defineProperty(page.window.navigator, "userAgent", { value: userAgent });
  // jsdom has no custom highlights: the fallback marks are what these tests see unless asked.
  if (highlights) installHighlights(page.window);
  page.run("find");
  return page;
}

const rangeText = (range) => range.startContainer.data.slice(range.startOffset, range.endOffset);

const counter = (page) => page.document.querySelector("[data-vimo-find-counter]").textContent;
const status = (page) => page.document.querySelector("[data-vimo-find-status]").textContent;
const marks = (page) => [...page.document.querySelectorAll("mark[data-vimo-find]")].map((m) => m.textContent);

describe("find panel", () => {
  it("finds visible text case-insensitively, without overlaps, skipping what is not page text", () => {
    const page = findPage(`<p>aaaa AA</p><input value="aa"><textarea>aa</textarea><script>"aa"</script>
      <div contenteditable="true"><b>aa</b></div><div hidden>aa</div>
      <div aria-hidden="true"><p><i>aa</i></p></div><div style="display:none">aa</div>`);
    page.window.vimoFind.open();
    const state = page.window.vimoFind.search("aa");
    assert.equal(state.matchCount, 4);
    assert.deepEqual(marks(page), ["aa", "aa", "AA", "aa"]);
    assert.equal(counter(page), "1/4");
  });

  it("caps the count at 1000 and marks it", () => {
    const cases = [[999, "1/999"], [1000, "1/1000+"], [1500, "1/1000+"]];
    for (const [count, expected] of cases) {
      const page = findPage(`<p>${"x ".repeat(count)}</p>`);
      page.window.vimoFind.open();
      page.window.vimoFind.search("x");
      assert.equal(counter(page), expected, String(count));
    }
  });

  it("wraps around, reports no results, and clears everything on close", () => {
    const page = findPage("<p>one two one</p>");
    const find = page.window.vimoFind;
    find.open();
    find.search("one");
    assert.equal(find.next().activeIndex, 1);
    assert.equal(find.next().activeIndex, 0);
    assert.equal(find.previous().activeIndex, 1);
    assert.equal(page.document.querySelector("mark[data-vimo-find-active]").textContent, "one");
    find.search("zzz");
    assert.equal(counter(page), "0/0");
    assert.equal(status(page), "No results");
    find.search("one");
    find.close();
    assert.deepEqual(marks(page), []);
    assert.equal(page.document.querySelector("p").childNodes.length, 1);
    assert.equal(page.document.querySelector("p").textContent, "one two one");
  });

  it("follows page changes while open, not its own typing", async () => {
    const page = findPage("<p id=p>cat</p>");
    const find = page.window.vimoFind;
    find.open();
    find.search("cat");
    page.document.getElementById("p").append(" cat");
    await page.clock.advance(119);
    assert.equal(find.getState().matchCount, 1);
    await page.clock.advance(2);
    assert.equal(find.getState().matchCount, 2);
  });

  it("opens on Control+F, goes back on Control+Shift+G, and leaves a key the page took", () => {
    const page = findPage("<p>dog dog</p>");
    const press = (init) => page.window.dispatchEvent(new page.window.KeyboardEvent("keydown", { cancelable: true, ...init }));
    press({ key: "f", ctrlKey: true });
    assert.equal(page.window.vimoFind.getState().isOpen, true);
    page.window.vimoFind.search("dog");
    press({ key: "G", ctrlKey: true, shiftKey: true });
    assert.equal(page.window.vimoFind.getState().activeIndex, 1);
    const taken = new page.window.KeyboardEvent("keydown", { key: "g", ctrlKey: true, cancelable: true });
    taken.preventDefault();
    page.window.dispatchEvent(taken);
    assert.equal(page.window.vimoFind.getState().activeIndex, 1);
    const mac = findPage("", { userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)" });
    assert.equal(mac.window.vimoFind.getFindShortcutAction({ key: "f", ctrlKey: true }), "");
  });

  it("is inert without enable_find", () => {
    const page = findPage("<p>x</p>", { enable_find: false });
    assert.equal(page.window.vimoFind.open().isOpen, false);
    assert.equal(page.document.getElementById("vimo-find-panel"), null);
  });

  it("registers every match and the current one as custom highlights, leaving the page's text alone", () => {
    const page = findPage("<p>Tea, tea <b>and</b> TEA</p><p>tea</p>", { highlights: true });
    const find = page.window.vimoFind;
    const registry = page.window.CSS.highlights;
    find.open();
    find.search("tea");
    assert.deepEqual(registry.get("vimo-find-match").ranges.map(rangeText), ["Tea", "tea", "TEA", "tea"]);
    assert.deepEqual(registry.get("vimo-find-active").ranges.map(rangeText), ["Tea"]);
    find.previous();
    const [active] = registry.get("vimo-find-active").ranges;
    assert.equal(active.startContainer.parentElement, page.document.querySelectorAll("p")[1]);
    assert.equal(counter(page), "4/4");
    assert.deepEqual(marks(page), []);
    assert.equal(page.document.querySelector("p").childNodes.length, 3);
    find.close();
    assert.equal(registry.size, 0);
  });

  it("search while closed highlights without showing the panel", () => {
    const page = findPage("<p>a b a</p>");
    page.window.vimoFind.search("a");
    assert.deepEqual(marks(page), ["a", "a"]);
    page.window.vimoFind.close();
    assert.deepEqual(marks(page), []);
  });
});
