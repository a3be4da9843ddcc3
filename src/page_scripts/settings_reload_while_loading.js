// settings_reload.js for a window still loading when the extension restarted: it reloads once
// it has loaded, and not at all when it has loaded by the time this runs. about: pages are left
// alone.
(() => {
  if (location.protocol === 'about:') return;
  if (document.readyState === 'complete') return;
  addEventListener('load', () => location.reload(), { once: true });
})();
