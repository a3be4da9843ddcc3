#pragma once

// The running application as the shell offers it: its windows and its end, the facilities beside
// them, and the listener the program gives the shell to hear about its windows.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "shell/app_listener.h"
#include "shell/desktop.h"
#include "shell/extension_support.h"
#include "shell/extensions.h"
#include "shell/global_shortcut.h"
#include "shell/http_transfer.h"
#include "shell/launcher_badge.h"
#include "shell/menu.h"
#include "shell/notifier.h"
#include "shell/paths.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/user_verifier.h"
#include "shell/window.h"
#include "shell/window_state.h"
#include "shell/wrapping_key_store.h"

namespace vimo::shell {

// The exit status of an app whose listener could not be set up.
inline constexpr int kStatusSetupFailure = 101;

// The running application: its windows and its end. Main thread only, except executor(), which
// any thread may use.
class App {
 public:
  virtual ~App() = default;

  [[nodiscard]] virtual Executor& executor() = 0;

  // Open windows in the order they were made.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;

  [[nodiscard]] virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  // The windows' default icon as raw pixels, at 128 x 128, the largest size the windows and the
  // tray show; decoded on the first call.
  [[nodiscard]] virtual const RgbaImage& default_window_icon() const = 0;

  // Ends the event loop; the process exits with `status`.
  virtual void exit(int status) = 0;
  // Starts the program anew and ends this process.
  virtual void restart() = 0;

  // The facilities, one port each, living as long as the app.
  [[nodiscard]] virtual const Paths& paths() const = 0;
  [[nodiscard]] virtual Desktop& desktop() = 0;
  [[nodiscard]] virtual WindowStates& window_states() = 0;
  // The HTTP transfers of the app's own downloads (made on first use). They end with the event
  // loop: an exchange still running then is cancelled, and every later one at once. The transfer
  // itself stays until the listener has gone, so the work the listener waits for can use it.
  [[nodiscard]] virtual HttpTransfer& http_transfer() = 0;
  // The desktop's notification service and the badge on the app's launcher icon.
  [[nodiscard]] virtual Notifier& notifier() = 0;
  [[nodiscard]] virtual LauncherBadge& launcher_badge() = 0;
  // The native controls around the windows.
  [[nodiscard]] virtual AppMenu& menu() = 0;
  [[nodiscard]] virtual Clipboard& clipboard() = 0;
  [[nodiscard]] virtual Tray& tray() = 0;
  [[nodiscard]] virtual GlobalShortcuts& global_shortcuts() = 0;
  // The secret store that keeps the passkeys' wrapping key; none where there is none.
  [[nodiscard]] virtual WrappingKeyStore* wrapping_key_store() { return nullptr; }
  // The desktop's verification of the user for one passkey ceremony on `site`; none where
  // nothing can verify users.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep the text.
  [[nodiscard]] virtual std::shared_ptr<UserVerifier> user_verifier(std::string /*site*/) {
    return nullptr;
  }
  // A moment (seconds since 1970 UTC) as the user's locale writes a date and a time of day, in
  // the local time zone.
  [[nodiscard]] virtual std::string date_time_text(std::uint64_t unix_seconds) const {
    return std::to_string(unix_seconds);
  }

  // Hosting web extensions: present only when AppOptions::extensions is set.
  [[nodiscard]] virtual ExtensionSupport* extension_support() = 0;
};

// Who the app is: names its folders, its single-instance lock and its windows' icon.
struct AppIdentity {
  std::string identifier;
  std::string product_name;
  // The PNG file of the windows' default icon at 128 x 128, compiled into the program, so it lives
  // as long.
  std::string_view default_window_icon_128;
};

struct WindowStateOptions {
  unsigned flags = 0;
  // Windows whose label this refuses are neither restored nor saved.
  std::function<bool(std::string_view label)> filter;
};

// One of the app's own pages (or their files), by its path below page_js::kAppPageOrigin. The bytes
// are compiled into the program and live as long as it does.
struct AppAsset {
  std::string path;
  std::string_view bytes;
};

// Makes the program's side once the event loop is ready, before any window exists; it may open
// windows. An error ends the app.
using ListenerFactory = std::function<Result<std::unique_ptr<AppListener>>(App&)>;

struct AppOptions {
  AppIdentity identity;
  std::vector<AppAsset> assets;
  std::optional<WindowStateOptions> window_state;
  // Only one process runs: a second launch hands its arguments to the running one (the
  // listener's on_second_instance) and exits 0.
  bool single_instance = false;
  // Every web view's requests and the app's own transfers go through this proxy (an absolute
  // URL); none: the system's proxy settings.
  std::optional<std::string> proxy_url;
  // The app may host extensions (a folder of them is configured), so every web process gets the
  // module that runs their content scripts.
  bool extensions = false;
  // The app lives in the tray only: no window of it asks the desktop for a place in the taskbar
  // or the pager.
  bool tray_only = false;
  ListenerFactory make_listener;
  std::vector<std::string> args;
};

}  // namespace vimo::shell
