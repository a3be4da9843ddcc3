// The relay's background page: answers its content scripts at once, later and with a promise,
// echoes over ports, and talks to the content scripts of a tab on its own.
browser.storage.local.get({ starts: 0 }).then(({ starts }) => browser.storage.local.set({ starts: starts + 1 }));

browser.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.kind === 'who') {
    sendResponse({
      who: PREFIX,
      background: chrome.extension.getBackgroundPage() === window,
      senderId: sender.id,
      senderUrl: sender.url,
      tabUrl: sender.tab && sender.tab.url,
      tabId: sender.tab && sender.tab.id,
      frameId: sender.frameId,
    });
    return false;
  }
  if (message.kind === 'later') {
    setTimeout(() => sendResponse('later:' + message.n), 50);
    return true;
  }
  return undefined;
});

// A second listener that answers with a promise, for what the first one leaves alone.
browser.runtime.onMessage.addListener((message) => {
  if (message.kind === 'promise') return Promise.resolve('promised:' + message.n);
  if (message.kind === 'fail') return Promise.reject(new Error('refused on purpose'));
  return undefined;
});

browser.runtime.onConnect.addListener((port) => {
  const tabId = port.sender.tab.id;
  const frameId = port.sender.frameId;
  port.onMessage.addListener((message) => {
    port.postMessage(message + '-pong:' + port.name + ':' + (tabId > 0));
  });
  // Once the content script lets go of its port, the background reaches it through its tab:
  // a message it answers, and a port the background opens.
  port.onDisconnect.addListener(() => {
    browser.tabs.sendMessage(tabId, { kind: 'tab-message' }, { frameId }).then((answer) => {
      const down = browser.tabs.connect(tabId, { name: 'down', frameId });
      down.onMessage.addListener((reply) => {
        down.disconnect();
        browser.tabs.sendMessage(tabId, { kind: 'confirm', answer, reply }, { frameId });
      });
      down.postMessage('down-ping');
    });
  });
});
