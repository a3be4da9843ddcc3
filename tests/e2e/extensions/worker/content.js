// Asks its own service worker, with the callback form; another extension's background must not
// be the one that answers.
chrome.runtime.sendMessage({ kind: 'who' }, (answer) => {
  document.documentElement.dataset.worker = JSON.stringify(chrome.runtime.lastError ?
    { error: chrome.runtime.lastError.message } : answer);
});
