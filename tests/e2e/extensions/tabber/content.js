// Tabber's content script: it fails once, after the page has loaded, where no one catches it.
setTimeout(() => { throw new Error('Tabber content script fails on purpose'); }, 0);
