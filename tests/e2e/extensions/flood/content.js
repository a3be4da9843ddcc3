// Sends its background many large messages at once, then a small one, and writes what came back
// into the page's document.
const big = 'x'.repeat(24 * 1024 * 1024);
const sent = [];
for (let n = 0; n < 24; n += 1) {
  sent.push(browser.runtime.sendMessage({ n, big }).then(
    (answer) => (answer.n === n && answer.size === big.length ? 'answered' : 'wrong answer'),
    (error) => error.message));
}
Promise.all(sent).then(async (outcomes) => {
  const small = await browser.runtime.sendMessage({ n: 'small' });
  document.documentElement.dataset.flood = JSON.stringify({ outcomes, small });
}).catch((error) => { document.documentElement.dataset.flood = JSON.stringify({ error: String(error) }); });
