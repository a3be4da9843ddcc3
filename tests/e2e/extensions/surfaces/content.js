// The background's reports reach the test's server through this page, whose origin it is.
const port = chrome.runtime.connect({name: 'reports'});
port.onMessage.addListener((data) => {
  fetch('/report', {method: 'POST', body: JSON.stringify(data)});
});
