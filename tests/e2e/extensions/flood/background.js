// Answers every message with its number and size.
browser.runtime.onMessage.addListener((message) =>
  Promise.resolve({ n: message.n, size: message.big ? message.big.length : 0 }));
