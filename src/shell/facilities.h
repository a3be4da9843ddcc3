#pragma once

// The facilities beside the app's windows, one port each. The shell hands them to the program's
// side with the app (AppOptions::make_listener); each part of the program takes the ones it uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/desktop.h"
#include "shell/extension_support.h"
#include "shell/global_shortcut.h"
#include "shell/http_transfer.h"
#include "shell/launcher_badge.h"
#include "shell/menu.h"
#include "shell/notifier.h"
#include "shell/paths.h"
#include "shell/tray.h"
#include "shell/user_verifier.h"
#include "shell/window_state.h"
#include "shell/wrapping_key_store.h"

namespace vimo::shell {

// Every port lives as long as the app. Main thread only, unless the port says otherwise.
struct Facilities {
  const Paths& paths;
  Desktop& desktop;
  WindowStates& window_states;
  // The HTTP transfers of the app's own downloads, made on the first call (on the main thread):
  // an app that downloads nothing pays nothing for them. They end with the event loop: an
  // exchange still running then is cancelled, and every later one at once. The transfer itself
  // stays until the listener has gone, so the work the listener waits for can use it.
  std::function<HttpTransfer&()> http_transfer;
  // The desktop's notification service and the badge on the app's launcher icon.
  Notifier& notifier;
  LauncherBadge& launcher_badge;
  // The native controls around the windows.
  AppMenu& menu;
  Clipboard& clipboard;
  Tray& tray;
  GlobalShortcuts& global_shortcuts;
  // The secret store that keeps the passkeys' wrapping key; none where there is none.
  WrappingKeyStore* wrapping_key_store = nullptr;
  // The desktop's verification of the user for one passkey ceremony; it gives none where
  // nothing can verify users.
  std::function<std::shared_ptr<UserVerifier>()> user_verifier;
  // A moment (seconds since 1970 UTC) as the user's locale writes a date and a time of day, in
  // the local time zone.
  std::function<std::string(std::uint64_t unix_seconds)> date_time_text;
  // Hosting web extensions: present only when AppOptions::extensions is set.
  ExtensionSupport* extension_support = nullptr;
};

}  // namespace vimo::shell
