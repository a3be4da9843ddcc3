#pragma once

// The running application as the shell offers it: its windows and its end, and the listener the
// program gives the shell to hear about its windows. The facilities beside them are ports of
// their own (shell/facilities.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "shell/app_listener.h"
#include "shell/extensions.h"
#include "shell/facilities.h"
#include "shell/types.h"
#include "shell/window.h"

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
// windows. The app and its facilities outlive the listener. An error ends the app.
using ListenerFactory =
    std::function<Result<std::unique_ptr<AppListener>>(App&, const Facilities&)>;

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
  // The app lives in the tray only: while a tray host holds its icon, no window of it asks the
  // desktop for a place in the taskbar or the pager.
  bool tray_only = false;
  ListenerFactory make_listener;
  std::vector<std::string> args;
};

}  // namespace vimo::shell
