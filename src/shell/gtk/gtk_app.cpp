#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_bridge.h"
#include "shell/gtk/gtk_downloads.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/fs/atomic_file.h"
#include "base/log.h"
#include "base/url/url.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/gtk_window.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kWindowStateFile = "window-state.json";

GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != size_t{image.width} * image.height * 4) {
    return {};
  }
  auto bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  g_bytes_unref(bytes);
  return pixbuf;
}

gboolean on_terminate_signal(gpointer data) {
  static_cast<GtkApp*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

// Without a GPU the engine composites in software (llvmpipe): that costs 64-96 MiB and a fifth
// to a half of the start-up time, for effects a wrapped site rarely needs. Pages are then
// painted without compositing; with a render node, the engine keeps its own default.
// An absolute address stands for itself; anything else is a path among the app's own pages.
std::string resolve_app_path(const std::string& address) {
  if (url::Url::parse(address)) return address;
  static const auto base = url::Url::parse(std::string(kAppAssetOrigin) + "/");
  if (auto resolved = url::Url::parse(address, &*base)) return std::string(resolved->href());
  return address;
}

bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

GtkWidget* make_header_bar() {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  // An empty custom title hides the title text while the window keeps its title for the
  // window manager and the task list.
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace

Result<int> run_application(AppOptions options) {
  static GtkExecutor* executor = nullptr;
  std::unique_ptr<SingleInstance> instance;
  if (options.on_second_instance) {
    InstanceMessage message;
    if (char* cwd = ::getcwd(nullptr, 0)) {
      message.cwd = cwd;
      std::free(cwd);
    }
    if (options.args.size() > 1) message.args.assign(options.args.begin() + 1, options.args.end());
    SingleInstance::Role role = SingleInstance::Role::Primary;
    auto acquired = SingleInstance::acquire(options.identity.identifier, message, role);
    if (!acquired) return fail("single instance: " + acquired.error());
    if (role == SingleInstance::Role::HandedOver) return 0;
    instance = std::move(*acquired);
  }
  // The windows' class and the program name are the identifier, which names the desktop entry
  // (its StartupWMClass), so docks match the windows to it.
  g_set_prgname(options.identity.identifier.c_str());
  g_set_application_name(options.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open the display"));
  // Set after initialisation, which derives a capitalised class from the program name.
  gdk_set_program_class(options.identity.identifier.c_str());
  // The executor outlives the app: tasks posted by the last handlers may still be queued.
  if (!executor) executor = new GtkExecutor();
  GtkApp app(std::move(options), *executor, std::move(instance));
  return app.run();
}

GtkApp::GtkApp(AppOptions options, GtkExecutor& executor, std::unique_ptr<SingleInstance> instance)
    : m_options(std::move(options)), m_executor(executor), m_instance(std::move(instance)) {}

GtkApp::~GtkApp() {
  auto windows = std::move(m_windows);
  windows.clear();
}

int GtkApp::run() {
  if (auto icon = pixbuf_from(m_options.identity.default_window_icon)) {
    gtk_window_set_default_icon(icon.get());
  }
  make_folders_private();
  if (m_options.window_state) {
    if (auto dir = app_config_dir()) {
      m_state_store.emplace(*dir / kWindowStateFile);
      if (auto loaded = m_state_store->load(); !loaded) {
        log_line("Failed to read the window state: " + loaded.error());
      }
    }
  }
  if (m_instance) {
    auto listening = m_instance->listen([this](InstanceMessage message) {
      if (m_options.on_second_instance) {
        m_options.on_second_instance(*this, message.args, message.cwd);
      }
    });
    if (!listening) log_line("Failed to accept second launches: " + listening.error());
  }
  guint term = g_unix_signal_add(SIGTERM, on_terminate_signal, this);
  guint interrupt = g_unix_signal_add(SIGINT, on_terminate_signal, this);
  m_executor.post([this] {
    if (m_exiting) return;
    if (m_options.hooks.setup) {
      auto status = m_options.hooks.setup(*this);
      if (!status) {
        std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
        exit(101);
        return;
      }
    }
    if (m_options.hooks.on_run_event) m_options.hooks.on_run_event(*this, RunEvent::Ready);
  });
  if (!m_exiting) gtk_main();
  m_clipboard.store();
  // Downloads still running end now; the app removes what they wrote.
  if (m_transfer) m_transfer->cancel_all();
  g_source_remove(term);
  g_source_remove(interrupt);
  auto windows = std::move(m_windows);
  windows.clear();
  return m_status;
}

// The app's folders hold the site's cookies and what the user did; no other local user may read
// them. Created 0700 when missing; what an older version, or a library with the default umask,
// left readable is tightened (folders 0700, files 0600) before anything is opened.
void GtkApp::make_folders_private() const {
  std::vector<std::filesystem::path> folders;
  if (auto data = app_data_dir()) folders.push_back(*data);
  if (auto config = app_config_dir()) folders.push_back(*config);
  if (const gchar* cache = g_get_user_cache_dir(); cache && *cache) {
    folders.push_back(std::filesystem::path(cache) / m_options.identity.identifier);
  }
  for (const auto& folder : folders) {
    if (auto made = make_private(folder); !made) {
      log_line("Could not make the app's folder private: " + made.error().text);
    }
  }
}

HttpTransfer& GtkApp::http_transfer() {
  // Made when the first download needs it: an app that downloads nothing pays nothing for it.
  if (!m_transfer) {
    SoupTransferOptions options;
    options.proxy_url = m_options.proxy_url;
    m_transfer = std::make_unique<SoupTransfer>(std::move(options));
    if (m_exiting) m_transfer->cancel_all();
  }
  return *m_transfer;
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() const {
  std::vector<std::shared_ptr<Window>> open;
  for (const auto& window : m_windows) {
    if (!window->is_closed()) open.push_back(window);
  }
  return open;
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) const {
  for (const auto& window : m_windows) {
    if (!window->is_closed() && window->label() == label) return window;
  }
  return nullptr;
}

WebKitWebContext* GtkApp::context(bool incognito) {
  if (incognito) {
    if (!m_ephemeral_context) {
      m_ephemeral_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
      serve_assets(m_ephemeral_context.get());
      watch_downloads(m_ephemeral_context.get(), *this);
    }
    return m_ephemeral_context.get();
  }
  if (m_context) return m_context.get();
  // Site data under the app's data folder and the HTTP cache under the user's cache folder;
  // cookies go to a database beside the site data, since the engine keeps them only in memory
  // unless told where to store them, and the user would be signed out at every start.
  auto data = app_data_dir();
  if (!data) {
    log_line("Failed to resolve the app data folder, site data will not be kept: " + data.error());
    m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    serve_assets(m_context.get());
    watch_downloads(m_context.get(), *this);
    return m_context.get();
  }
  const std::filesystem::path cache =
      std::filesystem::path(g_get_user_cache_dir()) / m_options.identity.identifier / "webkit";
  if (auto made = create_private_directories(*data); !made) log_line(made.error().text);
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                   (*data / "webkit").c_str(), "base-cache-directory", cache.c_str(), nullptr)));
  m_context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  const std::filesystem::path cookies = *data / "cookies.sqlite";
  // Made here so that the database, and the journals SQLite gives its mode, are private.
  if (auto made = create_private_file(cookies); !made) log_line(made.error().text);
  webkit_cookie_manager_set_persistent_storage(
      webkit_web_context_get_cookie_manager(m_context.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  serve_assets(m_context.get());
  watch_downloads(m_context.get(), *this);
  return m_context.get();
}

void GtkApp::serve_assets(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "vimo", &GtkApp::on_asset_request, this, nullptr);
  // Secure like https, so that the app's own pages get the APIs of a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "vimo");
}

void GtkApp::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/'))
    path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& asset : self->m_options.assets) {
    if (asset.path != path) continue;
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
        asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr));
    gboolean uncertain = FALSE;
    GCharPtr type(g_content_type_guess(asset.path.c_str(),
                                       reinterpret_cast<const guchar*>(asset.bytes.data()),
                                       asset.bytes.size(), &uncertain));
    GCharPtr mime(g_content_type_get_mime_type(type.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(asset.bytes.size()),
                                     mime.get() ? mime.get() : "application/octet-stream");
    return;
  }
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %.*s",
                              static_cast<int>(path.size()), path.data());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void GtkApp::apply_proxy(WebKitWebContext* context, const std::optional<std::string>& proxy_url) {
  if (!proxy_url || proxy_url->empty()) return;
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(proxy_url->c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowSpec spec) {
  if (m_exiting) return fail(std::string("the application is exiting"));
  if (spec.label.empty()) return fail(std::string("a window needs a label"));
  if (window(spec.label)) return fail("a window with the label " + spec.label + " already exists");

  GtkPopupOpener* popup = nullptr;
  GObjectPtr<WebKitWebView> view;
  if (spec.popup) {
    popup = dynamic_cast<GtkPopupOpener*>(spec.popup.get());
    if (!popup || popup->taken || !popup->view) {
      return fail(std::string("the page's new-window request is no longer open"));
    }
    view = popup->view;
  } else {
    WebKitWebContext* web_context = context(spec.incognito);
    apply_proxy(web_context, spec.proxy_url);
    auto scripts = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    view = GObjectPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                     scripts.get(), "settings", settings.get(), nullptr)));
  }

  WebKitSettings* settings = webkit_web_view_get_settings(view.get());
  if (spec.user_agent && !spec.user_agent->empty()) {
    webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
  }
  compat::apply_browser_arguments(settings, spec.browser_arguments);
  static const bool gpu = has_gpu_render_node();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The shell's own scripts come first: the command bridge, in the top frame only. A popup's
  // view runs in its opener's content manager: it only joins the bridge there, under its own
  // label, and gets no scripts, which would run twice in it.
  if (m_options.hooks.on_bridge_message) {
    auto installed = install_bridge(
        view.get(), spec.label, m_executor,
        [this](const std::string& label, const std::optional<std::string>& view_url,
               const std::string& message, bridge::ReplySink reply) {
          m_options.hooks.on_bridge_message(*this, label, view_url, message, std::move(reply));
        });
    if (!installed) log_line("No command bridge in " + spec.label + ": " + installed.error());
  }
  if (!popup)
    add_user_scripts(webkit_web_view_get_user_content_manager(view.get()), spec.user_scripts);

  auto native = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* gtk_window = native.get();
  if (spec.title_bar != TitleBarStyle::Visible)
    gtk_window_set_titlebar(gtk_window, make_header_bar());
  compat::set_title_after_titlebar(gtk_window, spec.title.c_str());
  if (spec.inner_size) {
    gtk_window_set_default_size(gtk_window, static_cast<int>(spec.inner_size->width),
                                static_cast<int>(spec.inner_size->height));
  }
  gtk_window_set_resizable(gtk_window, spec.resizable);
  // The page below whatever the app menu puts above it.
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(content), GTK_WIDGET(view.get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_window), content);
  gtk_widget_show(GTK_WIDGET(view.get()));
  gtk_widget_show(content);

  auto window = std::make_shared<GtkWindowImpl>(*this, spec.label, native, view,
                                                std::move(spec.on_new_window),
                                                std::move(spec.on_title_changed));
  if (popup) popup->taken = true;
  m_windows.push_back(window);
  window->install_chrome(std::move(spec.chrome));
  m_menu.attach(*window);

  if (spec.min_inner_size) window->set_min_inner_size(spec.min_inner_size);
  if (spec.position) window->set_position(*spec.position);
  if (spec.always_on_top) window->set_always_on_top(true);
  window->set_theme(spec.theme);
  if (spec.background_color) window->set_background_color(*spec.background_color);
  if (spec.maximized) window->maximize();
  restore_state(*window);

  if (!popup) {
    const std::string address = resolve_app_path(spec.url);
    if (auto loaded = window->webview().load_url(address); !loaded) {
      log_line("Failed to load " + address + ": " + loaded.error());
    }
  }
  if (spec.visible) window->show();
  if (spec.focused) window->set_focus();
  return std::shared_ptr<Window>(window);
}

bool GtkApp::remembered(const std::string& label) const {
  return m_state_store && m_options.window_state &&
         (!m_options.window_state->filter || m_options.window_state->filter(label));
}

void GtkApp::restore_state(GtkWindowImpl& window) {
  if (!remembered(window.label())) return;
  auto saved = m_state_store->get(window.label());
  if (!saved) return;
  const unsigned flags = m_options.window_state->flags;
  if ((flags & kStateDecorations) && saved->decorated) {
    gtk_window_set_decorated(window.native_window(), *saved->decorated);
  }
  if ((flags & kStateSize) && saved->size) {
    window.set_inner_size(clamp_to_work_area(*saved->size, primary_monitor()));
  }
  if ((flags & kStatePosition) && saved->position) window.set_position(*saved->position);
  if ((flags & kStateMaximized) && saved->maximized.value_or(false)) window.maximize();
  if ((flags & kStateFullscreen) && saved->fullscreen.value_or(false)) window.set_fullscreen(true);
  if ((flags & kStateVisible) && saved->visible.value_or(false)) window.show();
}

void GtkApp::remember_state(GtkWindowImpl& window, unsigned flags) {
  if (!remembered(window.label())) return;
  SavedWindowState state;
  // A maximized or full-screen window's size is the screen's; keep the size it returns to.
  if (window.is_maximized() || window.is_fullscreen()) {
    flags &= ~static_cast<unsigned>(kStateSize | kStatePosition);
  }
  state.size = window.inner_size();
  state.position = window.position();
  state.maximized = window.is_maximized();
  state.visible = window.is_visible();
  state.decorated = window.is_decorated();
  state.fullscreen = window.is_fullscreen();
  m_state_store->put(window.label(), state, flags);
}

Status GtkApp::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return fail(std::move(text));
  }
  return {};
}

namespace {

struct RevealCall {
  GtkApp* app;
  std::string path;
  std::function<void(Status)> done;
};

// No file manager took the file: its folder goes to the default handler instead.
void reveal_folder(GtkApp& app, const RevealCall& call) {
  GCharPtr folder(g_path_get_dirname(call.path.c_str()));
  GCharPtr folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (!folder_uri.get()) return call.done(fail("cannot name the folder of " + call.path));
  call.done(app.open_url(folder_uri.get()));
}

void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  g_clear_error(&error);
  if (reply) {
    g_variant_unref(reply);
    return call->done({});
  }
  reveal_folder(*call->app, *call);
}

}  // namespace

void GtkApp::reveal_file(const std::string& path, std::function<void(Status)> done) {
  auto call = std::make_unique<RevealCall>(RevealCall{this, path, std::move(done)});
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri.get()) {
    std::string text = error ? error->message : "not a file path";
    g_clear_error(&error);
    m_executor.post(
        [call = std::shared_ptr<RevealCall>(std::move(call)), text] { call->done(fail(text)); });
    return;
  }
  auto bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    m_executor.post([this, call = std::shared_ptr<RevealCall>(std::move(call))] {
      reveal_folder(*this, *call);
    });
    return;
  }
  // The freedesktop file-manager interface selects the file in its folder.
  const gchar* uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_items_shown, call.release());
}

Notifier& GtkApp::notifier() {
  if (!m_notifier) {
    const AppIdentity& identity = m_options.identity;
    m_notifier = std::make_unique<GdbusNotifier>(
        m_executor,
        NotifierIdentity{identity.product_name, identity.identifier, identity.identifier});
  }
  return *m_notifier;
}

LauncherBadge& GtkApp::launcher_badge() {
  if (!m_launcher_badge) {
    m_launcher_badge =
        std::make_unique<GdbusLauncherBadge>(m_options.identity.identifier + ".desktop");
  }
  return *m_launcher_badge;
}

void GtkApp::save_window_state(unsigned flags) {
  if (!m_state_store) return;
  for (const auto& window : m_windows) {
    if (!window->is_closed()) remember_state(*window, flags);
  }
  if (auto saved = m_state_store->save(); !saved) {
    log_line("Failed to save the window state: " + saved.error());
  }
}

CloseResponse GtkApp::close_requested(GtkWindowImpl& window) {
  if (m_options.hooks.on_close_requested &&
      m_options.hooks.on_close_requested(*this, window) == CloseResponse::Prevent) {
    return CloseResponse::Prevent;
  }
  if (m_state_store && m_options.window_state && remembered(window.label())) {
    remember_state(window, m_options.window_state->flags);
    if (auto saved = m_state_store->save(); !saved) {
      log_line("Failed to save the window state: " + saved.error());
    }
  }
  return CloseResponse::Allow;
}

void GtkApp::window_destroyed(GtkWindowImpl& window) {
  for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
    if (it->get() != &window) continue;
    // The window object is released after the destroy signal has finished with it.
    std::shared_ptr<GtkWindowImpl> released = std::move(*it);
    m_windows.erase(it);
    m_executor.post([released] {});
    break;
  }
  if (m_windows.empty() && !m_exiting) exit(0);
}

void GtkApp::exit(int status) {
  if (m_exiting) return;
  m_exiting = true;
  m_status = status;
  if (m_options.hooks.on_run_event) m_options.hooks.on_run_event(*this, RunEvent::Exit);
  if (m_options.window_state) save_window_state(m_options.window_state->flags);
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkApp::restart() {
  GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
  if (!executable.get()) {
    log_line("Failed to restart: the program's own file is unknown");
    return;
  }
  std::vector<std::string> args = m_options.args;
  if (args.empty()) args.emplace_back(executable.get());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.get()));
  for (size_t i = 1; i < args.size(); ++i)
    argv.push_back(args[i].data());
  argv.push_back(nullptr);
  // The new process must find the single-instance lock free, or it would hand over to us.
  if (m_instance) m_instance->release();
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &error)) {
    log_line(std::string("Failed to restart: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  exit(0);
}

Result<std::filesystem::path> GtkApp::user_data_dir() const {
  const gchar* dir = g_get_user_data_dir();
  if (!dir || !*dir) return fail(std::string("no user data folder"));
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> GtkApp::app_data_dir() const {
  auto base = user_data_dir();
  if (!base) return base;
  return *base / m_options.identity.identifier;
}

Result<std::filesystem::path> GtkApp::app_local_data_dir() const {
  return app_data_dir();
}

Result<std::filesystem::path> GtkApp::app_config_dir() const {
  const gchar* dir = g_get_user_config_dir();
  if (!dir || !*dir) return fail(std::string("no user configuration folder"));
  return std::filesystem::path(dir) / m_options.identity.identifier;
}

Result<std::filesystem::path> GtkApp::download_dir() const {
  // NULL when user-dirs.dirs is missing; the folder then is the usual one under home.
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return std::filesystem::path(dir);
  }
  auto home = home_dir();
  if (!home) return home;
  return *home / "Downloads";
}

Result<std::filesystem::path> GtkApp::home_dir() const {
  const gchar* dir = g_get_home_dir();
  if (!dir || !*dir) return fail(std::string("no home folder"));
  return std::filesystem::path(dir);
}

std::optional<MonitorInfo> GtkApp::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports the work area in logical pixels already; the interface speaks device pixels.
  return MonitorInfo{
      Size{static_cast<double>(area.width) * scale, static_cast<double>(area.height) * scale},
      static_cast<double>(scale)};
}

const RgbaImage& GtkApp::default_window_icon() const {
  return m_options.identity.default_window_icon;
}

}  // namespace vimo::shell::gtk
