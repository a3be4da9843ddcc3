import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage, settle } from "./support/document_start.mjs";

describe("site styles", () => {
  async function styled(url, config = {}, hideDecorations = false) {
    const page = openPage({ url });
    page.window.vimoConfig = { hide_window_decorations: hideDecorations, ...config };
    page.window.hasImmersiveHeader = (object) => object.hide_window_decorations === true;
    page.run("style");
    await page.loaded();
    const sheet = (id) => page.document.getElementById(id)?.textContent ?? null;
    return { content: sheet("vimo-content-style"), top: sheet("vimo-top-padding-style") };
  }

  it("gives a site's rules to its own hosts and subdomains only", async () => {
    const own = await styled("https://m.youtube.com/watch");
    assert.match(own.content, /masthead-ad/);
    const lookalike = await styled("https://notyoutube.com/");
    assert.equal(lookalike.content, "html::-webkit-scrollbar{display:none !important}\n");
    const off = await styled("https://www.youtube.com/", { site_styles: false });
    assert.equal(off.content, "html::-webkit-scrollbar{display:none !important}");
  });

  it("adds only the drag strip under hidden decorations on this desktop", async () => {
    assert.equal((await styled("https://www.youtube.com/")).top, null);
    const hidden = await styled("https://www.youtube.com/", {}, true);
    assert.match(hidden.top, /^#vimo-top-dom\{/);
    assert.doesNotMatch(hidden.top, /ytmusic/);
  });
});

describe("full-screen polyfill", () => {
  function polyfilled({ engineSupport = false, refuse = false } = {}) {
    const page = openPage({ html: `<!doctype html><head></head><body>
      <div id=before></div><div id=outer><div id=player style="width: 320px"><video></video></div><p id=after></p></div></body>` });
    if (engineSupport) Object.defineProperty(page.document, "fullscreenEnabled", { value: true, configurable: true });
    const state = { fullscreen: false, calls: [] };
    page.window.__VIMO_NATIVE__ = { window: { getCurrentWindow: () => ({
      setFullscreen: (value) => {
        state.calls.push(value);
        if (refuse) return Promise.reject("Command plugin:window|set_fullscreen not allowed by ACL");
        state.fullscreen = value;
        return Promise.resolve(null);
      },
      isFullscreen: () => Promise.resolve(state.fullscreen),
    }) } };
    page.run("fullscreen_polyfill");
    return { page, state };
  }

  it("installs nothing where the engine has element full screen", async () => {
    const { page } = polyfilled({ engineSupport: true });
    await page.clock.advance(200);
    assert.equal(page.document.getElementById("vimo-fullscreen-style"), null);
    assert.equal(page.window.__VIMO_FULLSCREEN_POLYFILL__, undefined);
  });

  it("moves the requested subtree over the page and puts it back with its inline styles", async () => {
    const { page, state } = polyfilled();
    await page.clock.advance(100);
    const { document } = page;
    const player = document.getElementById("player");
    const events = [];
    document.addEventListener("fullscreenchange", () => events.push(document.fullscreenElement?.id ?? null));
    await player.requestFullscreen();
    assert.equal(document.fullscreenElement, player);
    assert.equal(player.parentNode, document.body);
    assert.ok(player.classList.contains("vimo-fullscreen-element"));
    // The window left full screen by itself: the monitor restores the page.
    state.fullscreen = false;
    await page.clock.advance(500);
    await settle();
    assert.equal(document.fullscreenElement, null);
    assert.equal(player.nextSibling, document.getElementById("after"));
    assert.equal(player.style.width, "320px");
    assert.equal(player.style.position, "");
    assert.deepEqual(events, ["player", "player", null, null]);
  });

  it("a refused window leaves the player untouched and rejects", async () => {
    const { page } = polyfilled({ refuse: true });
    await page.clock.advance(100);
    const player = page.document.getElementById("player");
    await assert.rejects(player.requestFullscreen(), /not allowed/);
    assert.equal(player.parentNode.id, "outer");
    assert.equal(page.document.fullscreenElement, null);
  });
});
