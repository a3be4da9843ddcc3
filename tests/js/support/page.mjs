// Loads page scripts into a fresh jsdom window, the way the web view injects them: in order, into
// one window, before anything else runs. Each page gets its own window; nothing leaks between
// tests.
//
//   import { loadPage } from "./support/page.mjs";
//   const page = loadPage({ scripts: ["find.js"], html: "<p>text</p>",
//                           before: (window) => { window.webkit = fakeBridge(); } });
//   page.window.document.querySelector("p") ...
//   assert.deepEqual(page.errors, []);
//   page.close();
//
// Objects made by the scripts belong to the window's realm: assert.deepEqual (strict) compares
// prototypes too, so copy them out first ([...page.window.list], {...obj}) or compare JSON.
//
// Timers: jsdom runs window.setTimeout/setInterval on Node's timers, looked up at each call, so
// node:test's mock.timers drives them; enable it before loadPage() when the scripts start timers
// while loading. Date inside the window is the window's own; pass `nodeDate: true` to give the
// window Node's Date, so that mock.timers' Date mock reaches the scripts too. Move time with
// advance() below rather than one big mock.timers.tick().
import { readFileSync } from "node:fs";
import { isAbsolute, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

import { JSDOM, VirtualConsole } from "jsdom";

export const PAGE_SCRIPTS_DIR = fileURLToPath(new URL("../../../src/page_scripts/", import.meta.url));

const CONSOLE_LEVELS = ["log", "info", "warn", "error", "debug", "trace", "dir"];

// loadPage(options) -> Page
//   scripts   file names in src/page_scripts/ (or absolute paths), run in order
//   html      the document (default: an empty page)
//   url       the document's address (default "https://app.vimo.test/")
//   before    function(window) run before the scripts: put fakes of native objects in place
//   nodeDate  give the window Node's (mockable) Date
// A script that throws while loading makes loadPage throw. Exceptions thrown later (in timers,
// event listeners) do not surface by themselves: they are collected in page.errors, which a
// test should check.
export function loadPage({
  scripts = [],
  html = "<!doctype html><html><head></head><body></body></html>",
  url = "https://app.vimo.test/",
  before,
  nodeDate = false,
} = {}) {
  const errors = [];
  const notImplemented = [];
  const consoleMessages = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (error) => {
    if (error.type === "not-implemented") notImplemented.push(error.message);
    else errors.push(error.cause ?? error);
  });
  for (const level of CONSOLE_LEVELS) {
    virtualConsole.on(level, (...args) => consoleMessages.push({ level, args }));
  }

  const dom = new JSDOM(html, { url, runScripts: "outside-only", pretendToBeVisual: true, virtualConsole });
  const { window } = dom;
  if (nodeDate) window.Date = globalThis.Date;
  if (before) before(window);

  const page = {
    dom,
    window,
    document: window.document,
    errors,
    notImplemented,
    console: consoleMessages,
    // Runs more code in the window, e.g. what the native side would evaluate.
    run(code, filename = "evaluated.js") {
      return new vm.Script(code, { filename }).runInContext(dom.getInternalVMContext());
    },
    close() {
      window.close();
    },
  };
  try {
    for (const script of scripts) {
      const path = isAbsolute(script) ? script : resolve(PAGE_SCRIPTS_DIR, script);
      // The file name goes with the code, so stacks and page.errors point at "find.js:42".
      page.run(fillShellNames(readFileSync(path, "utf8"), path), path);
    }
  } catch (error) {
    window.close();
    throw error;
  }
  return page;
}

// The names the shell gives its page objects, from src/page_scripts/shell_names.h. Scripts write
// them as "@kName@"; the build fills them in, and so does loadPage().
export const shellNames = Object.fromEntries(
  [...readFileSync(resolve(PAGE_SCRIPTS_DIR, "shell_names.h"), "utf8").matchAll(
    /^inline constexpr std::string_view (k[A-Za-z]+) = "([^"]*)";$/gm,
  )].map(([, key, value]) => [key, value]),
);

export function fillShellNames(text, path = "script") {
  return text.replace(/@(k[A-Za-z]+)@/g, (placeholder, key) => {
    if (!(key in shellNames)) throw new Error(`${path}: unknown name ${placeholder}`);
    return shellNames[key];
  });
}

// Moves mocked time forward by `ms` as a real clock would. Node 20's mock.timers.tick(ms) jumps
// the clock to the end first and then fires what was due, so an interval fires once instead of
// ms/period times, and timers set by those callbacks start from the late time. Stepping one
// millisecond at a time keeps every firing at its due time.
export function advance(timers, ms) {
  for (let i = 0; i < ms; i += 1) timers.tick(1);
}
