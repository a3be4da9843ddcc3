// The keeper's content script: counts its page loads in storage.sync and writes into the page's
// document every storage change it hears, its own and the background's answer to it.
const heard = [];
browser.storage.onChanged.addListener((changes, area) => {
  for (const key of Object.keys(changes)) {
    heard.push(area + ':' + key + ':' + JSON.stringify(changes[key].newValue ?? null));
  }
  document.documentElement.dataset.keeper = JSON.stringify({
    heard, session: typeof browser.storage.session,
  });
});
(async () => {
  // Once the background is there (messages wait for it), so that it hears the change.
  await browser.runtime.sendMessage('here').catch(() => {});
  const { n } = await browser.storage.sync.get({ n: 0 });
  await browser.storage.sync.set({ n: n + 1 });
})();
