// Run by the background in the site's tab: it marks the document and answers one message, from
// the extension's own world (the page's globals are not here).
document.documentElement.dataset.marked = typeof pageGlobal;
browser.runtime.onMessage.addListener((message, sender) => {
  return Promise.resolve(message + '-back:' + (sender.tab === undefined));
});
