// Link policy helpers, in every frame: what is a popup request, which site a host belongs to,
// which addresses count as the app's own, and mail and telephone links. They are plain page
// globals because the sign-in, subframe and link scripts call them; those scripts look them up at
// every call, so a page that replaces one gets its own version used consistently.
(function () {
  "use strict";

  // Two-label suffixes under which a site is three labels long. Deliberately a short fixed list,
  // not the public-suffix list: it only has to keep "a.co.uk" and "b.co.uk" apart. The lists are
  // literal arrays rather than Sets, which every frame of every page would fill entry by entry.
  const MULTI_PART_PUBLIC_SUFFIXES = [
    "co.uk", "org.uk", "ac.uk", "gov.uk",
    "com.au", "net.au", "org.au",
    "co.jp", "ne.jp", "or.jp",
    "co.kr", "co.in",
    "com.br", "com.cn", "com.tw", "com.hk", "com.sg",
    "github.io", "gitlab.io", "pages.dev",
  ];
  const DISABLED_VALUES = ["0", "no", "false"];
  const SIZE_KEYS = ["width", "height", "innerwidth", "innerheight"];
  const NOT_A_POPUP_NAMES = ["_self", "_top", "_parent"];
  const CLICK_TARGETS = ["_blank", "_new", "_self"];

  const SVG_NAMESPACE = "http://www.w3.org/2000/svg";
  const XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";
  const LINK_NAMESPACES = ["http://www.w3.org/1999/xhtml", SVG_NAMESPACE];

  // The address a link carries as written: an SVG link's is its `href`, or the older `xlink:href`.
  // Its `href` property is no help: on an SVG link that is an SVGAnimatedString, whose text
  // ("[object SVGAnimatedString]") resolves as a relative address of the page's own site.
  function linkHref(link) {
    const href = link.getAttribute("href");
    if (href !== null || link.namespaceURI !== SVG_NAMESPACE) return href;
    return link.getAttributeNS(XLINK_NAMESPACE, "href");
  }

  // The nearest link around a node (an HTML or SVG <a>, the node itself included), or null; with
  // `withAddress`, the nearest that carries an address.
  function closestLink(node, withAddress) {
    for (let element = node; element; element = element.parentElement) {
      if (element.nodeType === 1 && element.localName === "a" &&
          LINK_NAMESPACES.includes(element.namespaceURI) &&
          (!withAddress || linkHref(element) !== null)) {
        return element;
      }
    }
    return null;
  }

  // Every link's address is read here. `href` is the address as written (null when the link has
  // none) and `url` the absolute one the engine follows: an SVG link's resolved against the
  // document's base as an HTML link's is, a text that does not resolve kept as written.
  function linkAddress(link) {
    const href = link ? linkHref(link) : null;
    if (href === null) return { href: null, url: "" };
    if (link.namespaceURI !== SVG_NAMESPACE && typeof link.href === "string") {
      return { href: href, url: link.href };
    }
    try {
      return { href: href, url: new URL(href, link.baseURI).href };
    } catch (_) {
      return { href: href, url: href };
    }
  }

  function normalizePopupUrl(url) {
    if (url === undefined) return "about:blank";
    if (typeof url === "string" && url.trim() === "") return "about:blank";
    return url;
  }

  function parseFeatures(specs) {
    const features = new Map();
    for (const piece of specs.replace(/\s*=\s*/g, "=").split(/[\s,]+/)) {
      if (piece === "") continue;
      const equals = piece.indexOf("=");
      const key = equals < 0 ? piece : piece.slice(0, equals);
      const value = equals < 0 ? "" : piece.slice(equals + 1).split("=")[0];
      features.set(key.toLowerCase(), value.toLowerCase());
    }
    return features;
  }

  // Whether a window.open asks for a sized window that will answer its opener.
  function requestsPopupWindow(name, specs) {
    if (typeof specs !== "string") return false;
    if (NOT_A_POPUP_NAMES.includes(String(name === undefined || name === null ? "" : name).toLowerCase())) {
      return false;
    }
    const features = parseFeatures(specs);
    const enabled = (key) => features.has(key) && !DISABLED_VALUES.includes(features.get(key));
    if (enabled("noopener") || enabled("noreferrer")) return false;
    if (features.has("popup")) return enabled("popup");
    return SIZE_KEYS.some((key) => features.has(key) && parseFloat(features.get(key)) > 0);
  }

  // WebKitGTK keeps window.opener for the windows it makes for window.open, so a sized sign-in
  // popup can answer its opener here just as on macOS: a real window is what keeps popup-mode
  // sign-in flows working. Navigating the app's window to the provider instead would strand them.
  function opensSignInPopups() {
    return true;
  }

  function getRootDomain(hostname) {
    const host = String(hostname === undefined || hostname === null ? "" : hostname).toLowerCase();
    if (host === "") return "";
    const labels = host.split(".").filter((label) => label !== "");
    if (labels.length <= 1) return host;
    const lastTwo = labels.slice(-2).join(".");
    if (labels.length >= 3 && MULTI_PART_PUBLIC_SUFFIXES.includes(lastTwo)) {
      return labels.slice(-3).join(".");
    }
    return lastTwo;
  }

  function createInternalUrlMatcher(pattern) {
    if (typeof pattern === "string" && pattern !== "") {
      let regex = null;
      try {
        regex = new RegExp(pattern);
      } catch (error) {
        console.error("[Vimo] Invalid internal_url_regex pattern:", error);
      }
      if (regex) {
        return function (url) {
          try {
            return regex.test(String(url));
          } catch (_) {
            return false;
          }
        };
      }
    }
    return function (url, base) {
      try {
        const address = new URL(url, base);
        const reference = new URL(base);
        if (address.hostname === reference.hostname) return true;
        return window.getRootDomain(address.hostname) === window.getRootDomain(reference.hostname);
      } catch (_) {
        return false;
      }
    };
  }

  // Mail and telephone links go to the desktop's handlers, unless the page took the click itself
  // (a web mail composer) or the configuration keeps such addresses in the app.
  function handleProtocolLinkClick(event, openExternal) {
    if (event.defaultPrevented) return;
    const anchor = closestLink(event.target, true);
    if (!anchor || anchor.hasAttribute("download")) return;
    const frame = anchor.getAttribute("target");
    if (frame && !CLICK_TARGETS.includes(frame.toLowerCase())) return;
    const href = linkAddress(anchor).url;
    if (!/^(mailto|tel):/i.test(href)) return;
    const config = window.vimoConfig || {};
    if (config.force_internal_navigation === true) return;
    const internal = window.createInternalUrlMatcher(config.internal_url_regex);
    if (internal(href, config.url || window.location.href)) return;
    event.preventDefault();
    openExternal(href);
  }

  // The link readers under names of the app's own: the other scripts take them when they start,
  // before any site script could define a function of the same name.
  window.vimoClosestLink = closestLink;
  window.vimoLinkAddress = linkAddress;
  window.normalizePopupUrl = normalizePopupUrl;
  window.requestsPopupWindow = requestsPopupWindow;
  window.opensSignInPopups = opensSignInPopups;
  window.getRootDomain = getRootDomain;
  window.createInternalUrlMatcher = createInternalUrlMatcher;
  window.handleProtocolLinkClick = handleProtocolLinkClick;
})();
