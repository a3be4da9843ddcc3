#pragma once

// The program's side of the running app, made once the shell's app exists: it owns the window
// operations, the lifecycle, recovery, the command bridge with its command table, the downloads
// the engine makes and the hosted extensions, and it is the shell's app listener (the extensions
// are its extension listener). Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application/native_controls.h"
#include "app/commands/dispatcher.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/download/engine_downloads.h"
#include "app/download/toast.h"
#include "app/extensions/extensions.h"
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

class Application final : public shell::AppListener {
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
  shell::CloseResponse on_close_requested(shell::Window& window) override;
  void on_web_process_terminated(shell::Window& window) override;
  void on_window_focus_changed(shell::Window& window) override;
  void on_window_destroyed(shell::Window& window) override;
  void on_bridge_message(shell::Window& window, std::optional<std::string_view> view_url,
                         bridge::Message message, bridge::ReplySink reply) override;
  void on_passkey_message(shell::Window& window, std::optional<std::string_view> view_url,
                          std::string_view href, std::string_view request,
                          bridge::ReplySink reply) override;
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
  // None unless a folder of extensions is configured.
  [[nodiscard]] extensions::Extensions* extensions() { return m_extensions.get(); }

 private:
  // Opens the main window, the tray icon and the activation shortcut: the end of start().
  Status open_main_window();
  shell::App& m_app;
  const shell::Facilities& m_facilities;
  acl::AccessControl& m_access_control;
  std::string_view m_capability_document;
  MultiWindowState m_state;
  // Made whenever a folder of extensions is configured; the window builder asks it about tabs.
  std::unique_ptr<extensions::Extensions> m_extensions;
  Windows m_windows;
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
