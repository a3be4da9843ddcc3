// The site's page asks for the options page by a click on its button; the content script passes
// it on to the extension's API, which the page itself does not have.
document.addEventListener('click', (event) => {
  if (event.target && event.target.id === 'options') {
    chrome.runtime.openOptionsPage(() => {
      document.body.dataset.asked = chrome.runtime.lastError ? 'error' : 'done';
    });
  }
});
