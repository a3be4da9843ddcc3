// Posts six messages of 31 MiB on one port at once, then a small last one, and writes what the
// background says it received (or how the port ended) into the page's document.
const port = browser.runtime.connect({ name: 'porter' });
const big = 'x'.repeat(31 * 1024 * 1024);
const result = { thrown: [] };
const report = () => { document.documentElement.dataset.porter = JSON.stringify(result); };
port.onMessage.addListener((message) => {
  result.received = message.received;
  report();
});
port.onDisconnect.addListener(() => {
  result.disconnected = port.error ? port.error.message : null;
  result.lastError = chrome.runtime.lastError ? chrome.runtime.lastError.message : null;
  report();
});
for (let n = 0; n < 6; n += 1) {
  try {
    port.postMessage({ n, big });
  } catch (error) {
    result.thrown.push(String(error.message));
  }
}
port.postMessage({ n: 'end' });
