// i18n for a web extension: its locale's messages, the UI language and the language of a text.
// Evaluated for its value, a function that extension_api.js calls with its shared pieces
// (`api`) in every context, and that returns `{i18n: {promises, callbacks}}`.
(function (api) {
  'use strict';
  const { info, call, callbackForm } = api;

  // Message names are matched ignoring ASCII case; the first key in byte order wins. Read at the
  // first getMessage: most documents never ask, and a locale's messages are the largest part of
  // what a context is made from.
  let byName = null;
  function messageNamed(name) {
    if (!byName) {
      const messages = JSON.parse(info.messages);
      byName = new Map();
      for (const key of Object.keys(messages).sort()) {
        const lower = key.toLowerCase();
        if (!byName.has(lower)) byName.set(lower, messages[key]);
      }
    }
    return byName.get(name.toLowerCase());
  }

  function substitute(text, substitutions) {
    return text.replace(/\$(\$|[1-9])/g, (whole, what) =>
      what === '$' ? '$' : String(substitutions[Number(what) - 1] ?? ''));
  }

  function getMessage(name, substitutions) {
    if (typeof name !== 'string') throw new TypeError('i18n.getMessage needs a message name');
    const list = substitutions === undefined ? [] :
      (Array.isArray(substitutions) ? substitutions : [substitutions]).slice(0, 9);
    if (name === '@@extension_id') return info.id;
    if (name === '@@ui_locale') return info.uiLanguage.replace('-', '_');
    if (name === '@@bidi_dir') return 'ltr';
    const entry = messageNamed(name);
    if (!entry || typeof entry.message !== 'string') return '';
    const placeholders = entry.placeholders && typeof entry.placeholders === 'object' ?
      entry.placeholders : {};
    const named = new Map();
    for (const key of Object.keys(placeholders)) named.set(key.toLowerCase(), placeholders[key]);
    const withPlaceholders = entry.message.replace(/\$([A-Za-z0-9_@]+)\$/g, (whole, key) => {
      const placeholder = named.get(key.toLowerCase());
      if (!placeholder || typeof placeholder.content !== 'string') return whole;
      return substitute(placeholder.content, list);
    });
    return substitute(withPlaceholders, list);
  }

  // The app weighs the start of the text only: a few thousand characters tell the language as
  // well as a whole book would.
  function detectLanguage(text) {
    if (typeof text !== 'string') {
      return Promise.reject(new TypeError('i18n.detectLanguage needs a string'));
    }
    let start = text.slice(0, 4096);
    // Not half of a surrogate pair at the cut.
    if (/[\uD800-\uDBFF]$/.test(start)) start = start.slice(0, -1);
    return call('i18n.detectLanguage', [start]);
  }

  const getUILanguage = () => info.uiLanguage;
  const getAcceptLanguages = () => Promise.resolve([info.uiLanguage]);
  return {
    i18n: {
      promises: { getMessage, getUILanguage, getAcceptLanguages, detectLanguage },
      callbacks: {
        getMessage,
        getUILanguage,
        getAcceptLanguages: callbackForm(getAcceptLanguages),
        detectLanguage: callbackForm(detectLanguage),
      },
    },
  };
})
