// A page caught at document start: still loading, with virtual timers on its window
// (fake_clock.mjs), so that a test can run scripts before DOMContentLoaded, then let the content
// load and step through time with the scripts' observers and promises settling in between, as
// in a browser's event loop. Built on loadPage().
import { PAGE_SCRIPTS_DIR, fillShellNames, loadPage } from "./page.mjs";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import { FakeClock } from "./fake_clock.mjs";

export const BLANK = "<!doctype html><html><head></head><body></body></html>";

export function openPage({ html = BLANK, url = "https://app.example/" } = {}) {
  let clock;
  const page = loadPage({ html, url, before: (window) => (clock = new FakeClock(window)) });
  return {
    window: page.window,
    document: page.document,
    clock,
    console: page.console,
    errors: page.errors,
    // Runs src/page_scripts/<name>.js; `suffix` is text the shell appends (e.g. a call).
    run(name, suffix = "") {
      const path = resolve(PAGE_SCRIPTS_DIR, `${name}.js`);
      return page.run(fillShellNames(readFileSync(path, "utf8"), path) + suffix, path);
    },
    // Runs code in the page, as a page script would.
    evaluate(code) {
      return page.run(code, "page.js");
    },
    // Resolves once DOMContentLoaded has been dispatched.
    loaded() {
      const { document } = page;
      if (document.readyState !== "loading") return Promise.resolve();
      return new Promise((done) => document.addEventListener("DOMContentLoaded", () => done()));
    },
  };
}

// Lets pending promise reactions and mutation-observer callbacks run.
export function settle() {
  return new Promise((done) => setImmediate(done));
}
