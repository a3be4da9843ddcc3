// The extension API as the web-process module makes it: extension_api.js called with the
// extension's `info`, a `send(text, reply)` that reaches the app, and the namespace parts, each
// script evaluated for its value in the same context. The parts go in the module's order; every
// context gets all of them here (the module leaves out of a content script's world those that give
// it nothing), so that each part's own choice of what a context gets is what the tests see.
//
//   const context = vm.createContext({ JSON, Promise, ..., setTimeout });
//   const deliver = makeApi(context, info, (text, reply) => ...);
//   context.browser, context.chrome ...; deliver(eventText, respond)
import { readFileSync } from "node:fs";
import vm from "node:vm";

import { PAGE_SCRIPTS_DIR } from "./page.mjs";

export const API_PARTS = [
  "extension_api_i18n",
  "extension_api_storage",
  "extension_api_alarms",
  "extension_api_tabs",
  "extension_api_surfaces",
];

const scripts = ["extension_api", ...API_PARTS].map((name) => {
  const filename = `${name}.js`;
  return new vm.Script(readFileSync(PAGE_SCRIPTS_DIR + filename, "utf8"), { filename });
});

// Makes `browser` and `chrome` in `context` (a vm context); returns the API's `deliver`.
export function makeApi(context, info, send) {
  const [core, ...parts] = scripts.map((script) => script.runInContext(context));
  return core(info, send, parts);
}
