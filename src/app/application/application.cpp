#include "app/application/application.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app/config/remote_capability.h"
#include "app/download/download_command.h"
#include "app/passkey/failure.h"
#include "app/passkey/sheet_presence.h"
#include "app/passkey/store.h"
#include "app/ui_language/ui_language.h"
#include "app/window/labels.h"
#include "base/log.h"
#include "shell/commands/path_commands.h"
#include "shell/commands/shell_open.h"
#include "shell/commands/window_commands.h"
#include "shell/menu.h"

namespace vimo {

namespace {

// How long the main window waits for the extension folders to be read (a few milliseconds as a
// rule): a folder still being read then loads as the window is made, as it would without it.
constexpr std::chrono::milliseconds kMainWindowWait{50};
// How long the end of the app waits for cancelled downloads to remove their partial files.
constexpr auto kDownloadsEndLimit = std::chrono::seconds(10);

}  // namespace

Result<std::unique_ptr<shell::AppListener>> Application::create(shell::App& app,
                                                                const shell::Facilities& facilities,
                                                                ApplicationInputs inputs) {
  auto application = std::make_unique<Application>(app, facilities, std::move(inputs));
  if (auto started = application->start(); !started) return fail(started.error());
  return std::unique_ptr<shell::AppListener>(std::move(application));
}

Application::Application(shell::App& app, const shell::Facilities& facilities,
                         ApplicationInputs inputs)
    : m_app(app),
      m_facilities(facilities),
      m_access_control(inputs.access_control),
      m_capability_document(inputs.capability_document),
      m_state(std::move(inputs.shell_config), std::move(inputs.wrapper_config)),
      m_extensions(m_state.wrapper_config.extensions_dir
                       ? std::make_unique<extensions::Extensions>(
                             app, facilities, *m_state.wrapper_config.extensions_dir,
                             m_state.wrapper_config.windows.front().incognito)
                       : nullptr),
      m_windows(app, facilities.paths, m_state, m_extensions.get()),
      m_lifecycle(take_startup_values(m_state.wrapper_config), app, facilities.paths, m_windows),
      m_recovery(m_clock),
      m_engine_downloads(app, facilities.paths, m_state.wrapper_config.download_dir,
                         &m_last_download),
      m_notifications(facilities.notifier, m_clock,
                      [&app](std::string_view label) { return app.window(label); }),
      m_dock_badge(facilities.launcher_badge),
      m_command_context{
          .app = &app,
          .paths = &facilities.paths,
          .desktop = &facilities.desktop,
          .window_states = &facilities.window_states,
          .http_transfer = facilities.http_transfer,
          .reload_webview = [](shell::Window& window) { reload_webview(window); },
          .history_step =
              [](shell::Window& window, shell::HistoryDirection direction) {
                history_step(window, direction);
              },
          .navigate_home = [this](shell::Window& window) { navigate_home(&m_state, window); },
          .first_window_fullscreen =
              [this] { return m_state.wrapper_config.windows.front().fullscreen; },
          .download_dir = m_state.wrapper_config.download_dir,
          .last_download = &m_last_download,
          .notifications = &m_notifications,
          .dock_badge = &m_dock_badge},
      // Each call passes the access control with the web view's label and the page's address,
      // then goes to the program's commands, then to the shell's.
      m_bridge([this](std::string_view command, std::string_view label,
                      std::string_view url) { return m_access_control.check(command, label, url); },
               bridge::CommandTable({commands::app_commands(m_command_context),
                                     shell::window_commands(app),
                                     shell::shell_open_commands(facilities.desktop),
                                     shell::path_commands(facilities.paths)}),
               app.executor()) {
  auto data = facilities.paths.app_data_dir();
  shell::WrappingKeyStore* wrapping_keys = facilities.wrapping_key_store;
  if (data && wrapping_keys) {
    Executor& executor = app.executor();
    m_passkeys = std::make_unique<passkey::PasskeyHandler>(passkey::HandlerPorts{
        .executor = executor,
        .wrapping_keys = *wrapping_keys,
        .store_path = *data / passkey::kStoreFileName,
        .presence =
            [&executor](const std::shared_ptr<shell::Window>& window, std::string reason) {
              return passkey::make_sheet_presence(executor, window, std::move(reason));
            },
        .verifier = facilities.user_verifier,
        .date_text = facilities.date_time_text,
    });
  }
}

Application::~Application() {
  // The downloads the commands started run on threads of their own and use the shell's transfer,
  // which the shell cancelled when its loop ended and keeps until this listener has gone: each
  // ends here, removing its partial file, before anything it uses goes.
  if (!download::wait_for_downloads(kDownloadsEndLimit)) {
    log_line("Downloads still running at exit");
  }
}

Status Application::start() {
  if (auto added = config::add_remote_capability(m_access_control, m_state.wrapper_config.windows,
                                                 m_capability_document);
      !added) {
    return added;
  }
  // Until the notification service says it reports clicks, notifications are shown plainly and
  // pages guess clicks from window focus.
  m_notifications.connect();
  const StartupValues& values = m_lifecycle.values();
  const AppControls controls = app_controls(m_app, m_facilities, m_lifecycle, m_windows);
  m_controls.menu.emplace(MenuActions{controls, &m_state, project_page_url(), {}});
  // The extensions' host is made first: its workers start reading the extension folders at once,
  // and the menu's Extensions entries come from its catalogue instead of a second read of every
  // manifest.
  MenuOptions menu{values.multi_window, values.find_enabled, {}, values.web_keys};
  if (m_extensions) {
    for (const auto& entry : m_extensions->catalog()) {
      menu.extensions.push_back({entry.id, entry.name, entry.page.has_value() || entry.action});
    }
    m_controls.menu->open_extension_settings = [this](const std::string& id) {
      m_extensions->open_page(id);
    };
  }
  if (auto built = build_app_menu(m_facilities.menu, menu, *m_controls.menu); !built) {
    return built;
  }
  // The menu's keys stay the menu's: no extension command takes them.
  if (auto table = app_menu_table(menu)) {
    std::vector<shell::KeyCombo> reserved;
    for (const shell::Submenu& submenu : table->submenus) {
      for (const shell::MenuItem& item : submenu.items) {
        if (item.accelerator) reserved.push_back(*item.accelerator);
        if (item.kind == shell::MenuItem::Kind::Standard) {
          if (auto key = shell::standard_item_key(item.standard)) reserved.push_back(*key);
        }
      }
    }
    if (m_extensions) m_extensions->reserve_keys(std::move(reserved));
  }
  // The extension folders are read on workers, and what they read reaches the main thread only
  // between two of its tasks: the main window's creation would hold it back (with the background
  // pages' hidden web views and their web process) for most of a second. The window waits for
  // the read instead, never longer than kMainWindowWait, so that both web processes launch at
  // once.
  if (!m_extensions || !m_extensions->loading()) return open_main_window();
  m_main_window_pending = true;
  auto open = [this, opened = std::make_shared<bool>(false)] {
    if (std::exchange(*opened, true)) return;
    m_main_window_pending = false;
    if (Status started = open_main_window(); !started) {
      log_line("Failed to setup app: " + started.error());
      m_app.exit(shell::kStatusSetupFailure);
      return;
    }
    if (std::exchange(m_second_launch_waiting, false)) m_lifecycle.handle_second_instance();
  };
  m_extensions->when_loaded(open);
  m_app.executor().post_after(kMainWindowWait, open);
  return {};
}

Status Application::open_main_window() {
  const StartupValues& values = m_lifecycle.values();
  const AppControls controls = app_controls(m_app, m_facilities, m_lifecycle, m_windows);
  auto main_window = m_windows.open_configured_window(m_state.wrapper_config, m_state.shell_config,
                                                      std::string(kMainWindowLabel));
  if (!main_window) return fail(main_window.error());
  m_controls.tray.emplace(TrayActions{controls, values.fullscreen});
  TrayOptions tray;
  tray.enabled = values.tray_enabled;
  tray.multi_window = values.multi_window;
  tray.icon_path = m_state.wrapper_config.system_tray_path;
  tray.language = ui_language();
  tray.on_host_changed = [this](bool shown) { m_lifecycle.set_tray_registered(shown); };
  if (auto shown = set_system_tray(*m_controls.tray, tray); !shown) return shown;
  m_controls.shortcut.emplace(controls);
  set_global_shortcut(*m_controls.shortcut, m_controls.clock, values.activation_shortcut);
  // Armed with start-to-tray too: the tray may never reach a tray host.
  m_lifecycle.start_reveal_fallback(**main_window);
  return {};
}

void Application::on_page_load(shell::Window& window, shell::LoadEvent event,
                               const std::string& url) {
  // A page that started a passkey ceremony and then gave way to another document would not hear
  // its answer; its own cancel on page hide is not to be relied on.
  if (event == shell::LoadEvent::Committed && m_passkeys) m_passkeys->page_gone(window);
  m_lifecycle.handle_page_load(window, event, url);
  if (m_extensions) m_extensions->page_load(window, event, url);
}

shell::CloseResponse Application::on_close_requested(shell::Window& window) {
  // Closed or hidden to the tray alike, the window's page leaves the user's sight.
  if (m_passkeys) m_passkeys->page_gone(window);
  return m_lifecycle.handle_close_requested(window);
}

void Application::on_web_process_terminated(shell::Window& window) {
  if (m_passkeys) m_passkeys->page_gone(window);
  if (m_extensions) m_extensions->web_process_terminated(window);
  m_recovery.handle_web_process_terminated(window.webview());
}

void Application::on_window_focus_changed(shell::Window& window) {
  (void)window;
  if (m_extensions) m_extensions->focus_changed();
}

void Application::on_window_destroyed(shell::Window& window) {
  if (m_extensions) m_extensions->destroyed(window);
}

void Application::on_bridge_message(shell::Window& window, std::optional<std::string_view> view_url,
                                    bridge::Message message, bridge::ReplySink reply) {
  message.label = window.label();
  message.window = window.weak_from_this();
  m_bridge.on_message(std::move(message), view_url, std::move(reply));
}

void Application::on_passkey_message(shell::Window& window,
                                     std::optional<std::string_view> view_url,
                                     std::string_view href, std::string_view request,
                                     bridge::ReplySink reply) {
  if (!m_passkeys) return reply(passkey::error_reply(passkey::Failure::NotAllowed));
  m_passkeys->receive(window.shared_from_this(), view_url, href, request, std::move(reply));
}

std::optional<std::string> Application::on_download_requested(shell::Window* window,
                                                              const std::string& url,
                                                              const std::string& proposed_name) {
  return m_engine_downloads.requested(window ? window->label() : std::string(), url, proposed_name);
}

void Application::on_download_finished(shell::Window* window, const std::string& url,
                                       const std::optional<std::string>& path,
                                       shell::DownloadResult result) {
  m_engine_downloads.finished(window ? window->label() : std::string(), url, path, result);
}

void Application::on_second_instance(const std::vector<std::string>&, const std::string&) {
  // Only a single-instance app hears of second launches; one before the main window exists is
  // answered once it does.
  if (m_main_window_pending) {
    m_second_launch_waiting = true;
    return;
  }
  m_lifecycle.handle_second_instance();
}

void Application::on_run_event(shell::RunEvent event) {
  m_lifecycle.handle_run_event(event);
}

}  // namespace vimo
