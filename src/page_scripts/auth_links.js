// Sign-in detection, in every frame. A sign-in flow has to stay in the app: its answer comes back
// to the page that started it. Another site's login page reached from an ordinary link is not a
// sign-in of ours and opens in the browser like any other link.
(function () {
  "use strict";

  const PROVIDERS = [
    { host: /^accounts\.google\.(?:com|[a-z]{2}|(?:co|com)\.[a-z]{2})$/, path: null },
    { host: /^login\.microsoftonline\.com$/, path: null },
    { host: /^appleid\.apple\.com$/, path: /^\/auth(?:\/|$)/ },
    { host: /^(?:www\.)?facebook\.com$/, path: /^(?:\/[^/]+)?\/dialog\/oauth(?:\/|$)/ },
    { host: /^(?!www\.)[a-z0-9-]+\.okta\.com$/, path: null },
    { host: /^(?!www\.)[a-z0-9-]+\.onelogin\.com$/, path: null },
  ];
  const SIGN_IN_PATHS = [
    /\/(?:oauth|oauth2|auth|authorize|signin|login|servicelogin)(?:\/|$)/,
    /\/saml2?\/(?:sso|acs|login|metadata|consume|redirect|callback|continue)/,
    /\/sso\/(?:saml|oidc|oauth|login|authorize|redirect|callback|acs|start|continue|metadata)/,
    /\/adfs\/ls\b/,
  ];
  // Literal arrays, not Sets: a Set would be filled entry by entry in every frame of every page.
  const SIGN_IN_QUERY_KEYS = [
    "client_id", "redirect_uri", "response_type", "code_challenge", "samlrequest", "samlresponse",
    "relaystate", "wtrealm", "wreply", "logintorp", "openid.mode", "openid.return_to",
  ];
  const SIGN_IN_WINDOW_NAMES = [
    "AppleAuthentication", "oauth2", "oauth", "google-auth", "auth-popup", "signin", "login",
  ];

  function parse(url, base) {
    try {
      return base === undefined ? new URL(url) : new URL(url, base);
    } catch (_) {
      return null;
    }
  }

  function rootOf(url) {
    const parsed = parse(url);
    return parsed ? window.getRootDomain(parsed.hostname) : null;
  }

  function isProviderHost(address) {
    const host = address.hostname.toLowerCase();
    const path = address.pathname.toLowerCase();
    return PROVIDERS.some((rule) => rule.host.test(host) && (!rule.path || rule.path.test(path)));
  }

  function queryPairs(search) {
    if (search.length <= 1) return [];
    return search.slice(1).split("&").map((part) => {
      const equals = part.indexOf("=");
      return equals < 0 ? [part, ""] : [part.slice(0, equals), part.slice(equals + 1)];
    });
  }

  function decoded(text) {
    try {
      return decodeURIComponent(text.replace(/\+/g, " "));
    } catch (_) {
      return text;
    }
  }

  function signsInToThisSite(address, base) {
    const sites = new Set();
    for (const site of [rootOf(base), rootOf((window.vimoConfig || {}).url)]) {
      if (site !== null) sites.add(site);
    }
    if (sites.has(window.getRootDomain(address.hostname))) return true;
    for (const [key, value] of queryPairs(address.search)) {
      if (SIGN_IN_QUERY_KEYS.includes(decoded(key).toLowerCase())) return true;
      for (const candidate of [value, decoded(value)]) {
        const target = parse(candidate);
        if (target && (target.protocol === "http:" || target.protocol === "https:") &&
            sites.has(window.getRootDomain(target.hostname))) {
          return true;
        }
      }
    }
    return false;
  }

  window.matchesAuthUrl = function matchesAuthUrl(url, base) {
    const reference = base === undefined ? window.location.href : base;
    const address = parse(url, reference);
    if (!address) return false;
    const provider = isProviderHost(address);
    const signInPath = SIGN_IN_PATHS.some((rule) => rule.test(address.pathname.toLowerCase()));
    const matched = provider || (signInPath && signsInToThisSite(address, reference));
    if (matched) console.log("[Vimo] OAuth URL detected:", url);
    return matched;
  };

  window.isAuthLink = function isAuthLink(url) {
    return window.matchesAuthUrl(url);
  };

  window.isAuthPopup = function isAuthPopup(url, name) {
    if (typeof name === "string" && SIGN_IN_WINDOW_NAMES.includes(name)) return true;
    return window.matchesAuthUrl(url);
  };
})();
