// The relay's content script: talks to its background page and writes what it heard into the
// page's document, where the page's own script reads it (the worlds share only the DOM).
const results = {};
function note(key, value) {
  results[key] = value;
  document.documentElement.dataset.relay = JSON.stringify(results);
}

browser.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.kind === 'tab-message') {
    note('tabMessageSender', sender.id + ' ' + (sender.tab === undefined));
    sendResponse('content-ack');
  } else if (message.kind === 'confirm') {
    note('confirm', message.answer + ' ' + message.reply);
  }
});
browser.runtime.onConnect.addListener((port) => {
  port.onMessage.addListener((message) => port.postMessage(message.replace('ping', 'pong') + ':' + port.name));
});

(async () => {
  note('who', await browser.runtime.sendMessage({ kind: 'who' }));
  note('later', await browser.runtime.sendMessage({ kind: 'later', n: 2 }));
  note('promise', await browser.runtime.sendMessage({ kind: 'promise', n: 3 }));
  note('unanswered', String(await browser.runtime.sendMessage({ kind: 'nobody answers' })));
  note('fail', await browser.runtime.sendMessage({ kind: 'fail' }).catch((e) => 'error: ' + e.message));
  note('tooLarge', await browser.runtime.sendMessage('x'.repeat(33 * 1024 * 1024))
    .catch((e) => 'error: ' + e.message));
  note('callback', await new Promise((resolve) =>
    chrome.runtime.sendMessage({ kind: 'later', n: 4 }, (answer) => resolve(answer))));
  note('tabs', typeof browser.tabs);
  const port = browser.runtime.connect({ name: 'chat' });
  port.onMessage.addListener((message) => {
    note('port', message);
    port.disconnect();
  });
  port.postMessage('ping');
})().catch((e) => note('error', String(e)));
