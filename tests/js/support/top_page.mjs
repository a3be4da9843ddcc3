// A top-frame page as the app makes it: the configuration, the link-policy scripts of every frame
// and the top frame's keys, links, context menu and notifications, with the command bridge and the
// current window faked. Invokes and window
// commands are recorded; the engine's own window.open is replaced by a recorder.
import { openPage } from "./document_start.mjs";

export const SCRIPTS = ["link_policy", "auth_links", "frame_links"];
// The top frame's own, in the app's injection order.
export const TOP_SCRIPTS = ["keys", "links", "context_menu", "notifications"];

// A top-frame page with the link scripts and the top frame's own, the bridge faked. `invoke` calls
// are recorded; `answer` decides each reply.
export async function linkPage({
  config = { url: "https://app.example/home" },
  html,
  url = "https://app.example/home",
  answer = () => Promise.resolve(null),
  platform = "Linux x86_64",
  language = "en-US",
} = {}) {
  const page = openPage({ html, url });
  const calls = [];
  const opened = [];
  Object.defineProperty(page.window.navigator, "platform", { value: platform, configurable: true });
  Object.defineProperty(page.window.navigator, "language", { value: language, configurable: true });
  page.window.vimoConfig = config;
  const windowCalls = [];
  const currentWindow = {};
  for (const name of ["close", "startDragging", "isFullscreen", "setFullscreen"]) {
    currentWindow[name] = (...args) => {
      windowCalls.push([name, ...args]);
      return Promise.resolve(name === "isFullscreen" ? false : null);
    };
  }
  page.window.__VIMO_NATIVE__ = {
    core: {
      invoke(command, args) {
        calls.push({ command, args });
        return answer(command, args);
      },
    },
    window: { getCurrentWindow: () => currentWindow },
  };
  // The engine's window.open: records what it was asked and hands back a stand-in window.
  page.window.open = (...args) => {
    opened.push(args);
    return { stand: "in" };
  };
  for (const name of SCRIPTS) page.run(name);
  for (const name of TOP_SCRIPTS) page.run(name);
  await page.loaded();
  return { page, calls, opened, windowCalls, shellOpens: () => calls.filter((c) => c.command === "plugin:shell|open").map((c) => c.args.path) };
}

