// Tabber's background page: reports what it hears of the app's tabs and windows, and once the
// first tab has loaded, asks about it and runs scripts in it.
const send = (what) => fetch(REPORT, { method: 'POST', body: JSON.stringify(what) });
const failed = (step) => (error) => send({ failed: step, message: String(error && error.message) });

browser.tabs.onCreated.addListener((tab) => send({ event: 'created', id: tab.id }));
browser.tabs.onActivated.addListener((info) => send({ event: 'activated', id: info.tabId }));
browser.tabs.onUpdated.addListener((id, change, tab) => {
  if (change.status === 'complete') {
    send({ event: 'complete', id, url: tab.url });
    // The first window shows about:blank until the extensions have loaded.
    if (id === 1 && tab.url.startsWith('http:')) check(tab);
  }
});
browser.windows.onFocusChanged.addListener((id) => send({ event: 'focus', id }));

let checked = false;
async function check(tab) {
  if (checked) return;
  checked = true;
  try {
    const all = await browser.tabs.query({});
    const active = await browser.tabs.query({ active: true, currentWindow: true });
    const byUrl = await browser.tabs.query({ url: 'http://127.0.0.1/*' });
    const none = await browser.tabs.query({ url: 'https://elsewhere.test/*' });
    // The content script has run but never touched the API: nothing in the tab listens yet.
    const unheard = await browser.tabs.sendMessage(tab.id, 'anyone?')
      .then((answer) => 'answered: ' + answer, (error) => error.message);
    const values = await browser.tabs.executeScript(tab.id, {
      code: "document.title + '|' + typeof browser.runtime.sendMessage + '|' + typeof pageGlobal",
    });
    // A promise's value, as it settles.
    const later = await browser.tabs.executeScript(tab.id, {
      code: "new Promise((resolve) => setTimeout(() => resolve({ later: document.title }), 50))",
    });
    await browser.tabs.executeScript(tab.id, { file: '/mark.js' });
    const answer = await browser.tabs.sendMessage(tab.id, 'hello');
    // Red wins over blue by its selector until it is taken away again.
    const red = { code: 'html body { background: rgb(200, 0, 0) !important; }' };
    await browser.tabs.insertCSS(tab.id, red);
    await browser.tabs.insertCSS(tab.id, { code: 'body { background: rgb(0, 0, 200) !important; }' });
    await browser.tabs.removeCSS(tab.id, red);
    const refused = [];
    for (const code of ['throw new Error("on purpose")', 'Promise.reject(new Error("later"))']) {
      await browser.tabs.executeScript(tab.id, { code })
        .catch((error) => { refused.push(error.message); });
    }
    // scripting: a function with its arguments, a file whose stack names it, a style sheet in
    // and out again; each answer per frame.
    const target = { tabId: tab.id };
    const scripted = await browser.scripting.executeScript({
      target, func: (suffix) => document.title + suffix, args: ['!'],
    });
    const stack = await browser.scripting.executeScript({ target, files: ['stack.js'] });
    const green = { target, css: 'body { color: rgb(0, 128, 0) !important; }' };
    const colour = { target, func: () => getComputedStyle(document.body).color };
    await browser.scripting.insertCSS(green);
    const coloured = await browser.scripting.executeScript(colour);
    await browser.scripting.removeCSS(green);
    const uncoloured = await browser.scripting.executeScript(colour);
    // A frame whose script throws has its error, the other frames their results; a rejected
    // promise's value is the frame's error as it was.
    const mixed = await browser.scripting.executeScript({
      target: { tabId: tab.id, allFrames: true },
      func: () => {
        if (window !== top) throw new Error('Tabber frame fails on purpose');
        return 'top';
      },
    });
    const rejected = await browser.scripting.executeScript({
      target, func: () => Promise.reject(7),
    });
    const windows = await browser.windows.getAll({ populate: true });
    const created = await browser.tabs.create({ url: 'https://elsewhere.test/' });
    const current = await browser.tabs.getCurrent();
    const permissions = await browser.permissions.getAll();
    const granted = await browser.permissions.request({ permissions: ['bookmarks'] });
    send({
      checked: true,
      all: all.map((t) => [t.id, t.index, t.windowId, t.url, t.status]),
      active: active.map((t) => t.id),
      byUrl: byUrl.length, none: none.length,
      unheard, values, later, answer, refused,
      scripted, stack: stack.map((r) => [r.frameId, r.result.includes('webkit-extension://tabber/stack.js')]),
      colours: [coloured[0].result, uncoloured[0].result],
      mixed: mixed.sort((a, b) => a.frameId - b.frameId).map((r) => [
        r.frameId === 0, r.result ?? null, r.error instanceof Error ? r.error.message : null]),
      rejected: rejected.map((r) => [r.frameId, 'result' in r, r.error]),
      windows: windows.map((w) => [w.id, w.type, w.tabs.length]),
      created: String(created), current: String(current),
      permissions, granted,
      background: String(browser.extension.getBackgroundPage() === window),
    });
  } catch (error) {
    failed('check')(error);
  }
}

browser.tabs.query({ status: 'complete', url: 'http://127.0.0.1/*' }).then((tabs) => {
  if (tabs.length > 0 && tabs[0].id === 1) check(tabs[0]);
}, failed('start'));

// An error nobody catches: the app's log names the extension and where it was thrown.
setTimeout(() => { throw new TypeError('Tabber fails on purpose'); }, 0);
