// Reloads one of the app's windows after an extension restarted: now when it has loaded, else
// once it has. about: pages are left alone.
(() => {
  if (location.protocol === 'about:') return;
  const again = () => location.reload();
  if (document.readyState === 'complete') again();
  else addEventListener('load', again, { once: true });
})();
