// Tabber's popup: which tab is active and whether an app window has the focus, seen from a
// window of the extension's own (the road of an action popup that acts on "the current tab").
// It asks once its own window has taken the focus from the app's.
addEventListener('load', async () => {
  let current = await browser.windows.getCurrent();
  for (let tries = 0; current.focused && tries < 100; tries += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    current = await browser.windows.getCurrent();
  }
  const active = await browser.tabs.query({ active: true, currentWindow: true });
  const own = await browser.tabs.getCurrent();
  // A page window's complaint reaches the app's log as the background page's do.
  console.error('Tabber popup complains\non purpose');
  fetch(REPORT, {
    method: 'POST',
    body: JSON.stringify({
      popup: active.map((t) => t.id), focused: current.focused, own: String(own),
    }),
  });
});
