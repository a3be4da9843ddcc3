import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, it } from "node:test";

import { PAGE_SCRIPTS_DIR, loadPage } from "./support/page.mjs";

// The scripts the app runs in an extension's settings page and, after a restart, in its windows.
function script(name) {
  return readFileSync(resolve(PAGE_SCRIPTS_DIR, `${name}.js`), "utf8");
}

function loaded(page) {
  if (page.document.readyState === "complete") return Promise.resolve();
  return new Promise((done) => page.window.addEventListener("load", () => setImmediate(done)));
}

describe("settings page probes", () => {
  const cases = [
    ["settings_probe", undefined, ""],
    ["settings_probe", { state: "written", version: 1, id: "b1" }, "written 1 b1"],
    ["settings_snapshot", undefined, ""],
    ["settings_snapshot", { snapshot: '{"id":"s7"}' }, '{"id":"s7"}'],
  ];
  for (const [name, settings, expected] of cases) {
    it(`${name} with ${settings ? "vimoSettings" : "no vimoSettings"} gives ${JSON.stringify(expected)}`, () => {
      const page = loadPage({ before: (window) => settings && (window.vimoSettings = settings) });
      assert.equal(page.run(script(name)), expected);
      page.close();
    });
  }

  it("settings_restart asks the page to restart once and gives a number, whatever restart returns", () => {
    let restarts = 0;
    const page = loadPage({
      before: (window) => (window.vimoSettings = { restart: () => { restarts += 1; return { not: "text" }; } }),
    });
    assert.equal(page.run(script("settings_restart")), 0);
    assert.equal(restarts, 1);
    assert.equal(loadPage().run(script("settings_restart")), 0);
    page.close();
  });
});

describe("window reloads after an extension restarted", () => {
  // [script, the document's state when it runs, address, when the window reloads]
  const cases = [
    ["settings_reload", "complete", "https://app.vimo.test/", "now"],
    ["settings_reload", "loading", "https://app.vimo.test/", "after load"],
    ["settings_reload", "complete", "about:blank", "never"],
    ["settings_reload_while_loading", "loading", "https://app.vimo.test/", "after load"],
    ["settings_reload_while_loading", "complete", "https://app.vimo.test/", "never"],
    ["settings_reload_while_loading", "loading", "about:blank", "never"],
  ];
  for (const [name, state, url, expected] of cases) {
    it(`${name} in a ${state} ${url} reloads ${expected}`, async () => {
      const page = loadPage({ url });
      if (state === "complete") await loaded(page);
      assert.equal(page.document.readyState, state);
      // jsdom cannot navigate: each reload shows up as a "not implemented" notice.
      const reloads = () => page.notImplemented.filter((text) => text.includes("navigation")).length;
      page.run(script(name));
      const now = reloads();
      await loaded(page);
      const later = reloads() - now;
      assert.equal(now + later <= 1, true, "one reload at most");
      assert.equal(now === 1 ? "now" : later === 1 ? "after load" : "never", expected);
      page.close();
    });
  }
});
