// Hands __VIMO_NATIVE__ to a configured user script under the shell's page API name, but only on
// the app's own local pages (the shell's scheme or host name for them). An existing value is kept.
(function () {
  "use strict";
  const NAME = "@kShellGlobalApi@";
  const LOCAL_SCHEME = "@kLocalPageScheme@";
  const LOCAL_HOST = "@kLocalPageHost@";
  const local = location.protocol === LOCAL_SCHEME + ":" || location.hostname === LOCAL_HOST;
  if (local && !window[NAME]) window[NAME] = window.__VIMO_NATIVE__;
})();
