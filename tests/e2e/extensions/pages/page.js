// The extension's own page: its API comes from the app, its storage too. What it shows and what
// it counted goes to the test's server (report.js, written by the test, names it).
// Framed by a site's page, it is only a document: it says so and has no API to use.
if (typeof browser === 'undefined') {
  fetch(REPORT, {
    method: 'POST',
    body: JSON.stringify({ framed: location.pathname.slice(1), chrome: typeof chrome }),
  });
} else addEventListener('DOMContentLoaded', async () => {
  const where = location.pathname.slice(1);
  const heading = document.getElementById('heading');
  heading.textContent = browser.i18n.getMessage('heading', [where]);
  const stored = await browser.storage.local.get({ opened: {} });
  stored.opened[where] = (stored.opened[where] || 0) + 1;
  await browser.storage.local.set({ opened: stored.opened });
  const viaCallback = await new Promise((resolve) => chrome.storage.local.get('opened', resolve));
  fetch(REPORT, {
    method: 'POST',
    body: JSON.stringify({
      where, heading: heading.textContent, id: browser.runtime.id, origin: location.origin,
      opened: viaCallback.opened[where], url: browser.runtime.getURL('x.png'),
      native: typeof window.__VIMO_NATIVE__,
    }),
  });
});
