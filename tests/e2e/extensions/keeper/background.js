// The keeper's background: notes in storage.local what it hears of its own life (installed,
// updated, started, alarms), reloads itself once at its first alarm, and answers the content
// script's storage.sync changes with a change of its own.
let chain = Promise.resolve();
function push(entry) {
  chain = chain.then(async () => {
    const { events } = await browser.storage.local.get({ events: [] });
    await browser.storage.local.set({ events: events.concat([entry]) });
  });
  return chain;
}

browser.runtime.onInstalled.addListener((details) =>
  push(details.reason + ':' + (details.previousVersion || '')));
browser.runtime.onStartup.addListener(() => push('startup'));

browser.alarms.onAlarm.addListener(async (alarm) => {
  await push('alarm:' + alarm.name + ':' + (typeof alarm.scheduledTime));
  const { reloaded } = await browser.storage.local.get({ reloaded: false });
  if (!reloaded) {
    await browser.storage.local.set({ reloaded: true });
    browser.runtime.reload();
  }
});

browser.storage.onChanged.addListener((changes, area) => {
  if (area === 'sync' && changes.n) {
    browser.storage.local.set({
      heard: { area, newValue: changes.n.newValue, oldValue: changes.n.oldValue ?? null },
    });
  }
});

(async () => {
  const before = await browser.alarms.getAll();
  await push('alarms-at-start:' + before.map((alarm) => alarm.name).join(','));
  // One far off, which a reload must end, and one soon.
  browser.alarms.create('far', { delayInMinutes: 10 });
  browser.alarms.create('tick', { delayInMinutes: 0.01 });
  await browser.storage.session.set({ s: 1 });
  const session = await browser.storage.session.get('s');
  const browserInfo = await browser.runtime.getBrowserInfo();
  const platform = await new Promise((resolve) => chrome.runtime.getPlatformInfo(resolve));
  // Addresses the app refuses, then the one it opens once the keeper is gone.
  const uninstall = [];
  for (const url of ['ftp://127.0.0.1/bye', 'http://127.0.0.1/' + 'a'.repeat(1024)]) {
    await browser.runtime.setUninstallURL(url).then(() => uninstall.push('kept'),
                                                   (e) => uninstall.push(e.message));
  }
  await browser.runtime.setUninstallURL('http://127.0.0.1:9/keeper-bye?from=keeper');
  const french = await browser.i18n.detectLanguage(
    "L'homme est né libre, et partout il est dans les fers.");
  const garbage = await new Promise((resolve) => chrome.i18n.detectLanguage('123 456 !!!', resolve));
  await browser.storage.local.set({
    facts: {
      session: session.s, browser: browserInfo.name, os: platform.os, uninstall,
      languages: [french, garbage],
    },
  });
})().catch((e) => push('error:' + e.message));
