// Hands __VIMO_NATIVE__ to a configured user script under the shell's page API name, but only on
// the app's own pages (the shell's scheme, which nothing but the shell serves). An existing value
// is kept.
(function () {
  "use strict";
  const NAME = "@kShellGlobalApi@";
  const local = location.protocol === "@kAppPageScheme@:";
  if (local && !window[NAME]) window[NAME] = window.__VIMO_NATIVE__;
})();
