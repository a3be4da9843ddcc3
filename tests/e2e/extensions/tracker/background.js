// Tracker's background page: follows the first tab through the site's first load, a navigation
// the extension starts to a page that is slow to answer, an address the page changes itself, the
// page's icon and a navigation of the page's own to a page without one, reporting what the tab
// says at each step and what its frame really shows.
const send = (what) => fetch(REPORT, { method: 'POST', body: JSON.stringify(what) });
const shown = (tab) => ({
  url: tab.url, title: tab.title, status: tab.status,
  pendingUrl: tab.pendingUrl === undefined ? null : tab.pendingUrl,
  favIconUrl: tab.favIconUrl === undefined ? null : tab.favIconUrl,
});
const documentTitle = (id) => browser.tabs.executeScript(id, { code: 'document.title' })
  .then(([title]) => title, (error) => 'failed: ' + error.message);

let step = 'first';
browser.tabs.onUpdated.addListener(async (id, change, tab) => {
  if (id !== 1) return;
  send({ change });
  if (change.favIconUrl) send({ step: 'icon', tab: shown(tab) });
  try {
    if (step === 'first' && change.status === 'complete' && tab.url === SITE) {
      step = 'slow';
      // No content script of this extension runs in the tab: a message finds the tab but no one
      // to answer it.
      const message = await browser.tabs.sendMessage(id, 'anyone?')
        .then(() => 'answered', (error) => error.message);
      send({ step: 'first', tab: shown(tab), frame: await documentTitle(id), message });
      await browser.tabs.update(id, { url: SLOW });
    } else if (step === 'slow' && change.status === 'loading') {
      step = 'slow loading';
      const now = await browser.tabs.get(id);
      send({ step: 'slow loading', tab: shown(now), frame: await documentTitle(id) });
    } else if (step === 'slow loading' && change.status === 'complete') {
      step = 'pushed';
      send({ step: 'slow', tab: shown(tab), frame: await documentTitle(id) });
      await browser.tabs.executeScript(id, {
        code: "history.pushState({}, '', 'pushed#here')",
      });
    } else if (step === 'pushed' && change.url) {
      step = 'icon';
      send({ step: 'pushed', tab: shown(await browser.tabs.get(id)) });
    } else if (step === 'icon' && change.favIconUrl) {
      step = 'leaving';
      await browser.tabs.executeScript(id, { code: `location.href = ${JSON.stringify(NEXT)}` });
    } else if (step === 'leaving' && change.status === 'loading' && tab.pendingUrl === NEXT) {
      step = 'next';
      send({ step: 'leaving', tab: shown(tab) });
    } else if (step === 'next' && change.status === 'complete') {
      step = 'done';
      send({ step: 'next', tab: shown(tab) });
    }
  } catch (error) {
    send({ failed: step, message: String(error && error.message) });
  }
});
