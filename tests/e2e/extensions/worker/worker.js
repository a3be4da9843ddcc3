// A module service worker: imports its answer and replies to its own content script only.
import { answer } from './answer.js';

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  sendResponse({ who: answer(message.kind) });
});
