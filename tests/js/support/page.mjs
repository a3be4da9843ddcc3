// Loads page scripts into a jsdom document the way the shell injects them: the source file with
// the names of shell_names.h filled in, run at document start, under the script's own file name
// so that a failure points at src/page_scripts/<name>.js:<line>.
import fs from "node:fs";
import vm from "node:vm";
import { JSDOM, VirtualConsole } from "jsdom";

import { FakeClock } from "./fake_clock.mjs";

const SCRIPTS = new URL("../../../src/page_scripts/", import.meta.url);

function readNames() {
  const header = fs.readFileSync(new URL("shell_names.h", SCRIPTS), "utf8");
  const names = {};
  for (const [, key, value] of header.matchAll(/^inline constexpr std::string_view (k[A-Za-z]+) = "([^"]*)";$/gm)) {
    names[key] = value;
  }
  return names;
}

export const shellNames = readNames();

export function scriptText(name) {
  const source = fs.readFileSync(new URL(`${name}.js`, SCRIPTS), "utf8");
  return source.replace(/@(k[A-Za-z]+)@/g, (placeholder, key) => {
    if (!(key in shellNames)) throw new Error(`${name}.js: unknown name ${placeholder}`);
    return shellNames[key];
  });
}

export const BLANK = "<!doctype html><html><head></head><body></body></html>";

// A document still loading, with fake timers on its window. `console` collects what the page
// logs ({level, args}); `errors` collects exceptions thrown in event listeners and timers.
export function openPage({ html = BLANK, url = "https://app.example/" } = {}) {
  const virtualConsole = new VirtualConsole();
  const console = [];
  const errors = [];
  for (const level of ["log", "info", "warn", "error"]) {
    virtualConsole.on(level, (...args) => console.push({ level, args }));
  }
  virtualConsole.on("jsdomError", (error) => errors.push(error));
  const dom = new JSDOM(html, { url, runScripts: "outside-only", virtualConsole });
  const window = dom.window;
  const clock = new FakeClock(window);
  const context = dom.getInternalVMContext();

  return {
    window,
    document: window.document,
    clock,
    console,
    errors,
    // Runs src/page_scripts/<name>.js; `suffix` is text the shell appends (e.g. a call).
    run(name, suffix = "") {
      return new vm.Script(scriptText(name) + suffix, { filename: `vimo://page_scripts/${name}.js` }).runInContext(context);
    },
    // Runs code in the page, as a page script would.
    evaluate(code) {
      return new vm.Script(code, { filename: "page.js" }).runInContext(context);
    },
    // Resolves once DOMContentLoaded has been dispatched.
    loaded() {
      if (window.document.readyState !== "loading") return Promise.resolve();
      return new Promise((resolve) => window.document.addEventListener("DOMContentLoaded", () => resolve()));
    },
  };
}

// Lets pending promise reactions and mutation-observer callbacks run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
