// Hands __VIMO_NATIVE__ to a configured user script under the shell's page API name, for scripts
// written against that API. Unconditional form; an existing value is kept.
(function () {
  "use strict";
  const NAME = "@kShellGlobalApi@";
  if (!window[NAME]) window[NAME] = window.__VIMO_NATIVE__;
})();
