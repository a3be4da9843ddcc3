// External links of subframes. A subframe has no command bridge (only the top frame may reach the
// native side), so it hands the top page every address that should open in the browser, as a
// window message. The top page treats that message as untrusted: it only ever opens such an
// address externally, never in the app.
(function () {
  "use strict";

  if (window === window.top) return;

  const FRAME_MESSAGE = "vimo:frame-external-link";
  const EXTERNAL_SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  const CLICK_TARGETS = ["_blank", "_new", "_self"];
  const config = window.vimoConfig || {};
  const forceInternal = config.force_internal_navigation === true;
  const internal = window.createInternalUrlMatcher(config.internal_url_regex);
  const engineOpen = window.open;
  const closestLink = window.vimoClosestLink;
  const linkAddress = window.vimoLinkAddress;

  function resolve(url) {
    if (typeof url !== "string") return null;
    const trimmed = url.trim();
    if (trimmed === "" || trimmed.startsWith("#")) return null;
    try {
      return new URL(trimmed, document.baseURI);
    } catch (_) {
      return null;
    }
  }

  function externalDestination(url, name) {
    if (forceInternal) return null;
    const address = resolve(url);
    if (!address || !EXTERNAL_SCHEMES.includes(address.protocol)) return null;
    if (window.isAuthPopup(address.href, name)) return null;
    if (internal(address.href, config.url)) return null;
    return address.href;
  }

  function popupDestination(url, name, features) {
    if (!window.opensSignInPopups() || !window.requestsPopupWindow(name, features)) return null;
    const address = resolve(url);
    if (!address || (address.protocol !== "http:" && address.protocol !== "https:")) return null;
    if (window.isAuthPopup(address.href, name)) return address.href;
    if (config.new_window !== true && internal(address.href, config.url)) return address.href;
    return null;
  }

  // Only an address the user asked for leaves the app: without a click or a key in this frame, a
  // frame (an advert) could hand the browser one page after another, around the engine's popup
  // blocker. The top page checks again, since a frame may post the message itself.
  function forward(url) {
    const activation = navigator.userActivation;
    if (!activation || activation.isActive !== true) return;
    window.top.postMessage({ type: FRAME_MESSAGE, url: url }, "*");
  }

  function isBlankName(name) {
    if (name === undefined || name === null) return true;
    const lower = String(name).toLowerCase();
    return lower === "" || lower === "_blank";
  }

  window.open = function open(url, name, features) {
    const address = window.normalizePopupUrl(url);
    const popup = popupDestination(address, name, features);
    if (popup !== null) return engineOpen.call(window, popup, name, features);
    // A named target may be an existing frame that this call navigates.
    if (!isBlankName(name) &&
        !(window.opensSignInPopups() && window.requestsPopupWindow(name, features))) {
      return engineOpen.call(window, url, name, features);
    }
    const external = externalDestination(address, name);
    if (external === null) return engineOpen.call(window, address, name, features);
    forward(external);
    return null;
  };

  window.addEventListener("click", (event) => window.handleProtocolLinkClick(event, forward), false);

  document.addEventListener("click", (event) => {
    const anchor = closestLink(event.target, true);
    if (!anchor || anchor.hasAttribute("download")) return;
    const frame = anchor.getAttribute("target");
    if (frame && !CLICK_TARGETS.includes(frame.toLowerCase())) return;
    const external = externalDestination(linkAddress(anchor).href, "");
    if (external === null || /^(mailto|tel):/i.test(external)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    forward(external);
  }, true);
})();
