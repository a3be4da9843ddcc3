// The page harness itself: the two things page-script tests silently depend on.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, mock, test } from "node:test";

import { advance, loadPage } from "./support/page.mjs";

const dir = mkdtempSync(join(tmpdir(), "vimo-page-harness-"));
after(() => rmSync(dir, { recursive: true, force: true }));

function script(name, text) {
  const path = join(dir, name);
  writeFileSync(path, text);
  return path;
}

test("mocked time drives the timers and Date of scripts loaded in order into one window", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: 1_000 });
  const first = script("first.js", "var ticks = []; var started = Date.now();");
  const second = script(
    "second.js",
    "setInterval(() => ticks.push(Date.now() - started), 300); setTimeout(() => { document.title = marker; }, 1000);",
  );
  const page = loadPage({ scripts: [first, second], nodeDate: true, before: (w) => { w.marker = "done"; } });

  advance(t.mock.timers, 999);
  assert.deepEqual([...page.window.ticks], [300, 600, 900]); // copied out of the window's realm
  assert.equal(page.document.title, "");
  advance(t.mock.timers, 1);
  assert.equal(page.document.title, "done");
  assert.deepEqual(page.errors, []);
  page.close();
});

test("an exception in a listener is collected with the script's file name; one at load throws", () => {
  const listener = script("listener.js", 'document.addEventListener("click", () => { null.x; });');
  const page = loadPage({ scripts: [listener] });
  page.document.body.click();
  assert.equal(page.errors.length, 1);
  assert.ok(page.errors[0] instanceof page.window.TypeError);
  assert.match(page.errors[0].stack, /listener\.js:1/);
  page.close();

  const broken = script("broken.js", "throw new Error('broken at load');");
  assert.throws(() => loadPage({ scripts: [broken] }), /broken at load/);
});
