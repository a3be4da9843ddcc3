// Notifications and the badge, main frame only, installed at once at document start, before any
// site script runs, so that a site's feature test finds them.
//
// `Notification` goes to the native "send_notification" command, which shows it on the desktop;
// a click on it comes back through __vimoNotificationClick(id), or, where the desktop cannot
// report clicks, is guessed from the next focus of the window. Notifications nobody has read yet
// count on the app's launcher badge until the user clicks or types in the page; a page that sets
// the badge itself (navigator.setAppBadge) takes it over until it clears it.
(function () {
  "use strict";

  const native = window.__VIMO_NATIVE__;
  const core = native && native.core;
  if (!core || typeof core.invoke !== "function") return;
  const EventTargetCtor = window.EventTarget;
  const EventCtor = window.Event;
  if (typeof EventTargetCtor !== "function" || typeof EventCtor !== "function") return;
  try {
    new EventCtor("vimo-probe");
  } catch (_) {
    return;
  }

  const FOCUS_CLICK_WINDOW_MS = 60000;
  const MAX_TRACKED_NOTIFICATIONS = 200;
  const BADGE_MAX = 99999;
  const BADGE_DOT = "\u2022";
  const EVENT_TYPES = ["click", "close", "show", "error"];

  // Taken now: a site script that replaces these later must not change how this part behaves.
  const setTimeoutNative = window.setTimeout.bind(window);
  const now = Date.now.bind(Date);
  const PromiseCtor = Promise;
  const TypeErrorCtor = TypeError;
  const consoleWarn = console.warn.bind(console);

  let permission = "granted";
  let pageManagedBadge = false;
  let autoBadgeActive = false;
  // Live notifications by id, oldest first (a Map keeps insertion order).
  const live = new Map();
  let notificationSequence = 0;
  let pendingFocusClick = null; // {id, raisedAt}
  let interactionSequence = 0;
  // Per notification: its id and the handlers of its on... properties. Out of the page's reach.
  const hidden = new WeakMap();

  function invoke(command, args) {
    try {
      return PromiseCtor.resolve(core.invoke(command, args));
    } catch (error) {
      return PromiseCtor.reject(error);
    }
  }

  // Badge commands: their failures change nothing the page could act on.
  function invokeQuietly(command, args) {
    return invoke(command, args).then(
      () => undefined,
      () => undefined,
    );
  }

  function withdraw(id) {
    invoke("close_notification", { id: id }).catch((error) => {
      consoleWarn("[Vimo] Failed to withdraw notification:", error);
    });
  }

  function fire(target, type) {
    target.dispatchEvent(new EventCtor(type));
  }

  // The base class: the engine's EventTarget, or where that cannot be constructed directly, a
  // document fragment (which carries the engine's own event handling) given our prototype.
  let Base = EventTargetCtor;
  try {
    new EventTargetCtor();
  } catch (_) {
    Base = class extends EventTargetCtor {
      constructor() {
        const fragment = document.createDocumentFragment();
        Object.setPrototypeOf(fragment, new.target.prototype);
        return fragment;
      }
    };
  }

  function option(options, name, fallback) {
    return options != null && options[name] != null ? options[name] : fallback;
  }

  function randomPart() {
    return Math.random().toString(36).slice(2, 10);
  }

  function incrementAutoBadge() {
    if (pageManagedBadge) return;
    autoBadgeActive = true;
    invokeQuietly("increment_dock_badge");
  }

  class VimoNotification extends Base {
    constructor(title, options) {
      super();
      this.title = title === undefined ? "" : String(title);
      this.body = String(option(options, "body", ""));
      this.tag = String(option(options, "tag", ""));
      this.data = option(options, "data", null);
      this.dir = String(option(options, "dir", "auto"));
      this.lang = String(option(options, "lang", ""));
      this.silent = Boolean(option(options, "silent", false));
      this.requireInteraction = Boolean(option(options, "requireInteraction", false));
      this.timestamp = option(options, "timestamp", now());
      let icon = option(options, "icon", "");
      icon = icon ? String(icon) : "";
      if (icon.startsWith("/")) icon = window.location.origin + icon;
      this.icon = icon;

      notificationSequence += 1;
      const id = "vimo-" + notificationSequence + "-" + randomPart();
      hidden.set(this, { id: id, handlers: {} });

      // A replacement must stop being a click target at once.
      if (this.tag !== "") {
        const sameTag = [...live.values()].filter((other) => other.tag === this.tag);
        sameTag.forEach((other) => other.close());
      }
      live.set(id, this);
      while (live.size > MAX_TRACKED_NOTIFICATIONS) live.values().next().value.close();

      const lackedFocus = !(typeof document.hasFocus === "function" && document.hasFocus());
      const raisedAt = now();
      const interactionAtRaise = interactionSequence;
      const sequenceAtRaise = notificationSequence;
      // Replies may come back out of order: the older candidate goes now, not when this reply
      // arrives.
      pendingFocusClick = null;

      const params = { id: id, title: this.title, body: this.body, icon: this.icon, silent: this.silent };
      invoke("send_notification", { params: params }).then(
        (outcome) => {
          if (live.get(id) !== this) {
            // Closed or replaced while the desktop was still taking it.
            withdraw(id);
            return;
          }
          const unread = interactionSequence === interactionAtRaise;
          if (outcome && outcome.suppressed) {
            // Another window showed the same message and counted it; reading here must still
            // clear that count.
            live.delete(id);
            if (pendingFocusClick && pendingFocusClick.id === id) pendingFocusClick = null;
            if (unread && !pageManagedBadge) autoBadgeActive = true;
            return;
          }
          const nativeClick = Boolean(outcome && outcome.nativeClick);
          if (unread && notificationSequence === sequenceAtRaise && lackedFocus && !nativeClick) {
            pendingFocusClick = { id: id, raisedAt: raisedAt };
          }
          fire(this, "show");
          if (unread) incrementAutoBadge();
        },
        () => {
          if (live.get(id) !== this) return;
          live.delete(id);
          fire(this, "error");
        },
      );
    }

    close() {
      const state = hidden.get(this);
      if (!state || live.get(state.id) !== this) return;
      live.delete(state.id);
      withdraw(state.id);
      // Never synchronously: a close handler may raise a same-tag notification while a
      // constructor is still replacing.
      setTimeoutNative(() => fire(this, "close"), 0);
    }

    static get permission() {
      return permission;
    }

    static set permission(value) {
      permission = value;
    }

    static requestPermission(callback) {
      if (typeof callback === "function") callback(permission);
      return PromiseCtor.resolve(permission);
    }
  }

  for (const type of EVENT_TYPES) {
    Object.defineProperty(VimoNotification.prototype, "on" + type, {
      enumerable: true,
      configurable: true,
      get() {
        const state = hidden.get(this);
        return (state && state.handlers[type]) || null;
      },
      set(handler) {
        const state = hidden.get(this);
        if (!state) return;
        const previous = state.handlers[type];
        if (previous) this.removeEventListener(type, previous);
        state.handlers[type] = null;
        if (typeof handler === "function") {
          state.handlers[type] = handler;
          this.addEventListener(type, handler);
        }
      },
    });
  }
  Object.defineProperty(VimoNotification, "permission", { enumerable: true });

  // The desktop reported a click on the notification with this id.
  function notificationClick(id) {
    const target = live.get(String(id));
    if (!target) return;
    pendingFocusClick = null;
    fire(target, "click");
  }

  // Without click reports: a focus of the window soon after a background notification is taken
  // as a click on it. One focus uses up the candidate, in time or not.
  window.addEventListener("focus", (event) => {
    if (event.target !== window) return;
    interactionSequence += 1;
    const pending = pendingFocusClick;
    pendingFocusClick = null;
    if (!pending || now() - pending.raisedAt > FOCUS_CLICK_WINDOW_MS) return;
    const target = live.get(pending.id);
    if (target) fire(target, "click");
  });

  // A click or a key press means the user is reading the page: a later focus is an app switch,
  // and the unread count goes.
  function interacted() {
    interactionSequence += 1;
    pendingFocusClick = null;
    if (!pageManagedBadge && autoBadgeActive) {
      autoBadgeActive = false;
      invokeQuietly("clear_dock_badge");
    }
  }
  document.addEventListener("click", interacted, true);
  document.addEventListener("keydown", interacted, true);

  function setAppBadge(count) {
    if (count === undefined) {
      pageManagedBadge = true;
      autoBadgeActive = false;
      return invokeQuietly("set_dock_badge_label", { label: BADGE_DOT });
    }
    if (typeof count !== "number" || !Number.isFinite(count)) {
      return PromiseCtor.reject(new TypeErrorCtor("Badge count must be a finite number."));
    }
    const whole = Math.floor(count);
    if (whole <= 0) {
      pageManagedBadge = false;
      autoBadgeActive = false;
      return invokeQuietly("clear_dock_badge");
    }
    pageManagedBadge = true;
    autoBadgeActive = false;
    return invokeQuietly("set_dock_badge", { count: Math.min(whole, BADGE_MAX) });
  }

  function clearAppBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return invokeQuietly("clear_dock_badge");
  }

  function define(target, name, value) {
    try {
      Object.defineProperty(target, name, { value: value, writable: true, configurable: true });
    } catch (_) {
      // The page's environment forbids it: that part stays the engine's own.
    }
  }
  define(window, "Notification", VimoNotification);
  define(window, "__vimoNotificationClick", notificationClick);
  define(navigator, "setAppBadge", setAppBadge);
  define(navigator, "clearAppBadge", clearAppBadge);
})();
