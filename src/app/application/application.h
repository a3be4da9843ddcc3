#pragma once

// The program's side of the running app, made once the shell's app exists: it owns the window
// operations, the lifecycle, recovery, the command bridge with its command table, and the
// downloads the engine makes, and it is the shell's one listener. Main thread only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application/extension_settings.h"
#include "app/application/native_controls.h"
#include "app/commands/dispatcher.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/download/engine_downloads.h"
#include "app/download/toast.h"
#include "app/extensions/extension_ui.h"
#include "app/extensions/pages.h"
#include "app/extensions/runtime.h"
#include "app/extensions/settings.h"
#include "app/lifecycle/lifecycle.h"
#include "app/notify/dock_badge.h"
#include "app/notify/notifications.h"
#include "app/passkey/handler.h"
#include "app/recovery/reload_limiter.h"
#include "app/window/multi_window_state.h"
#include "app/window/windows.h"
#include "base/executor.h"
#include "base/result.h"
#include "shell/acl/access_control.h"
#include "shell/app.h"
#include "shell/bridge/bridge.h"

namespace vimo {

// What the application is made from. The access control and the capability document outlive it.
struct ApplicationInputs {
  config::ShellConfig shell_config;
  // Holds at least one window configuration.
  config::VimoConfig wrapper_config;
  acl::AccessControl& access_control;
  std::string_view capability_document;
};

class Application final : public shell::AppListener, public shell::ExtensionListener {
 public:
  // Makes the application and starts it (see start()): the shell's listener factory.
  static Result<std::unique_ptr<shell::AppListener>> create(shell::App& app,
                                                            const shell::Facilities& facilities,
                                                            ApplicationInputs inputs);

  // The app and its facilities outlive it.
  Application(shell::App& app, const shell::Facilities& facilities, ApplicationInputs inputs);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Grants the configured origins their capability, connects to the desktop's notification
  // service, installs the application menu, opens the main window (hidden), puts up the tray
  // icon, binds the activation shortcut and arms the fallback that reveals the main window. An
  // error ends the application.
  Status start();

  void on_page_load(shell::Window& window, shell::LoadEvent event, const std::string& url) override;
  void on_favicon_changed(shell::Window& window, const std::string& url) override;
  shell::CloseResponse on_close_requested(shell::Window& window) override;
  void on_web_process_terminated(shell::Window& window) override;
  void on_window_focus_changed(shell::Window& window) override;
  void on_window_destroyed(shell::Window& window) override;
  void on_bridge_message(shell::Window& window, std::optional<std::string_view> view_url,
                         bridge::Message message, bridge::ReplySink reply) override;
  void on_passkey_message(shell::Window& window, std::optional<std::string_view> view_url,
                          std::string_view href, std::string_view request,
                          bridge::ReplySink reply) override;
  void on_extension_request(shell::Window& window, const shell::ExtensionSource& source,
                            std::string_view request, shell::ExtensionReply reply) override;
  void on_extension_page_request(shell::ExtensionPageWindow& page,
                                 const shell::ExtensionSource& source, std::string_view request,
                                 shell::ExtensionReply reply) override;
  bool on_extension_file_request(const shell::ExtensionFileRequest& request) override;
  std::vector<shell::ContextMenuEntry> on_context_menu(
      shell::Window& window, const shell::ContextMenuTarget& target) override;
  void on_context_menu_chosen(shell::Window& window, const std::string& id,
                              const shell::ContextMenuTarget& target) override;
  void on_window_key(shell::Window& window, const shell::KeyCombo& key) override;
  std::optional<std::string> on_download_requested(shell::Window* window, const std::string& url,
                                                   const std::string& proposed_name) override;
  void on_download_finished(shell::Window* window, const std::string& url,
                            const std::optional<std::string>& path,
                            shell::DownloadResult result) override;
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) override;
  void on_run_event(shell::RunEvent event) override;

  [[nodiscard]] MultiWindowState& state() { return m_state; }
  [[nodiscard]] Windows& windows() { return m_windows; }
  [[nodiscard]] Lifecycle& lifecycle() { return m_lifecycle; }

 private:
  // Opens the main window, the tray icon and the activation shortcut: the end of start().
  Status open_main_window();
  // A request of an extension's code running in `endpoint` (`tab`: an app window).
  void answer_extension(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                        const shell::ExtensionSource& source, std::string_view request,
                        shell::ExtensionReply reply);
  // runtime.openOptionsPage and runtime.reload: answered here, wherever the extension asks from.
  std::vector<extensions::Method> page_and_reload_methods();
  void open_extension_page(const std::string& id);
  // The extensions' view of an app window.
  extensions::TabInfo tab_info(shell::Window& window);
  // Once the host is built: its settings pages start when every extension has loaded.
  void start_extension_settings(extensions::Host& host);

  shell::App& m_app;
  const shell::Facilities& m_facilities;
  acl::AccessControl& m_access_control;
  std::string_view m_capability_document;
  MultiWindowState m_state;
  Windows m_windows;
  // Where the settings pages' notes and snapshots go; set when extensions are configured and the
  // local data folder resolves.
  std::optional<std::filesystem::path> m_settings_dir;
  std::unique_ptr<ExtensionSettingsPort> m_settings_port;
  std::unique_ptr<extensions::Settings> m_settings;
  // The extensions' popup and options page windows.
  extensions::Pages m_extension_pages;
  // Storage, messages and background pages of the hosted extensions.
  extensions::Runtime m_extension_runtime;
  // Context-menu items, commands, notifications and action state of the hosted extensions.
  extensions::ExtensionUi m_extension_ui;
  Lifecycle m_lifecycle;
  SteadyClock m_clock;
  WebProcessRecovery m_recovery;
  // The memory of the last finished download, shared by the command and the engine's downloads.
  download::LastDownload m_last_download;
  download::EngineDownloads m_engine_downloads;
  notify::Notifications m_notifications;
  notify::DockBadge m_dock_badge;
  commands::CommandContext m_command_context;
  bridge::Bridge m_bridge;
  NativeControls m_controls;
  // None where the shell keeps no wrapping key or the data folder does not resolve.
  std::unique_ptr<passkey::PasskeyHandler> m_passkeys;
  // While the main window waits for the extensions to be read, and whether a second launch
  // came meanwhile.
  bool m_main_window_pending = false;
  bool m_second_launch_waiting = false;
};

}  // namespace vimo
