#include "app/application/application.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "app/config/remote_capability.h"
#include "app/download/download_command.h"
#include "app/extensions/web_accessible.h"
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
      m_windows(app, facilities.paths, m_state),
      m_extension_pages([&app](shell::ExtensionPageSpec spec)
                            -> Result<std::shared_ptr<shell::ExtensionPageWindow>> {
        shell::ExtensionSupport* support = app.extension_support();
        if (!support) return fail(std::string("extension pages are not supported here"));
        return support->open_extension_page(std::move(spec));
      }),
      m_extension_runtime(
          app.executor(),
          [&app](shell::ExtensionViewSpec spec) -> std::shared_ptr<shell::ExtensionView> {
            shell::ExtensionSupport* support = app.extension_support();
            return support ? support->open_extension_view(std::move(spec)) : nullptr;
          },
          [&paths = facilities.paths]() -> std::optional<std::filesystem::path> {
            auto data = paths.app_data_dir();
            if (!data) return std::nullopt;
            return *data;
          },
          [this](std::string_view id) -> const shell::HostedExtension* {
            extensions::Host* host = m_windows.extension_host();
            return host ? host->loaded(id) : nullptr;
          }),
      m_extension_ui(
          {.notifier = facilities.notifier,
           .fire = [this](std::string_view id,
                          const std::string& event) { m_extension_runtime.fire(id, event); },
           .loaded = [this](std::string_view id) -> const shell::HostedExtension* {
             extensions::Host* host = m_windows.extension_host();
             return host ? host->loaded(id) : nullptr;
           },
           .set_keys =
               [&app](std::vector<shell::KeyCombo> keys) {
                 if (shell::ExtensionSupport* support = app.extension_support())
                   support->set_window_keys(std::move(keys));
               },
           .show_page =
               [this](std::string_view id, const std::string& page) {
                 m_extension_pages.show_page(m_windows.extension_host(), page, std::string(id));
               }}),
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
  // The app windows are the extensions' tabs: numbered by the tab list, heard of by the
  // extensions' pages.
  m_extension_runtime.set_tab_ids(
      [this](const shell::ExtensionEndpoint& endpoint) {
        return m_windows.extension_tabs().id_of(endpoint);
      },
      [this](std::int64_t tab) {
        const std::vector<std::int64_t> ids = m_windows.extension_tabs().ids();
        return std::find(ids.begin(), ids.end(), tab) != ids.end();
      });
  m_windows.extension_tabs().on_event([this](std::string_view id, const std::string& event) {
    m_extension_runtime.to_pages(id, event);
  });
  m_extension_runtime.serve(m_windows.extension_tabs().methods());
  m_extension_runtime.serve(page_and_reload_methods());
  for (std::string_view ns : extensions::ExtensionUi::kNamespaces)
    m_extension_runtime.serve(ns, m_extension_ui.handler());
  // The main window's first page waits for the background pages as well as for the extensions.
  m_extension_runtime.watch_backgrounds(
      [this](const std::string& id) {
        if (extensions::Host* host = m_windows.extension_host()) host->background_starting(id);
      },
      [this](const std::string& id) {
        if (extensions::Host* host = m_windows.extension_host()) host->background_ready(id);
      });
  m_windows.on_extensions_loaded([this](const std::vector<shell::HostedExtension>& loaded) {
    if (extensions::Host* host = m_windows.extension_host()) {
      m_extension_runtime.loaded(loaded, host->ephemeral());
    }
    m_extension_ui.loaded(loaded);
  });
  m_extension_runtime.on_reloaded([this](const std::string& id) {
    m_extension_pages.reload(id);
    m_extension_ui.reloaded(id);
  });
  // Before any window: the first one built with extensions makes the host.
  if (m_state.wrapper_config.extensions_dir) {
    // The windows' extension events and the extensions' requests come here from now on.
    if (shell::ExtensionSupport* support = app.extension_support()) support->set_listener(this);
    if (auto local = facilities.paths.app_local_data_dir())
      m_settings_dir = *local / extensions::kSettingsFolder;
    m_windows.on_extension_host([this](extensions::Host& host) { start_extension_settings(host); });
    // The extensions removed since the last launch get their uninstall page, in the user's
    // browser as any other site; an incognito app keeps no record to look at.
    if (!m_state.wrapper_config.windows.front().incognito) {
      m_extension_runtime.sweep_uninstalled(
          *m_state.wrapper_config.extensions_dir,
          [&desktop = facilities.desktop](const std::string& url) {
            if (Status opened = desktop.open_url(url); !opened) {
              log_line("Failed to open " + url + ": " + opened.error());
            }
          });
    }
  }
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
  if (shell::ExtensionSupport* support = m_app.extension_support()) support->set_listener(nullptr);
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
  // The host is made first: its workers start reading the extension folders at once, and the
  // menu's Extensions entries come from its catalogue instead of a second read of every manifest.
  const config::VimoConfig& wrapper = m_state.wrapper_config;
  extensions::Host* host = nullptr;
  if (wrapper.extensions_dir && !wrapper.windows.empty()) {
    host = m_windows.extension_host_for(*wrapper.extensions_dir, wrapper.windows.front().incognito);
  }
  MenuOptions menu{values.multi_window, values.find_enabled, {}};
  if (wrapper.extensions_dir) {
    if (host) {
      for (const auto& entry : host->catalog()) {
        menu.extensions.push_back({entry.id, entry.name, entry.page.has_value() || entry.action});
      }
    }
    m_controls.menu->open_extension_settings = [this](const std::string& id) {
      open_extension_page(id);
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
    m_extension_ui.reserve_keys(std::move(reserved));
  }
  // The extension folders are read on workers, and what they read reaches the main thread only
  // between two of its tasks: the main window's creation would hold it back (with the background
  // pages' hidden web views and their web process) for most of a second. The window waits for
  // the read instead, never longer than kMainWindowWait, so that both web processes launch at
  // once.
  if (!host || !host->loading()) return open_main_window();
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
  host->when_loaded(open);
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
  m_windows.extension_tabs().page_load(window, event, url);
}

void Application::on_favicon_changed(shell::Window& window, const std::string& url) {
  m_windows.extension_tabs().favicon_changed(window, url);
}

shell::CloseResponse Application::on_close_requested(shell::Window& window) {
  // Closed or hidden to the tray alike, the window's page leaves the user's sight.
  if (m_passkeys) m_passkeys->page_gone(window);
  return m_lifecycle.handle_close_requested(window);
}

void Application::on_web_process_terminated(shell::Window& window) {
  if (m_passkeys) m_passkeys->page_gone(window);
  m_extension_runtime.forget(window);
  m_recovery.handle_web_process_terminated(window.webview());
}

void Application::on_window_focus_changed(shell::Window& window) {
  (void)window;
  m_windows.extension_tabs().focus_changed();
}

void Application::on_window_destroyed(shell::Window& window) {
  m_windows.extension_tabs().destroyed(window);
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

void Application::on_extension_request(shell::Window& window, const shell::ExtensionSource& source,
                                       std::string_view request, shell::ExtensionReply reply) {
  // An app window shows the site: a document there that has an extension's address is not one
  // of the extension's own views, and gets none of its API.
  if (source.extension_page) return reply(R"({"error":"invalid request"})");
  answer_extension(window.shared_from_this(), true, source, request, std::move(reply));
}

bool Application::on_extension_file_request(const shell::ExtensionFileRequest& request) {
  extensions::Host* host = m_windows.extension_host();
  if (!host) return false;
  for (const std::string& id : host->loaded_ids()) {
    const shell::HostedExtension* extension = host->loaded(id);
    if (extension && extension->host == request.host) {
      return extensions::may_serve(*extension, request);
    }
  }
  return false;
}

void Application::on_extension_page_request(shell::ExtensionPageWindow& page,
                                            const shell::ExtensionSource& source,
                                            std::string_view request, shell::ExtensionReply reply) {
  answer_extension(page.shared_from_this(), false, source, request, std::move(reply));
}

extensions::TabInfo Application::tab_info(shell::Window& window) {
  extensions::TabInfo tab;
  tab.id = m_extension_runtime.tab_of(window.shared_from_this());
  tab.url = window.webview().url().value_or("");
  tab.title = window.webview().title();
  tab.incognito = window.webview().is_incognito();
  return tab;
}

std::vector<shell::ContextMenuEntry> Application::on_context_menu(
    shell::Window&, const shell::ContextMenuTarget& target) {
  if (!m_windows.extension_host()) return {};
  return m_extension_ui.context_menu(target);
}

void Application::on_context_menu_chosen(shell::Window& window, const std::string& id,
                                         const shell::ContextMenuTarget& target) {
  if (!m_windows.extension_host()) return;
  m_extension_ui.context_menu_chosen(id, target, tab_info(window));
}

void Application::on_window_key(shell::Window& window, const shell::KeyCombo& key) {
  if (!m_windows.extension_host()) return;
  m_extension_ui.key_pressed(key, tab_info(window));
}

void Application::open_extension_page(const std::string& id) {
  // The action's popup as the extension has set it, or its click when it has none; the menu
  // speaks for the focused window's tab.
  std::shared_ptr<shell::Window> focused;
  for (const auto& window : m_app.windows()) {
    if (!window->is_closed() && (!focused || window->is_focused())) focused = window;
    if (focused && focused->is_focused()) break;
  }
  if (focused && m_windows.extension_host() &&
      m_extension_ui.action_chosen(id, tab_info(*focused))) {
    return;
  }
  extensions::Host* host = m_windows.extension_host();
  if (auto page = extensions::open_page(host, id)) m_extension_pages.show_page(host, page, id);
}

std::vector<extensions::Method> Application::page_and_reload_methods() {
  return {
      {"runtime.reload",
       [this](const extensions::Call& call, const extensions::Responder& reply) {
         extensions::Host* host = m_windows.extension_host();
         const std::string& id = call.source.extension_id;
         const bool reloading = host && host->reload(id);
         if (!reloading) return reply.error("The extension is not loaded");
         m_extension_runtime.reloading(id);
         reply.value(json::Value());
       }},
      {"runtime.openOptionsPage",
       [this](const extensions::Call& call, const extensions::Responder& reply) {
         // The extension hears back at once; its page window follows a moment later.
         m_app.executor().post([this, id = call.source.extension_id] {
           m_extension_pages.show_page(m_windows.extension_host(), std::nullopt, id);
         });
         reply.value(json::Value());
       }},
  };
}

void Application::start_extension_settings(extensions::Host& host) {
  m_settings_port = std::make_unique<ExtensionSettingsPort>(
      m_app, host,
      [this](std::string_view id, std::string_view request,
             const std::function<void(std::string)>& reply) {
        // A settings page is no context of the extension's messaging: it reaches storage and
        // the requests answered here.
        shell::ExtensionSource source;
        source.extension_id = std::string(id);
        source.extension_page = true;
        answer_extension(nullptr, false, source, request, reply);
      });
  // An incognito host writes nothing.
  m_settings = std::make_unique<extensions::Settings>(
      m_app.executor(), *m_settings_port, host.ephemeral() ? std::nullopt : m_settings_dir,
      host.ephemeral());
  host.when_loaded([this, &host] { m_settings->start(host.folder(), host.loaded_ids()); });
}

void Application::answer_extension(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint,
                                   bool tab, const shell::ExtensionSource& source,
                                   std::string_view request, shell::ExtensionReply reply) {
  extensions::Host* host = m_windows.extension_host();
  if (!host) return reply(R"({"error":"No extensions are hosted"})");
  m_extension_runtime.request(endpoint, tab, source, request, std::move(reply), host->ephemeral());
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
