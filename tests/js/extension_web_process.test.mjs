import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, it } from "node:test";

import { openPage, settle } from "./support/document_start.mjs";
import { PAGE_SCRIPTS_DIR } from "./support/page.mjs";

// The scripts the content scripts' web-process module evaluates in an extension's world: each
// gives a function (or a value) that the module calls with its native functions.

// jsdom has constructable sheets but no adoptedStyleSheets; the stand-in keeps a frozen list
// like the engine's.
function withAdoptedSheets(page) {
  let adopted = Object.freeze([]);
  Object.defineProperty(page.document, "adoptedStyleSheets", {
    configurable: true,
    get: () => adopted,
    set: (list) => (adopted = Object.freeze([...list])),
  });
  return () => page.document.adoptedStyleSheets.map((sheet) => sheet.cssRules[0].cssText);
}

describe("extension_lazy_api.js", () => {
  // A content script's world: `build` stands for making the API, which defines `browser` and
  // `chrome` as fixed values and returns its `deliver`.
  function lazyPage({ buildWorks = true } = {}) {
    const page = openPage();
    const told = [];
    const delivered = [];
    let builds = 0;
    const api = { runtime: {} };
    const build = () => {
      builds += 1;
      if (!buildWorks) return null;
      for (const name of ["browser", "chrome"]) {
        Object.defineProperty(page.window, name, { value: api, configurable: false });
      }
      return (text, respond) => {
        delivered.push(text);
        respond('{"listeners":1}');
      };
    };
    const send = (text, callback) => {
      told.push(JSON.parse(text));
      assert.equal(typeof callback, "function");
    };
    const deliver = page.run("extension_lazy_api")(build, send);
    return { page, deliver, told, delivered, api, builds: () => builds };
  }

  it("makes the API at the first access to browser or chrome, once", () => {
    const { page, api, builds } = lazyPage();
    assert.equal(builds(), 0);
    assert.equal(page.window.chrome, api);
    assert.equal(page.window.browser, api);
    assert.equal(builds(), 1);
  });

  it("answers no listener until the API is made, then hands events to it", () => {
    const { page, deliver, delivered } = lazyPage();
    const answers = [];
    deliver("first", (text) => answers.push(text));
    void page.window.browser;
    deliver("second", (text) => answers.push(text));
    assert.deepEqual(answers, ['{"listeners":0}', '{"listeners":1}']);
    assert.deepEqual(delivered, ["second"]);
  });

  it("tries once when the API cannot be made, and leaves both names undefined", () => {
    const { page, deliver, builds } = lazyPage({ buildWorks: false });
    assert.equal(page.window.browser, undefined);
    assert.equal(page.window.chrome, undefined);
    assert.equal(builds(), 1);
    const answers = [];
    deliver("event", (text) => answers.push(text));
    assert.deepEqual(answers, ['{"listeners":0}']);
  });

  it("tells the app of the context at once, when it is hidden and when it comes back from the cache", () => {
    const { page, told } = lazyPage();
    const { window } = page;
    const transition = (type, persisted) => {
      const event = new window.Event(type);
      Object.defineProperty(event, "persisted", { value: persisted });
      window.dispatchEvent(event);
    };
    transition("pagehide", true);
    transition("pageshow", false);
    transition("pageshow", true);
    assert.deepEqual(
      told.map(({ method, args }) => [method, [...args]]),
      [["context.open", []], ["context.close", []], ["context.open", []]],
    );
  });
});

describe("extension styles", () => {
  it("extension_styles.js removes one sheet per removal of the same text, the latest first", () => {
    const page = openPage();
    withAdoptedSheets(page);
    const styles = page.run("extension_styles");
    styles.insert("a { color: red; }");
    styles.insert("b { color: blue; }");
    styles.insert("a { color: red; }");
    const [firstA, b, secondA] = page.document.adoptedStyleSheets;
    assert.notEqual(firstA, secondA);
    styles.remove("a { color: red; }");
    assert.deepEqual([...page.document.adoptedStyleSheets], [firstA, b]);
    styles.remove("a { color: red; }");
    styles.remove("a { color: red; }");
    styles.remove("never added {}");
    assert.deepEqual([...page.document.adoptedStyleSheets], [b]);
    styles.insert("a { color: red; }");
    assert.equal(page.document.adoptedStyleSheets.length, 2);
    assert.deepEqual(page.errors, []);
  });

  it("content_script_styles.js adopts each text as a sheet after the document's own", () => {
    const page = openPage();
    const sheets = withAdoptedSheets(page);
    const own = new page.window.CSSStyleSheet();
    own.replaceSync("p { margin: 0px; }");
    page.document.adoptedStyleSheets = [own];
    page.run("content_script_styles")(page.window.JSON.parse('["a { color: red; }", "b { color: blue; }"]'));
    assert.deepEqual(sheets(), ["p { margin: 0px; }", "a { color: red; }", "b { color: blue; }"]);
  });
});

describe("content_script_schedule.js", () => {
  it("runs the end stage once the document is parsed and the idle stage in a later task", async () => {
    const page = openPage();
    const stages = [];
    page.run("content_script_schedule")((stage) => stages.push(stage));
    assert.deepEqual(stages, []);
    await page.loaded();
    assert.deepEqual(stages, ["end"]);
    await page.clock.advance(0);
    assert.deepEqual(stages, ["end", "idle"]);
  });

  it("runs the end stage at once in a document already parsed", async () => {
    const page = openPage();
    await page.loaded();
    const stages = [];
    page.run("content_script_schedule")((stage) => stages.push(stage));
    assert.deepEqual(stages, ["end"]);
    await page.clock.advance(0);
    assert.deepEqual(stages, ["end", "idle"]);
  });
});

describe("extension_await.js", () => {
  // [what the app's script gave, as code in the page, what reaches settle]
  const cases = [
    ["42", null],
    ["({ then() {} })", null],
    ["Promise.resolve(5)", [true, 5]],
    ["Promise.reject(new TypeError('bad'))", [false, { message: "bad" }]],
    ["Promise.reject('plain')", [false, { value: "plain" }]],
  ];
  for (const [code, expected] of cases) {
    it(`${code} ${expected ? `settles as ${JSON.stringify(expected)}` : "is no promise"}`, async () => {
      const page = openPage();
      const settled = [];
      const taken = page.run("extension_await")(page.evaluate(code), (...args) => settled.push(args));
      assert.equal(taken, expected !== null);
      await settle();
      assert.equal(JSON.stringify(settled), JSON.stringify(expected ? [expected] : []));
    });
  }
});

describe("frame_parent_address.js", () => {
  it("is empty in a top frame and the parent's address in a frame it made", () => {
    const page = openPage({ url: "https://site.example/page" });
    assert.equal(page.run("frame_parent_address"), "");
    const frame = page.document.createElement("iframe");
    page.document.body.append(frame);
    // Run in the about:blank frame's own window, as the module runs it in the frame's world.
    const text = readFileSync(resolve(PAGE_SCRIPTS_DIR, "frame_parent_address.js"), "utf8");
    assert.equal(frame.contentWindow.eval(text), "https://site.example/page");
  });
});

describe("context_menu_read.js", () => {
  it("reads the selection up to the limit and the address of the node's document", () => {
    const page = openPage({ url: "https://site.example/menu", html: "<p>hello world</p>" });
    const read = page.run("context_menu_read");
    const paragraph = page.document.querySelector("p");
    page.window.getSelection().selectAllChildren(paragraph);
    // [node under the pointer, limit, expected]
    const cases = [
      [paragraph, 65536, ["hello world", "https://site.example/menu"]],
      [paragraph.firstChild, 5, ["hello", "https://site.example/menu"]],
      [page.document, 0, ["", "https://site.example/menu"]],
    ];
    for (const [node, limit, expected] of cases) assert.deepEqual([...read(node, limit)], expected);
  });
});
