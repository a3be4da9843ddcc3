// Paints a transparent title bar with the colour along the page's top edge, so that the bar
// reads as part of the page. Only injected into windows whose title bar is transparent.
(function () {
  "use strict";

  const SAMPLE_POINTS = [0.25, 0.5, 0.75];
  const MIN_ALPHA = 128; // below this a colour counts as see-through
  const DEBOUNCE_MS = 150;
  // Single-page applications repaint their header without touching the root or the body.
  const RECHECK_MS = 1500;
  const WATCHED = ["class", "style", "data-theme"];

  let lastSent = "";
  let warned = false;
  let probe = null;
  let scheduled = false;

  function key(color) {
    return color.red + "," + color.green + "," + color.blue;
  }

  // A 1x1 canvas resolves every colour syntax the engine knows into sRGB bytes.
  function probeContext() {
    if (!probe) {
      const canvas = document.createElement("canvas");
      canvas.width = 1;
      canvas.height = 1;
      probe = canvas.getContext("2d", { willReadFrequently: true }) || null;
    }
    return probe;
  }

  function colorOf(value) {
    if (!value || value === "transparent") return null;
    const context = probeContext();
    if (!context) return null;
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = "rgba(0, 0, 0, 0)";
    context.fillStyle = value; // a value the engine does not understand is ignored
    context.fillRect(0, 0, 1, 1);
    const data = context.getImageData(0, 0, 1, 1).data;
    if (data[3] < MIN_ALPHA) return null;
    return { red: data[0], green: data[1], blue: data[2] };
  }

  function backgroundAt(x) {
    for (let element = document.elementFromPoint(x, 0); element; element = element.parentElement) {
      const color = colorOf(getComputedStyle(element).backgroundColor);
      if (color) return color;
    }
    return null;
  }

  // The colour at the first sample point whose colour recurs further right, else the middle one:
  // a sidebar or a logo under one sample point does not decide the bar.
  function pageTopColor() {
    const width = window.innerWidth;
    if (!width) return null;
    const samples = SAMPLE_POINTS.map(function (fraction) {
      return backgroundAt(Math.floor(width * fraction));
    });
    const keys = samples.map(function (sample) {
      return sample ? key(sample) : "";
    });
    for (let i = 0; i < keys.length; i++) {
      if (keys[i] && keys.indexOf(keys[i], i + 1) !== -1) return samples[i];
    }
    return samples[1];
  }

  function themeColor() {
    for (const meta of document.querySelectorAll('meta[name="theme-color"]')) {
      if (meta.hasAttribute("media")) {
        try {
          if (typeof window.matchMedia !== "function" || !window.matchMedia(meta.getAttribute("media")).matches) continue;
        } catch (error) {
          continue;
        }
      }
      const color = colorOf(meta.getAttribute("content"));
      if (color) return color;
    }
    return null;
  }

  function update() {
    scheduled = false;
    const color = pageTopColor() || themeColor();
    if (!color) return;
    const colorKey = key(color);
    if (colorKey === lastSent) return;
    const native = window.__VIMO_NATIVE__;
    const invoke = native && native.core && native.core.invoke;
    // Nothing is recorded without a bridge, so the colour goes out once one exists.
    if (typeof invoke !== "function") return;
    lastSent = colorKey;
    // A refused colour is not retried: a page outside the configured origins has no grant.
    Promise.resolve(invoke("set_title_bar_color", color)).catch(function (error) {
      if (warned) return;
      warned = true;
      console.warn("[Vimo] Failed to color the title bar:", error);
    });
  }

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    setTimeout(update, DEBOUNCE_MS);
  }

  function start() {
    update();
    const observer = new MutationObserver(schedule);
    for (const element of [document.documentElement, document.body]) {
      if (element) observer.observe(element, { attributes: true, attributeFilter: WATCHED });
    }
    window.addEventListener("load", schedule);
    window.addEventListener("resize", schedule);
    if (typeof window.matchMedia === "function") {
      window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", schedule);
    }
    setInterval(schedule, RECHECK_MS);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
