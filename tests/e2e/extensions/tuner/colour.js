// Shows the page the colour the settings page chose, or "none".
browser.storage.local.get('colour').then((stored) => {
  document.documentElement.dataset.colour = stored.colour || 'none';
});
