// Marks the page with whether the background page had opened its store by the time it ran.
browser.storage.local.get({ opened: false }).then(({ opened }) => {
  document.documentElement.dataset.opened = String(opened);
});
