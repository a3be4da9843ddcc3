/*
 * Connects the parts that host extensions and passes the shell's callbacks on to them. The
 * constructor links the parts with lambdas that look the host up through m_host at each call,
 * because the host is built later, when catalog() or new_tab() asks for its configuration. Until
 * then requests are refused and menus, keys and files yield nothing. Requests from app windows,
 * extension pages and settings pages meet in answer() and go on to the runtime, while menu, key
 * and action input goes to the UI part along with a description of the window as a tab.
 */
#include "app/extensions/extensions.h"

#include <algorithm>
#include <utility>

#include "app/extensions/storage.h"
#include "app/extensions/web_accessible.h"
#include "base/log.h"

namespace vimo::extensions {

// The member order in the header matters: m_permissions has to exist before the tabs, pages and
// runtime that are given it. Several lambdas name members built after them, such as m_runtime and
// m_ui in the host's callback, so they may be stored but not called while the initializers run.
Extensions::Extensions(shell::App& app, const shell::Facilities& facilities,
                       std::filesystem::path folder, bool incognito)
    : m_app(app),
      m_support(facilities.extension_support),
      m_folder(std::move(folder)),
      m_incognito(incognito),
      m_host(app.executor(),
             [this](std::vector<shell::HostedExtension> loaded) {
               // The runtime and the UI learn of the extensions before the shell does. The shell
               // comes last also because the list is moved into it.
               if (Host* host = m_host.host()) m_runtime.loaded(loaded, host->ephemeral());
               m_ui.loaded(loaded);
               if (m_support) m_support->host_extensions(std::move(loaded));
             }),
      m_tabs(
          app.executor(), [this] { return m_host.host(); }, m_permissions),
      m_pages(
          [this](shell::ExtensionPageSpec spec)
              -> Result<std::shared_ptr<shell::ExtensionPageWindow>> {
            if (!m_support) return fail(std::string("extension pages are not supported here"));
            return m_support->open_extension_page(std::move(spec));
          },
          m_permissions),
      m_runtime(
          app.executor(),
          [this](shell::ExtensionViewSpec spec) -> std::shared_ptr<shell::ExtensionView> {
            // Without extension support the runtime gets a null view instead of an error.
            return m_support ? m_support->open_extension_view(std::move(spec)) : nullptr;
          },
          [&paths = facilities.paths]() -> std::optional<std::filesystem::path> {
            // The folder is resolved when the runtime asks, so a failure shows up as none at that
            // moment and does not stop construction.
            auto data = paths.app_data_dir();
            if (!data) return std::nullopt;
            return *data;
          },
          [this](std::string_view id) -> const shell::HostedExtension* {
            Host* host = m_host.host();
            return host ? host->loaded(id) : nullptr;
          },
          m_permissions),
      m_ui({.notifier = facilities.notifier,
            .fire = [this](std::string_view id,
                           const std::string& event) { m_runtime.fire(id, event); },
            .loaded = [this](std::string_view id) -> const shell::HostedExtension* {
              Host* host = m_host.host();
              return host ? host->loaded(id) : nullptr;
            },
            .set_keys =
                [this](std::vector<shell::KeyCombo> keys) {
                  if (m_support) m_support->set_window_keys(std::move(keys));
                },
            .show_page =
                [this](std::string_view id, const std::string& page) {
                  m_pages.show_page(m_host.host(), page, std::string(id));
                }}) {
  // The app windows are the extensions' tabs: numbered by the tab list, heard of by the
  // extensions' pages.
  m_runtime.set_tab_ids(
      [this](const shell::ExtensionEndpoint& endpoint) { return m_tabs.id_of(endpoint); },
      [this](std::int64_t tab) {
        // Tells the runtime whether a tab number still belongs to a listed window.
        const std::vector<std::int64_t> ids = m_tabs.ids();
        return std::find(ids.begin(), ids.end(), tab) != ids.end();
      });
  m_tabs.on_event(
      [this](std::string_view id, const std::string& event) { m_runtime.to_pages(id, event); });
  m_runtime.serve(m_tabs.methods());
  m_runtime.serve(page_and_reload_methods());
  // The tabs and the reload methods are registered method by method, whereas the UI part takes
  // whole namespaces, and the same answering function serves all six.
  for (std::string_view ns : ExtensionUi::kNamespaces)
    m_runtime.serve(ns, m_ui.handler());
  // The main window's first page waits for the background pages as well as for the extensions.
  m_runtime.watch_backgrounds(
      [this](const std::string& id) {
        if (Host* host = m_host.host()) host->background_starting(id);
      },
      [this](const std::string& id) {
        if (Host* host = m_host.host()) host->background_ready(id);
      });
  // A reload reaches both the extension's open page windows and its UI state, which is reset from
  // the manifest.
  m_runtime.on_reloaded([this](const std::string& id) {
    m_pages.reload(id);
    m_ui.reloaded(id);
  });
  // The windows' extension events and the extensions' requests come here from now on.
  if (m_support) m_support->set_listener(this);
  // This must come before the host callback is registered below, since start_settings reads
  // m_settings_dir. If the folder does not resolve, the value stays none and is passed on as none.
  if (auto local = facilities.paths.app_local_data_dir()) m_settings_dir = *local / kSettingsFolder;
  m_host.on_host([this](Host& host) { start_settings(host); });
  m_runtime.extensions_in(m_folder);
  if (auto data = facilities.paths.app_data_dir()) m_host.keep_data_in(*data / kStorageFolder);
  // The extensions removed since the last launch get their uninstall page, in the user's browser
  // as any other site; an incognito app keeps no record to look at.
  if (!m_incognito) {
    m_runtime.sweep_uninstalled(m_folder, [&desktop = facilities.desktop](const std::string& url) {
      // A page that cannot be opened is logged and otherwise ignored.
      if (Status opened = desktop.open_url(url); !opened) {
        log_line("Failed to open " + url + ": " + opened.error());
      }
    });
  }
}

Extensions::~Extensions() {
  // The listener is withdrawn in the body, which runs before any member is destroyed, so the shell
  // cannot call into parts that are already gone.
  if (m_support) m_support->set_listener(nullptr);
}

std::vector<Installed> Extensions::catalog() {
  // This may build the host, unlike the plain m_host.host() lookups elsewhere. A null host gives
  // an empty catalogue.
  Host* host = m_host.configuration(m_folder, m_incognito);
  return host ? host->catalog() : std::vector<Installed>();
}

bool Extensions::loading() {
  Host* host = m_host.host();
  // No host counts as not loading.
  return host && host->loading();
}

void Extensions::when_loaded(std::function<void()> done) {
  // Without a host the callback is dropped uncalled. loading() is false in that case, so a caller
  // that checks it first has nothing to wait for.
  if (Host* host = m_host.host()) host->when_loaded(std::move(done));
}

void Extensions::reserve_keys(std::vector<shell::KeyCombo> keys) {
  m_ui.reserve_keys(std::move(keys));
}

void Extensions::open_page(const std::string& id) {
  // The action's popup as the extension has set it, or its click when it has none; the menu
  // speaks for the focused window's tab.
  std::shared_ptr<shell::Window> focused;
  // The first open window is the fallback and a focused one replaces it. With A closed, B open and
  // C focused, B is taken first, then C, and the loop ends; with no window focused B stays.
  for (const auto& window : m_app.windows()) {
    if (!window->is_closed() && (!focused || window->is_focused())) focused = window;
    if (focused && focused->is_focused()) break;
  }
  Host* host = m_host.host();
  // A disabled action also returns true and ends here. The page below is for an extension without
  // an action, or for when there is no open window to act in.
  if (focused && host && m_ui.action_chosen(id, tab_info(*focused))) return;
  // The qualified name is needed because the member open_page hides the free function that picks
  // the page.
  if (auto page = extensions::open_page(host, id)) m_pages.show_page(host, page, id);
}

void Extensions::page_load(shell::Window& window, shell::LoadEvent event, const std::string& url) {
  m_tabs.page_load(window, event, url);
}

void Extensions::web_process_terminated(shell::Window& window) {
  m_runtime.forget(window);
}

void Extensions::focus_changed() {
  m_tabs.focus_changed();
}

void Extensions::destroyed(shell::Window& window) {
  m_tabs.destroyed(window);
}

std::optional<bool> Extensions::new_tab() {
  // The result has three states: none when there is no host, false when the host is not ready yet,
  // true when it is. The host may be built by this call.
  Host* host = m_host.configuration(m_folder, m_incognito);
  if (!host) return std::nullopt;
  return host->ready();
}

void Extensions::add_tab(const std::shared_ptr<shell::Window>& window) {
  m_tabs.add(window);
}

void Extensions::tab_title_changed(shell::Window& window, const std::string& title) {
  m_tabs.title_changed(window, title);
}

void Extensions::when_ready(std::function<void()> run) {
  // As in when_loaded, the callback is dropped when there is no host.
  if (Host* host = m_host.host()) host->when_ready(std::move(run));
}

void Extensions::on_extension_request(shell::Window& window, const shell::ExtensionSource& source,
                                      std::string_view request, shell::ExtensionReply reply) {
  // An app window shows the site: a document there that has an extension's address is not one
  // of the extension's own views, and gets none of its API.
  if (source.extension_page) return reply(R"({"error":"invalid request"})");
  // The flag marks the sender as a tab. shared_from_this gives the runtime a shared handle on the
  // window, which must therefore already be owned by a shared pointer.
  answer(window.shared_from_this(), true, source, request, std::move(reply));
}

void Extensions::on_extension_page_request(shell::ExtensionPageWindow& page,
                                           const shell::ExtensionSource& source,
                                           std::string_view request, shell::ExtensionReply reply) {
  // An extension's own page window is an endpoint too, but not a tab.
  answer(page.shared_from_this(), false, source, request, std::move(reply));
}

bool Extensions::on_extension_file_request(const shell::ExtensionFileRequest& request) {
  Host* host = m_host.host();
  if (!host) return false;
  // Files are asked for by page host, not by extension id, so the loaded extensions are searched
  // for the one with that host. It alone decides through may_serve; a host that matches none is
  // refused.
  for (const std::string& id : host->loaded_ids()) {
    const shell::HostedExtension* extension = host->loaded(id);
    if (extension && extension->host == request.host) return may_serve(*extension, request);
  }
  return false;
}

std::vector<shell::ContextMenuEntry> Extensions::on_context_menu(
    shell::Window&, const shell::ContextMenuTarget& target) {
  // Before there is a host no extension can have added an entry, so the menu gets none.
  if (!m_host.host()) return {};
  return m_ui.context_menu(target);
}

void Extensions::on_context_menu_chosen(shell::Window& window, const std::string& id,
                                        const shell::ContextMenuTarget& target) {
  if (!m_host.host()) return;
  m_ui.context_menu_chosen(id, target, tab_info(window));
}

void Extensions::on_window_key(shell::Window& window, const shell::KeyCombo& key) {
  if (!m_host.host()) return;
  m_ui.key_pressed(key, tab_info(window));
}

void Extensions::on_favicon_changed(shell::Window& window, const std::string& url) {
  m_tabs.favicon_changed(window, url);
}

// The id comes from the runtime's numbering, the one extensions use to address tabs. An address
// that cannot be read becomes an empty string.
TabInfo Extensions::tab_info(shell::Window& window) {
  TabInfo tab;
  tab.id = m_runtime.tab_of(window.shared_from_this());
  tab.url = window.webview().url().value_or("");
  tab.title = window.webview().title();
  tab.incognito = window.webview().is_incognito();
  return tab;
}

std::vector<Method> Extensions::page_and_reload_methods() {
  return {
      {"runtime.reload",
       [this](const Call& call, const Responder& reply) {
         Host* host = m_host.host();
         const std::string& id = call.source.extension_id;
         // False covers both a missing host and a reload the host turns down; either way the
         // runtime is not told of a reload.
         const bool reloading = host && host->reload(id);
         if (!reloading) return reply.error("The extension is not loaded");
         // The runtime is told only once the host has accepted the reload, and before the
         // extension gets its reply.
         m_runtime.reloading(id);
         reply.value(json::Value());
       }},
      {"runtime.openOptionsPage",
       [this](const Call& call, const Responder& reply) {
         // The extension hears back at once; its page window follows a moment later.
         m_app.executor().post([this, id = call.source.extension_id] {
           // The id is copied into the task because the call is only a reference here and the task
           // runs later. The host is looked up again at that time, and no page is named, which
           // leaves the choice to show_page.
           m_pages.show_page(m_host.host(), std::nullopt, id);
         });
         reply.value(json::Value());
       }},
  };
}

void Extensions::start_settings(Host& host) {
  // The port is made before the settings that hold on to it. In the header it is also declared
  // first, so it is destroyed after them.
  m_settings_port = std::make_unique<ExtensionSettingsPort>(
      m_app, m_support, host,
      [this](std::string_view id, std::string_view request,
             const std::function<void(std::string)>& reply) {
        // A settings page is no context of the extension's messaging: it reaches storage and
        // the requests answered here.
        shell::ExtensionSource source;
        source.extension_id = std::string(id);
        source.extension_page = true;
        // A settings page has no endpoint of its own, so null is passed and it is not a tab; the
        // extension id set above is what identifies the sender.
        answer(nullptr, false, source, request, reply);
      });
  // An incognito host writes nothing.
  m_settings = std::make_unique<Settings>(m_app.executor(), *m_settings_port,
                                          host.ephemeral() ? std::nullopt : m_settings_dir,
                                          host.ephemeral());
  // The start waits for loading to finish because loaded_ids() is complete only then. The callback
  // refers to the host itself, which m_host owns.
  host.when_loaded([this, &host] { m_settings->start(host.folder(), host.loaded_ids()); });
}

void Extensions::answer(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                        const shell::ExtensionSource& source, std::string_view request,
                        shell::ExtensionReply reply) {
  // Every API request passes this check, so the runtime is never asked without a host. The host's
  // ephemeral state goes along with each request.
  Host* host = m_host.host();
  if (!host) return reply(R"({"error":"No extensions are hosted"})");
  m_runtime.request(endpoint, tab, source, request, std::move(reply), host->ephemeral());
}

}  // namespace vimo::extensions
