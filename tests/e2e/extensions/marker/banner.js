// Shows a banner made with the extension's own API, and counts the pages it was shown on in
// storage.local.
const banner = document.createElement('div');
banner.id = 'marker-banner';
banner.textContent = browser.i18n.getMessage('greeting', ['user']);
banner.dataset.id = browser.runtime.id;
banner.dataset.url = browser.runtime.getURL('/icon.png');
banner.dataset.start = startState + (pageScriptsRanFirst ? ' late' : '');
banner.dataset.pageGlobal = typeof window.pageGlobal;
window.contentGlobal = 'content';
document.body.appendChild(banner);
browser.storage.local.get({ shown: 0 }).then((stored) => {
  const shown = stored.shown + 1;
  return browser.storage.local.set({ shown }).then(() => {
    banner.dataset.shown = String(shown);
  });
}).catch((error) => {
  banner.dataset.shown = 'error: ' + error.message;
});
