#include "shell/gtk/gtk_app.h"

#include <glib-unix.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs/atomic_file.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/gtk_downloads.h"
#include "shell/gtk/gtk_extension_support.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/polkit_user_verifier.h"

namespace vimo::shell::gtk {

namespace {

// The window manager and the task list pick among these; the desktop entry's themed icon covers
// the larger sizes a dock shows. The art itself comes at 128 pixels, the largest of them.
constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64};

GObjectPtr<GdkPixbuf> decode_png(std::string_view png) {
  if (png.empty()) return {};
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  GErrorPtr error;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), error.out());
  // A loader is closed whatever happened, or it complains when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (!written || !closed) {
    log_line("The default window icon does not decode: " + error.message("unknown error"));
    return {};
  }
  return GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// Decodes the art once; the smaller sizes are filtered down from it.
void set_default_window_icons(std::string_view png) {
  auto art = decode_png(png);
  if (!art) return;
  GList* icons = nullptr;
  for (int size : kWindowIconSizes) {
    icons =
        g_list_append(icons, gdk_pixbuf_scale_simple(art.get(), size, size, GDK_INTERP_BILINEAR));
  }
  icons = g_list_append(icons, g_object_ref(art.get()));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// The locale's own date ("%x") and the time of day to the minute: the user tells two passkeys of
// one account apart by when they were saved, and seconds would only crowd the list.
std::string date_time_text(std::uint64_t unix_seconds) {
  GDateTime* moment = g_date_time_new_from_unix_local(static_cast<gint64>(unix_seconds));
  if (!moment) return std::to_string(unix_seconds);
  gchar* text = g_date_time_format(moment, "%x %R");
  g_date_time_unref(moment);
  std::string out = text ? text : std::to_string(unix_seconds);
  g_free(text);
  return out;
}

// Marks the windows that prepare_window() saw: the app's own, not its dialogs.
constexpr const char* kAppWindowKey = "vimo-app-window";

void set_taskbar_hints(GtkWindow* window, bool skip) {
  gtk_window_set_skip_taskbar_hint(window, skip);
  gtk_window_set_skip_pager_hint(window, skip);
}

gboolean on_terminate_signal(gpointer data) {
  static_cast<GtkApp*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<int> run_application(AppOptions options) {
  // Before anything starts a thread or the engine.
  compat::choose_rendering_path();
  static GtkExecutor* executor = nullptr;
  std::unique_ptr<SingleInstance> instance;
  if (options.single_instance) {
    InstanceMessage message;
    if (char* cwd = ::getcwd(nullptr, 0)) {
      message.cwd = cwd;
      std::free(cwd);
    }
    if (options.args.size() > 1) message.args.assign(options.args.begin() + 1, options.args.end());
    SingleInstance::Role role = SingleInstance::Role::Primary;
    std::optional<std::filesystem::path> profile;
    if (auto data = GtkPaths(options.identity.identifier).app_data_dir()) profile = *data;
    auto acquired = SingleInstance::acquire(options.identity.identifier, profile, message, role);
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
    : m_options(std::move(options)),
      m_executor(executor),
      m_instance(std::move(instance)),
      m_paths(m_options.identity.identifier),
      m_desktop(executor),
      m_window_states(m_options.window_state, m_paths, [this] { return m_windows; }),
      m_contexts(
          m_paths, m_options.assets, m_options.proxy_url, m_options.extensions,
          [this](WebKitWebContext* context) { watch_downloads(context, *this); },
          [this](const ExtensionFileRequest& request) {
            ExtensionListener* listener = extension_listener();
            return listener && listener->on_extension_file_request(request);
          }) {
  if (m_options.extensions) {
    m_extension_support = std::make_unique<GtkExtensionSupport>(*this, m_contexts);
  }
  m_tray.watch_host([this](bool shown) { tray_host_changed(shown); });
}

GtkApp::~GtkApp() {
  auto windows = std::move(m_windows);
  windows.clear();
}

void GtkApp::setup() {
  if (m_exiting) return;
  if (m_options.make_listener) {
    m_facilities.emplace(Facilities{
        .paths = m_paths,
        .desktop = m_desktop,
        .window_states = m_window_states,
        .http_transfer = [this]() -> HttpTransfer& { return http_transfer(); },
        .notifier = notifier(),
        .launcher_badge = launcher_badge(),
        .menu = m_menu,
        .clipboard = m_clipboard,
        .tray = m_tray,
        .global_shortcuts = m_shortcuts,
        .wrapping_key_store = wrapping_key_store(),
        .user_verifier = [this] { return user_verifier(); },
        .date_time_text = date_time_text,
        .extension_support = m_extension_support.get(),
    });
    auto made = m_options.make_listener(*this, *m_facilities);
    if (!made) {
      std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
      exit(kStatusSetupFailure);
      return;
    }
    m_listener = std::move(*made);
  }
  if (m_listener) m_listener->on_run_event(RunEvent::Ready);
}

int GtkApp::run() {
  set_default_window_icons(m_options.identity.default_window_icon_128);
  make_folders_private();
  m_window_states.load();
  if (m_instance) {
    auto listening = m_instance->listen([this](const InstanceMessage& message) {
      if (m_listener) m_listener->on_second_instance(message.args, message.cwd);
    });
    if (!listening) log_line("Failed to accept second launches: " + listening.error());
  }
  guint term = g_unix_signal_add(SIGTERM, on_terminate_signal, this);
  guint interrupt = g_unix_signal_add(SIGINT, on_terminate_signal, this);
  m_executor.post([this] { setup(); });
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

// The app's folders hold the site's cookies and what the user did; no other local user may read
// them. Created 0700 when missing; what an older version, or a library with the default umask,
// left readable is tightened (folders 0700, files 0600) before anything is opened.
void GtkApp::make_folders_private() const {
  std::vector<std::filesystem::path> folders;
  if (auto data = m_paths.app_data_dir()) folders.push_back(*data);
  if (auto config = m_paths.app_config_dir()) folders.push_back(*config);
  folders.push_back(m_paths.app_cache_dir());
  for (const auto& folder : folders) {
    if (auto made = make_private(folder); !made) {
      log_line("Could not make the app's folder private: " + made.error().text);
    }
  }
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

WrappingKeyStore* GtkApp::wrapping_key_store() {
  if (!m_wrapping_keys) {
    m_wrapping_keys = std::make_unique<SecretServiceWrappingStore>(m_options.identity.identifier);
  }
  return m_wrapping_keys.get();
}

std::shared_ptr<UserVerifier> GtkApp::user_verifier() const {
  // The action is installed with the program under the identifier's name (desktop/).
  return std::make_shared<PolkitUserVerifier>(m_options.identity.identifier + ".passkey");
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() const {
  expect_main_thread(m_executor);
  std::vector<std::shared_ptr<Window>> open;
  for (const auto& window : m_windows) {
    if (!window->is_closed()) open.push_back(window);
  }
  return open;
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) const {
  expect_main_thread(m_executor);
  for (const auto& window : m_windows) {
    if (!window->is_closed() && window->label() == label) return window;
  }
  return nullptr;
}

std::shared_ptr<GtkWindowImpl> GtkApp::window_of(WebKitWebView* view) const {
  if (!view) return nullptr;
  for (const auto& window : m_windows) {
    if (!window->is_closed() && window->native_view() == view) return window;
  }
  return nullptr;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowSpec spec) {
  expect_main_thread(m_executor);
  if (m_exiting) return fail(std::string("the application is exiting"));
  if (spec.label.empty()) return fail(std::string("a window needs a label"));
  if (window(spec.label)) return fail("a window with the label " + spec.label + " already exists");

  auto made = GtkWindowImpl::create(*this, spec);
  if (!made) return fail(made.error());
  std::shared_ptr<GtkWindowImpl> window = *made;
  m_windows.push_back(window);
  m_menu.attach(*window);
  m_window_states.restore(*window);
  window->start(spec);
  return std::shared_ptr<Window>(window);
}

CloseResponse GtkApp::close_requested(GtkWindowImpl& window) {
  if (m_listener && m_listener->on_close_requested(window) == CloseResponse::Prevent) {
    return CloseResponse::Prevent;
  }
  m_window_states.window_closing(window);
  return CloseResponse::Allow;
}

void GtkApp::window_destroyed(GtkWindowImpl& window) {
  if (m_listener) m_listener->on_window_destroyed(window);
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

void GtkApp::page_loaded() {
  if (m_first_page_loaded) return;
  m_first_page_loaded = true;
  // Starting GTK, the engine and the first page allocates and frees over a MiB here; the freed
  // memory sits between live blocks of the heap, where the allocator keeps it resident for the
  // app's whole life. Once the first page is in, it goes back to the system.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void GtkApp::exit(int status) {
  expect_main_thread(m_executor);
  if (m_exiting) return;
  m_exiting = true;
  m_status = status;
  if (m_listener) m_listener->on_run_event(RunEvent::Exit);
  m_window_states.app_exiting();
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkApp::restart() {
  expect_main_thread(m_executor);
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
  GErrorPtr error;
  GStrv environment = compat::environment_for_children();
  // The single instance stays with this process until the new one has started: should it not
  // start, this one runs on and still answers later launches. The new one waits for it.
  if (m_instance) environment = SingleInstance::restart_environment(environment);
  const gboolean spawned = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT,
                                         nullptr, nullptr, nullptr, error.out());
  g_strfreev(environment);
  if (!spawned) {
    log_line("Failed to restart: " + error.message("?"));
    return;
  }
  // The state of the windows is saved before the new process takes over.
  exit(0);
  if (m_instance) m_instance->release();
}

void GtkApp::prepare_window(GtkWindow* window) const {
  g_object_set_data(G_OBJECT(window), kAppWindowKey, GINT_TO_POINTER(1));
  if (m_options.tray_only) set_taskbar_hints(window, m_tray.shown());
}

// A tray-only app keeps its windows out of the taskbar and the pager only while a tray host
// holds its icon: without one (a desktop with no status-notifier host) nothing else on screen
// would lead back to a window once it is hidden.
void GtkApp::tray_host_changed(bool shown) {
  if (!m_options.tray_only) return;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (g_object_get_data(G_OBJECT(window), kAppWindowKey)) set_taskbar_hints(window, shown);
  }
  g_list_free(toplevels);
}

std::optional<MonitorInfo> GtkApp::primary_monitor() const {
  return primary_monitor_info();
}

const RgbaImage& GtkApp::default_window_icon() const {
  if (m_icon_pixels) return *m_icon_pixels;
  m_icon_pixels.emplace();
  auto art = decode_png(m_options.identity.default_window_icon_128);
  if (!art) return *m_icon_pixels;
  if (!gdk_pixbuf_get_has_alpha(art.get())) {
    art = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(art.get(), FALSE, 0, 0, 0));
  }
  // GdkPixbuf holds straight alpha already; only its rows may carry padding.
  const auto width = static_cast<unsigned>(gdk_pixbuf_get_width(art.get()));
  const auto height = static_cast<unsigned>(gdk_pixbuf_get_height(art.get()));
  const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(art.get()));
  const auto* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(art.get()));
  m_icon_pixels->width = width;
  m_icon_pixels->height = height;
  m_icon_pixels->pixels.reserve(size_t{width} * height * 4);
  for (unsigned row = 0; row < height; ++row) {
    m_icon_pixels->pixels.append(pixels + row * stride, size_t{width} * 4);
  }
  return *m_icon_pixels;
}

const std::vector<KeyCombo>& GtkApp::window_keys() const {
  static const std::vector<KeyCombo> kNone;
  return m_extension_support ? m_extension_support->window_keys() : kNone;
}

ExtensionListener* GtkApp::extension_listener() const {
  return m_extension_support ? m_extension_support->listener() : nullptr;
}

}  // namespace vimo::shell::gtk
