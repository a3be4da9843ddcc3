#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "shell/bridge/responder.h"
#include "shell/global_shortcut.h"
#include "shell/http_transfer.h"
#include "shell/launcher_badge.h"
#include "shell/menu.h"
#include "shell/notifier.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/window.h"

namespace vimo::shell {

// The running application: its windows, its paths and its end. Main thread only, except
// executor(), which any thread may use.
class App {
 public:
  virtual ~App() = default;

  [[nodiscard]] virtual Executor& executor() = 0;

  // Open windows in the order they were made.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;

  // Ends the event loop; the process exits with `status`.
  virtual void exit(int status) = 0;
  // Starts the program anew and ends this process.
  virtual void restart() = 0;

  // The user's data folder ($XDG_DATA_HOME), the app's own data, local data and configuration
  // folders (named after the app's identifier), the Downloads folder and the home folder.
  [[nodiscard]] virtual Result<std::filesystem::path> user_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_local_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_config_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> download_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> home_dir() const = 0;

  [[nodiscard]] virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  [[nodiscard]] virtual const RgbaImage& default_window_icon() const = 0;

  // The HTTP transfers of the app's own downloads (made on first use). They end with the event
  // loop: an exchange still running then is cancelled.
  [[nodiscard]] virtual HttpTransfer& http_transfer() = 0;

  // Saves the remembered state of every remembered window now, with these flag bits.
  virtual void save_window_state(unsigned flags) = 0;

  // Hands `url` to the user's default handler for its scheme. The caller decides which
  // addresses may be opened.
  virtual Status open_url(const std::string& url) = 0;
  // Shows the file at `path` selected in the file manager, or opens its folder when no file
  // manager offers that. `done` runs later on the main thread, never from inside this call: the
  // file manager answers over the session bus, and the windows must not wait for it.
  virtual void reveal_file(const std::string& path, std::function<void(Status)> done) = 0;

  // The desktop's notification service and the badge on the app's launcher icon.
  [[nodiscard]] virtual Notifier& notifier() = 0;
  [[nodiscard]] virtual LauncherBadge& launcher_badge() = 0;

  // The native controls around the windows.
  [[nodiscard]] virtual AppMenu& menu() = 0;
  [[nodiscard]] virtual Clipboard& clipboard() = 0;
  [[nodiscard]] virtual Tray& tray() = 0;
  [[nodiscard]] virtual GlobalShortcuts& global_shortcuts() = 0;
};

enum class CloseResponse { Allow, Prevent };

// Application-wide hooks, all called on the main thread.
struct AppHooks {
  std::function<void(App&, WebView&)> on_web_process_terminated;
  std::function<void(App&, WebView&, LoadEvent, const std::string& url)> on_page_load;
  std::function<CloseResponse(App&, Window&)> on_close_requested;
  std::function<void(App&, RunEvent)> on_run_event;
  // Called once when the event loop is ready, before any window exists. An error ends the app.
  std::function<Status(App&)> setup;
  // A message from the command bridge of a web view's top frame: the web view's label, the
  // address the engine reports for it now (none before its first load), the message text and
  // where its one reply goes (callable from any thread). Unset: web views get no bridge.
  std::function<void(App&, const std::string& label, const std::optional<std::string>& view_url,
                     const std::string& message, bridge::ReplySink reply)>
      on_bridge_message;
  // A download the engine starts itself (blob: and data: links, attachments) in the web view
  // labelled `label` ("" when no window holds it): the path to save it at, or none to refuse it.
  // `proposed_name` is the engine's suggested file name.
  std::function<std::optional<std::string>(App&, const std::string& label, const std::string& url,
                                           const std::string& proposed_name)>
      on_download_requested;
  // Its end: the path the file was written to, when known, and how it went. Not called for a
  // download the requested hook refused.
  std::function<void(App&, const std::string& label, const std::string& url,
                     const std::optional<std::string>& path, DownloadResult result)>
      on_download_finished;
};

// Who the app is: names its folders, its single-instance lock and its windows' icon.
struct AppIdentity {
  std::string identifier;
  std::string product_name;
  RgbaImage default_window_icon;
};

struct WindowStateOptions {
  unsigned flags = 0;
  // Windows whose label this refuses are neither restored nor saved.
  std::function<bool(std::string_view label)> filter;
};

// A second launch's arguments and working directory, handed to the running instance.
using SecondInstanceHook =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// One of the app's own pages (or their files), by its path below kAppAssetOrigin. The bytes are
// compiled into the program and live as long as it does.
struct AppAsset {
  std::string path;
  std::string_view bytes;
};

struct AppOptions {
  AppIdentity identity;
  std::vector<AppAsset> assets;
  std::optional<WindowStateOptions> window_state;
  // Set: only one process runs; a second launch calls this in the running one and exits 0.
  SecondInstanceHook on_second_instance;
  AppHooks hooks;
  std::vector<std::string> args;
  // The proxy of the app's own transfers; none: the system's proxy settings.
  std::optional<std::string> proxy_url;
};

}  // namespace vimo::shell
