chrome.runtime.sendMessage({popup: location.pathname, title: document.title});
