window.__altInjected = true;
