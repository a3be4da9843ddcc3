// Reports what reaches it from the app's menus, keys and notifications to the test's server,
// through the port the content script of the site's page opens.
let reports = null;
const early = [];

function report(data) {
  data.surfaces = true;
  if (reports) reports.postMessage(data);
  else early.push(data);
}

chrome.runtime.onConnect.addListener((port) => {
  reports = port;
  for (const data of early.splice(0)) report(data);
});

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.popup) report({popup: message.popup, title: message.title});
  sendResponse({});
});

// A selection item, and one for pages of another site that never shows here.
const returned = chrome.contextMenus.create({
  id: 'look', title: 'Look up \u201c%s\u201d', contexts: ['selection'],
}, () => {
  report({created: returned, error: chrome.runtime.lastError ? chrome.runtime.lastError.message : null});
});
browser.menus.create({id: 'elsewhere', title: 'Elsewhere', contexts: ['all'],
  documentUrlPatterns: ['https://elsewhere.invalid/*']});
browser.menus.create({id: 'bad', title: 'Bad', documentUrlPatterns: ['not a pattern']}, () => {
  report({badPattern: chrome.runtime.lastError && chrome.runtime.lastError.message});
});

// An item for subframes: the click names the frame, and a script runs in that very frame.
browser.menus.create({id: 'framed', title: 'In this frame', contexts: ['frame']});

chrome.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId === 'framed') {
    browser.tabs.executeScript(tab.id, {frameId: info.frameId, code: 'location.pathname'}).then(
      (ran) => report({framed: info.frameId, frameUrl: info.frameUrl, ran}),
      (e) => report({framed: info.frameId, error: e.message}));
    return;
  }
  report({menu: info.menuItemId, selection: info.selectionText, pageUrl: info.pageUrl,
    tabUrl: tab.url, tabId: tab.id});
  browser.notifications.create('hello', {
    type: 'basic', title: 'Surfaces', message: 'You chose ' + info.selectionText,
    iconUrl: 'icon.png',
  }).then((id) => report({notified: id}), (e) => report({notifyError: e.message}));
});

browser.notifications.onClicked.addListener((id) => {
  report({notificationClicked: id});
  browser.notifications.clear(id);
});
browser.notifications.onClosed.addListener((id, byUser) => report({notificationClosed: id, byUser}));

chrome.commands.onCommand.addListener(async (name, tab) => {
  const all = await browser.commands.getAll();
  report({command: name, tabUrl: tab.url, shortcuts: all.map((c) => [c.name, c.shortcut])});
});

// The Extensions menu opens the popup the extension set, not the manifest's.
browser.browserAction.setPopup({popup: 'chosen.html'}).then(async () => {
  await browser.browserAction.setBadgeText({text: '3'});
  report({popupSet: await browser.browserAction.getPopup({}),
    badge: await browser.browserAction.getBadgeText({})});
});
