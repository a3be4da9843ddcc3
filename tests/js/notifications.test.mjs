import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { settle } from "./support/document_start.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { loadPage } from "./support/page.mjs";

// A stand-in for the native side. Every invoke is recorded; "send_notification" waits until the
// test answers it (call.answer(outcome) or call.refuse(text)) unless `autoOutcome` is given; the
// other commands resolve null unless `refuse` names them.
function fakeNative(window, { autoOutcome = null, refuse = [] } = {}) {
  const calls = [];
  window.__VIMO_NATIVE__ = {
    core: {
      invoke(command, args) {
        const call = { command, args };
        calls.push(call);
        if (refuse.includes(command)) return Promise.reject(`${command} refused`);
        if (command !== "send_notification") return Promise.resolve(null);
        if (autoOutcome) return Promise.resolve(autoOutcome);
        return new Promise((resolve, reject) => {
          call.answer = resolve;
          call.refuse = reject;
        });
      },
    },
  };
  return calls;
}

const PLAIN = { nativeClick: false, suppressed: false };
const NATIVE = { nativeClick: true, suppressed: false };
const SUPPRESSED = { nativeClick: false, suppressed: true };

// The notification script in a fresh page whose document has (or lacks) focus, with virtual time.
function notificationPage({ focused = true, native = {}, before } = {}) {
  let clock;
  let calls;
  const page = loadPage({
    scripts: ["notifications.js"],
    before(window) {
      clock = new FakeClock(window);
      window.Date.now = () => clock.now;
      calls = fakeNative(window, native);
      window.document.hasFocus = () => page.focused;
      if (before) before(window);
    },
  });
  page.focused = focused;
  page.clock = clock;
  page.calls = calls;
  page.commands = (name) => calls.filter((call) => call.command === name);
  page.badge = () =>
    calls.filter((call) => call.command.includes("dock_badge")).map((call) =>
      call.args === undefined ? call.command : `${call.command} ${JSON.stringify(call.args)}`);
  // Raises a notification and records the events it gets.
  page.raise = (title = "Hello", options = {}) => {
    const notification = new page.window.Notification(title, options);
    notification.events = [];
    for (const type of ["show", "close", "click", "error"]) {
      notification.addEventListener(type, (event) => {
        assert.equal(event.target, notification);
        notification.events.push(type);
      });
    }
    notification.call = calls.filter((call) => call.command === "send_notification").at(-1);
    notification.id = notification.call.args.params.id;
    return notification;
  };
  page.focusWindow = () => page.window.dispatchEvent(new page.window.Event("focus"));
  page.clickPage = () => page.document.dispatchEvent(new page.window.MouseEvent("click"));
  page.click = (id) => page.window.__vimoNotificationClick(id);
  return page;
}

describe("Notification replacement", () => {
  it("grants permission without asking", async () => {
    const page = notificationPage();
    const { Notification } = page.window;
    assert.equal(Notification.permission, "granted");
    const answers = [];
    assert.equal(await Notification.requestPermission((value) => answers.push(value)), "granted");
    assert.deepEqual(answers, ["granted"]);
    const descriptor = Object.getOwnPropertyDescriptor(Notification, "permission");
    assert.equal(descriptor.enumerable, true);
    assert.equal(descriptor.configurable, true);
    Notification.permission = "denied";
    assert.equal(Notification.permission, "denied");
    assert.equal(await Notification.requestPermission(), "denied");
    assert.deepEqual(page.calls, []);
  });

  it("fills its fields from the options and sends the native record", () => {
    const page = notificationPage();
    const data = { thread: 7 };
    const full = page.raise("Mail", {
      body: "You have mail", tag: "inbox", data, dir: "rtl", lang: "fr", silent: true,
      requireInteraction: true, timestamp: 42, icon: "/icon.png", vibrate: [1], actions: [],
    });
    assert.deepEqual(
      { title: full.title, body: full.body, tag: full.tag, dir: full.dir, lang: full.lang,
        silent: full.silent, requireInteraction: full.requireInteraction, timestamp: full.timestamp,
        icon: full.icon },
      { title: "Mail", body: "You have mail", tag: "inbox", dir: "rtl", lang: "fr", silent: true,
        requireInteraction: true, timestamp: 42, icon: "https://app.vimo.test/icon.png" });
    assert.equal(full.data, data);
    assert.deepEqual(JSON.parse(JSON.stringify(full.call.args)), {
      params: { id: full.id, title: "Mail", body: "You have mail",
                icon: "https://app.vimo.test/icon.png", silent: true },
    });
    assert.match(full.id, /^vimo-1-[0-9a-z]{0,8}$/);
    // The id and the handlers stay out of the page's sight.
    assert.deepEqual(Object.keys(new page.window.Notification("x")),
                     ["title", "body", "tag", "data", "dir", "lang", "silent", "requireInteraction",
                      "timestamp", "icon"]);

    page.clock.now = 1000;
    const bare = new page.window.Notification(undefined, { body: null, icon: "https://cdn.example/i.png" });
    assert.deepEqual(
      { title: bare.title, body: bare.body, tag: bare.tag, data: bare.data, dir: bare.dir,
        lang: bare.lang, silent: bare.silent, requireInteraction: bare.requireInteraction,
        timestamp: bare.timestamp, icon: bare.icon },
      { title: "", body: "", tag: "", data: null, dir: "auto", lang: "", silent: false,
        requireInteraction: false, timestamp: 1000, icon: "https://cdn.example/i.png" });
    assert.match(page.commands("send_notification")[1].args.params.id, /^vimo-2-[0-9a-z]{0,8}$/);
    assert.equal(page.raise("no options").icon, "");
    assert.ok(bare instanceof page.window.EventTarget);
  });

  it("replaces a live notification with the same tag", async () => {
    const page = notificationPage({ native: { autoOutcome: PLAIN } });
    const first = page.raise("one", { tag: "chat" });
    const other = page.raise("other", { tag: "mail" });
    await settle();
    const second = page.raise("two", { tag: "chat" });
    assert.deepEqual(first.events, ["show"], "the close event waits for a zero-delay timer");
    await page.clock.advance(0);
    assert.deepEqual(first.events, ["show", "close"]);
    assert.deepEqual(page.commands("close_notification").map((call) => call.args.id), [first.id]);
    page.click(first.id);
    page.click(second.id);
    assert.deepEqual(first.events, ["show", "close"]);
    assert.deepEqual(second.events, ["show", "click"]);
    assert.deepEqual(other.events, ["show"]);
  });

  it("keeps at most 200 live notifications: the 201st closes the first", async () => {
    const page = notificationPage();
    const raised = [];
    for (let i = 0; i < 201; i += 1) raised.push(page.raise(`n${i}`));
    assert.deepEqual(page.commands("close_notification").map((call) => call.args.id), [raised[0].id]);
    await page.clock.advance(0);
    assert.deepEqual(raised[0].events, ["close"]);
    assert.deepEqual(raised[1].events, []);
  });

  it("closes once, and a close before the reply withdraws again without a show", async () => {
    const page = notificationPage();
    const notification = page.raise();
    notification.close();
    notification.close();
    assert.equal(page.commands("close_notification").length, 1);
    assert.deepEqual(notification.events, []);
    notification.call.answer(NATIVE);
    await settle();
    assert.deepEqual(page.commands("close_notification").map((call) => call.args.id),
                     [notification.id, notification.id]);
    await page.clock.advance(0);
    assert.deepEqual(notification.events, ["close"]);
    assert.deepEqual(page.badge(), []);
  });

  it("dispatches error and forgets the notification when the native side refuses it", async () => {
    const page = notificationPage();
    const notification = page.raise();
    notification.call.refuse("Notification id must be 1-64 characters");
    await settle();
    assert.deepEqual(notification.events, ["error"]);
    page.click(notification.id);
    notification.close();
    assert.deepEqual(notification.events, ["error"]);
    assert.deepEqual(page.commands("close_notification"), []);
    assert.deepEqual(page.console, []);
  });

  it("warns when a withdrawal fails", async () => {
    const page = notificationPage({ native: { autoOutcome: PLAIN, refuse: ["close_notification"] } });
    const notification = page.raise();
    await settle();
    notification.close();
    await settle();
    assert.equal(page.console.length, 1);
    assert.equal(page.console[0].level, "warn");
    assert.deepEqual(page.console[0].args, ["[Vimo] Failed to withdraw notification:",
                                            "close_notification refused"]);
  });

  it("keeps one handler per on… property", async () => {
    const page = notificationPage({ native: { autoOutcome: NATIVE } });
    const notification = page.raise();
    const seen = [];
    assert.equal(notification.onclick, null);
    notification.onclick = () => seen.push("first");
    notification.onclick = function (event) {
      seen.push(["second", this === notification, event.type, event.bubbles]);
    };
    page.click(notification.id);
    page.click(notification.id);
    notification.onclick = "not a function";
    assert.equal(notification.onclick, null);
    page.click(notification.id);
    assert.deepEqual(seen, [["second", true, "click", false], ["second", true, "click", false]]);
    assert.deepEqual(notification.events, ["click", "click", "click"]);
    const descriptor = Object.getOwnPropertyDescriptor(page.window.Notification.prototype, "onshow");
    assert.equal(descriptor.enumerable, true);
    assert.equal(typeof descriptor.get, "function");
    page.click("vimo-99-none");
  });

  it("works on a base made from a document fragment when EventTarget cannot be constructed", async () => {
    const page = notificationPage({
      native: { autoOutcome: NATIVE },
      before(window) {
        const Original = window.EventTarget;
        const Unconstructable = function EventTarget() {
          throw new window.TypeError("Illegal constructor");
        };
        Unconstructable.prototype = Original.prototype;
        window.EventTarget = Unconstructable;
      },
    });
    const notification = page.raise("from a fragment", { body: "b" });
    assert.ok(notification instanceof page.window.Notification);
    assert.equal(notification.body, "b");
    await settle();
    page.click(notification.id);
    assert.deepEqual(notification.events, ["show", "click"]);
  });

  it("installs nothing without the native bridge", () => {
    const page = loadPage({ scripts: ["notifications.js"] });
    assert.equal(page.window.Notification, undefined);
    assert.equal(page.window.navigator.setAppBadge, undefined);
    assert.equal(page.window.__vimoNotificationClick, undefined);
  });
});

describe("click guessed from a focus when the desktop cannot report clicks", () => {
  // [what, page had focus, outcome, ms until the focus, what happens between, clicked]
  const cases = [
    ["focus 59 s later", false, PLAIN, 59000, null, true],
    ["focus after exactly 60 s", false, PLAIN, 60000, null, true],
    ["focus 61 s later", false, PLAIN, 61000, null, false],
    ["a click in the page between", false, PLAIN, 1000, "click", false],
    ["a key press in the page between", false, PLAIN, 1000, "key", false],
    ["raised while the page had focus", true, PLAIN, 1000, null, false],
    ["the desktop reports clicks", false, NATIVE, 1000, null, false],
  ];
  for (const [what, focused, outcome, delay, between, clicked] of cases) {
    it(what, async () => {
      const page = notificationPage({ focused });
      const notification = page.raise();
      notification.call.answer(outcome);
      await settle();
      await page.clock.advance(delay);
      if (between === "click") page.clickPage();
      if (between === "key") page.document.dispatchEvent(new page.window.KeyboardEvent("keydown"));
      page.focusWindow();
      assert.deepEqual(notification.events, clicked ? ["show", "click"] : ["show"]);
    });
  }

  it("uses the candidate up with one focus, and keeps the notification live", async () => {
    const page = notificationPage({ focused: false, native: { autoOutcome: PLAIN } });
    const notification = page.raise();
    await settle();
    page.focusWindow();
    page.focusWindow();
    assert.deepEqual(notification.events, ["show", "click"]);
    page.click(notification.id);
    assert.deepEqual(notification.events, ["show", "click", "click"]);
  });

  it("lets only the newest notification whose reply qualifies take the candidate's place", async () => {
    const page = notificationPage({ focused: false });
    const older = page.raise("older");
    const newer = page.raise("newer");
    newer.call.answer(PLAIN);
    older.call.answer(PLAIN); // late: the sequence has moved since it was raised
    await settle();
    page.focusWindow();
    assert.deepEqual(older.events, ["show"]);
    assert.deepEqual(newer.events, ["show", "click"]);

    const third = page.raise("third");
    const fourth = page.raise("fourth");
    third.call.answer(PLAIN);
    fourth.call.answer(NATIVE);
    await settle();
    page.focusWindow();
    assert.deepEqual(third.events, ["show"]);
    assert.deepEqual(fourth.events, ["show"]);
  });
});

describe("automatic badge", () => {
  it("counts unread notifications until the user clicks or types in the page", async () => {
    const page = notificationPage({ native: { autoOutcome: PLAIN } });
    page.raise("a");
    page.raise("b");
    await settle();
    assert.deepEqual(page.badge(), ["increment_dock_badge", "increment_dock_badge"]);
    page.focusWindow();
    assert.equal(page.badge().length, 2, "a focus alone does not clear the badge");
    page.clickPage();
    page.clickPage();
    assert.deepEqual(page.badge().slice(2), ["clear_dock_badge"]);
    page.raise("c");
    await settle();
    page.document.dispatchEvent(new page.window.KeyboardEvent("keydown"));
    assert.deepEqual(page.badge().slice(3), ["increment_dock_badge", "clear_dock_badge"]);
  });

  it("does not count a notification read before its reply came", async () => {
    const page = notificationPage();
    const notification = page.raise();
    page.clickPage();
    notification.call.answer(PLAIN);
    await settle();
    assert.deepEqual(notification.events, ["show"]);
    assert.deepEqual(page.badge(), []);
  });

  it("counts nothing for a suppressed copy, whose reading still clears the badge", async () => {
    const page = notificationPage({ focused: false });
    const copy = page.raise();
    copy.call.answer(SUPPRESSED);
    await settle();
    await page.clock.advance(0);
    page.focusWindow();
    page.click(copy.id);
    assert.deepEqual(copy.events, []);
    assert.deepEqual(page.badge(), []);
    page.clickPage();
    assert.deepEqual(page.badge(), ["clear_dock_badge"]);
  });

  it("leaves a badge the page manages alone", async () => {
    const page = notificationPage({ native: { autoOutcome: PLAIN } });
    await page.window.navigator.setAppBadge(4);
    page.raise();
    await settle();
    page.clickPage();
    assert.deepEqual(page.badge(), ['set_dock_badge {"count":4}']);
    await page.window.navigator.clearAppBadge();
    page.raise();
    await settle();
    assert.deepEqual(page.badge().slice(1), ["clear_dock_badge", "increment_dock_badge"]);
  });
});

describe("setAppBadge and clearAppBadge", () => {
  // [argument, the badge command sent]
  const cases = [
    [undefined, 'set_dock_badge_label {"label":"\u2022"}'],
    [3.7, 'set_dock_badge {"count":3}'],
    [1, 'set_dock_badge {"count":1}'],
    [250000, 'set_dock_badge {"count":99999}'],
    [0, "clear_dock_badge"],
    [-2, "clear_dock_badge"],
    [0.5, "clear_dock_badge"],
  ];
  for (const [count, sent] of cases) {
    it(`setAppBadge(${count}) sends ${sent}`, async () => {
      const page = notificationPage();
      assert.equal(await page.window.navigator.setAppBadge(count), undefined);
      assert.deepEqual(page.badge(), [sent]);
    });
  }

  for (const count of ["3", NaN, Infinity, null, {}]) {
    it(`setAppBadge(${String(count)}) rejects with a type error and sends nothing`, async () => {
      const page = notificationPage();
      const result = page.window.navigator.setAppBadge(count);
      await assert.rejects(result, (error) => {
        assert.equal(error.constructor, page.window.TypeError);
        assert.equal(error.message, "Badge count must be a finite number.");
        return true;
      });
      assert.deepEqual(page.badge(), []);
    });
  }

  it("resolves even when the native side refuses", async () => {
    const page = notificationPage({ native: { refuse: ["set_dock_badge", "clear_dock_badge"] } });
    assert.equal(await page.window.navigator.setAppBadge(2), undefined);
    assert.equal(await page.window.navigator.clearAppBadge(), undefined);
    assert.deepEqual(page.badge(), ['set_dock_badge {"count":2}', "clear_dock_badge"]);
  });
});
