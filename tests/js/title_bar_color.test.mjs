import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage } from "./support/document_start.mjs";

// jsdom has no layout and no canvas. The stand-ins: elementFromPoint answers from a list of
// columns (x below a column's right edge hits its element), and a 2-D context that understands
// rgb(), rgba() and a few names, ignoring anything else as a real one does.
const NAMED = { red: [255, 0, 0, 1], blue: [0, 0, 255, 1], green: [0, 128, 0, 1], transparent: [0, 0, 0, 0] };

function parseColor(value) {
  const text = String(value).trim().toLowerCase();
  if (text in NAMED) return NAMED[text];
  const match = /^rgba?\(\s*(\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\s*\)$/.exec(text);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3]), match[4] === undefined ? 1 : Number(match[4])] : null;
}

function installFakeCanvas(window) {
  window.HTMLCanvasElement.prototype.getContext = function () {
    let fill = [0, 0, 0, 0];
    let pixel = [0, 0, 0, 0];
    return {
      set fillStyle(value) {
        const parsed = parseColor(value);
        if (parsed) fill = parsed;
      },
      clearRect() {
        pixel = [0, 0, 0, 0];
      },
      fillRect() {
        // Source over a cleared pixel: the fill itself.
        pixel = [fill[0], fill[1], fill[2], Math.round(fill[3] * 255)];
      },
      getImageData() {
        return { data: Uint8ClampedArray.from(pixel) };
      },
    };
  };
}

// Three columns of the 1024-pixel-wide page: samples at 256, 512 and 768.
const COLUMNS_HTML =
  '<!doctype html><html><head></head><body><div id="left"></div><div id="middle"></div><div id="right"></div></body></html>';

async function titleBarPage({ html = COLUMNS_HTML, answer = () => Promise.resolve(null), bridge = true, setup } = {}) {
  const page = openPage({ html });
  const { window, document } = page;
  installFakeCanvas(window);
  const probes = [];
  const columns = [
    [300, "left"],
    [600, "middle"],
    [Infinity, "right"],
  ];
  document.elementFromPoint = (x, y) => {
    probes.push([x, y]);
    const id = columns.find(([edge]) => x < edge)[1];
    return document.getElementById(id) ?? document.body;
  };
  const calls = [];
  if (bridge) {
    window.__VIMO_NATIVE__ = {
      core: {
        invoke(command, args) {
          calls.push([command, { ...args }]);
          return answer();
        },
      },
    };
  }
  setup?.(window);
  page.run("title_bar_color");
  await page.loaded();
  const paint = (id, color) => (document.getElementById(id).style.backgroundColor = color);
  const sent = () => calls.map(([command, args]) => (command === "set_title_bar_color" ? `${args.red},${args.green},${args.blue}` : command));
  return { page, calls, probes, paint, sent };
}

function columnsHtml(left, middle, right, extra = "") {
  const div = (id, color) => `<div id="${id}"${color ? ` style="background-color: ${color}"` : ""}></div>`;
  return `<!doctype html><html><head>${extra}</head><body>${div("left", left)}${div("middle", middle)}${div("right", right)}</body></html>`;
}

describe("title-bar colour", () => {
  // left, middle, right backgrounds, what is sent when the content has loaded
  const samples = [
    ["red", "blue", "red", "255,0,0"],
    ["red", "blue", "green", "0,0,255"],
    [null, "red", "red", "255,0,0"],
    ["blue", "red", "red", "255,0,0"],
    [null, null, "red", null],
    ["rgba(0, 0, 255, 0.4)", "red", null, "255,0,0"],
  ];
  for (const [left, middle, right, expected] of samples) {
    it(`samples ${left}, ${middle}, ${right} and sends ${expected ?? "nothing"}`, async () => {
      const { sent } = await titleBarPage({ html: columnsHtml(left, middle, right) });
      assert.deepEqual(sent(), expected ? [expected] : []);
    });
  }

  it("walks up past see-through backgrounds (alpha 0.4 is 102 of 255)", async () => {
    const html = columnsHtml("rgba(0, 0, 255, 0.4)", "red", null).replace("<body>", '<body style="background-color: green">');
    // left and right both reach the green body, which recurs: green wins over the middle.
    const { sent } = await titleBarPage({ html });
    assert.deepEqual(sent(), ["0,128,0"]);
  });

  it("samples the top edge at whole pixels", async () => {
    const { probes } = await titleBarPage({ setup: (window) => (window.innerWidth = 1001) });
    assert.deepEqual(probes.slice(0, 3), [
      [250, 0],
      [500, 0],
      [750, 0],
    ]);
  });

  // theme-color tags, whether the system is dark, what is sent when the top edge has no colour
  const themeColors = [
    ['<meta name="theme-color" content="rgb(1, 2, 3)">', false, "1,2,3"],
    ['<meta name="theme-color" content="nonsense"><meta name="theme-color" content="rgb(1, 2, 3)">', false, "1,2,3"],
    ['<meta name="theme-color" media="(prefers-color-scheme: dark)" content="rgb(9, 9, 9)"><meta name="theme-color" content="rgb(1, 2, 3)">', false, "1,2,3"],
    ['<meta name="theme-color" media="(prefers-color-scheme: dark)" content="rgb(9, 9, 9)"><meta name="theme-color" content="rgb(1, 2, 3)">', true, "9,9,9"],
    ['<meta name="theme-color" content="rgba(1, 2, 3, 0.2)">', false, null],
    ['<meta name="description" content="red">', false, null],
  ];
  for (const [tags, dark, expected] of themeColors) {
    it(`falls back to ${tags} (${dark ? "dark" : "light"} system): ${expected ?? "nothing"}`, async () => {
      const setup = (window) => (window.matchMedia = (query) => ({ matches: dark && query === "(prefers-color-scheme: dark)", addEventListener() {} }));
      const { sent } = await titleBarPage({ html: columnsHtml(null, null, null, tags), setup });
      assert.deepEqual(sent(), expected ? [expected] : []);
    });
  }

  it("skips a tag with a media query when queries cannot be evaluated", async () => {
    const tags = '<meta name="theme-color" media="all" content="rgb(9, 9, 9)"><meta name="theme-color" content="rgb(1, 2, 3)">';
    const { sent } = await titleBarPage({ html: columnsHtml(null, null, null, tags) });
    assert.deepEqual(sent(), ["1,2,3"]);
  });

  it("has no page colour in a window of width 0", async () => {
    const tags = '<meta name="theme-color" content="rgb(1, 2, 3)">';
    const { sent, probes } = await titleBarPage({ html: columnsHtml("red", "red", "red", tags), setup: (window) => (window.innerWidth = 0) });
    assert.deepEqual(sent(), ["1,2,3"]);
    assert.equal(probes.length, 0);
  });

  it("sends a colour once, and again only after it changed: A, B, A is three sends", async () => {
    const { page, paint, sent } = await titleBarPage({ html: columnsHtml("red", "red", "red") });
    await page.clock.advance(3000);
    assert.deepEqual(sent(), ["255,0,0"]);
    for (const color of ["blue", "red"]) {
      for (const id of ["left", "middle", "right"]) paint(id, color);
      await page.clock.advance(1500 + 150);
    }
    assert.deepEqual(sent(), ["255,0,0", "0,0,255", "255,0,0"]);
  });

  it("updates 150 ms after the first change of the root or the body, not the last", async () => {
    const { page, paint, sent } = await titleBarPage({ html: columnsHtml("red", "red", "red") });
    for (const id of ["left", "middle", "right"]) paint(id, "blue");
    page.document.body.className = "a";
    await page.clock.advance(100);
    page.document.body.className = "b";
    await page.clock.advance(49);
    assert.deepEqual(sent(), ["255,0,0"]);
    await page.clock.advance(1);
    assert.deepEqual(sent(), ["255,0,0", "0,0,255"]);
  });

  it("schedules on resize and every 1500 ms, for headers repainted out of sight", async () => {
    const { page, paint, sent } = await titleBarPage({ html: columnsHtml("red", "red", "red") });
    paint("middle", "blue");
    paint("right", "blue");
    page.window.dispatchEvent(new page.window.Event("resize"));
    await page.clock.advance(150);
    assert.deepEqual(sent(), ["255,0,0", "0,0,255"]);
    paint("left", "green");
    paint("middle", "green");
    await page.clock.advance(1500 - 150 - 1);
    assert.equal(sent().length, 2);
    await page.clock.advance(1 + 150);
    assert.deepEqual(sent().at(-1), "0,128,0");
  });

  it("warns once when the native side refuses, and does not retry the refused colour", async () => {
    const { page, paint, sent } = await titleBarPage({
      html: columnsHtml("red", "red", "red"),
      answer: () => Promise.reject("Command set_title_bar_color not allowed by ACL"),
    });
    await page.clock.advance(3000);
    for (const id of ["left", "middle", "right"]) paint(id, "blue");
    await page.clock.advance(3000);
    assert.deepEqual(sent(), ["255,0,0", "0,0,255"]);
    const warnings = page.console.filter((entry) => entry.level === "warn");
    assert.deepEqual(warnings.map((entry) => entry.args), [["[Vimo] Failed to color the title bar:", "Command set_title_bar_color not allowed by ACL"]]);
  });

  it("records nothing without the native bridge, and sends once it exists", async () => {
    const { page } = await titleBarPage({ html: columnsHtml("red", "red", "red"), bridge: false });
    await page.clock.advance(3000);
    const calls = [];
    page.window.__VIMO_NATIVE__ = { core: { invoke: (command, args) => (calls.push([command, { ...args }]), Promise.resolve(null)) } };
    await page.clock.advance(1500 + 150);
    assert.deepEqual(calls, [["set_title_bar_color", { red: 255, green: 0, blue: 0 }]]);
    assert.deepEqual(page.errors, []);
  });
});
