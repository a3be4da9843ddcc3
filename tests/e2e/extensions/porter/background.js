// Keeps what each port brought, in order, and tells the sender on its last message.
browser.runtime.onConnect.addListener((port) => {
  const received = [];
  port.onMessage.addListener((message) => {
    if (message.n === 'end') port.postMessage({ received });
    else received.push([message.n, message.big.length]);
  });
  port.onDisconnect.addListener(() => {
    received.push(['disconnected', port.error ? port.error.message : null]);
  });
});
