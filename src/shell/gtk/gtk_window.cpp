#include "shell/gtk/gtk_window.h"

#include <cstdio>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/url/url.h"
#include "page_scripts/shell_names.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/extension_channel.h"
#include "shell/gtk/gtk_bridge.h"
#include "shell/gtk/gtk_dialog.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/page_menu_keys.h"
#include "shell/gtk/web_contexts.h"
#include "shell/gtk/window_host.h"
#include "shell/window_state.h"

namespace vimo::shell::gtk {

template <>
struct GRefTraits<WebKitUserScript> {
  static void ref(WebKitUserScript* script) { webkit_user_script_ref(script); }
  static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};

namespace {

// An absolute address stands for itself; anything else is a path among the app's own pages.
std::string resolve_app_path(const std::string& address) {
  if (url::Url::parse(address)) return address;
  static const auto base = url::Url::parse(std::string(page_js::kAppPageOrigin) + "/");
  if (auto resolved = url::Url::parse(address, &*base)) return std::string(resolved->href());
  return address;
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

void add_user_scripts(WebKitUserContentManager* manager, const std::vector<UserScript>& scripts) {
  for (const auto& script : scripts) {
    auto user_script = GRefPtr<WebKitUserScript>::adopt(webkit_user_script_new(
        script.source.c_str(),
        script.frames == ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                           : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, user_script.get());
  }
}

Result<std::shared_ptr<GtkWindowImpl>> GtkWindowImpl::create(WindowHost& host, WindowSpec& spec) {
  GtkPopupOpener* popup = nullptr;
  GObjectPtr<WebKitWebView> view;
  if (spec.popup) {
    popup = dynamic_cast<GtkPopupOpener*>(spec.popup.get());
    if (!popup || popup->taken || !popup->view) {
      return fail(std::string("the page's new-window request is no longer open"));
    }
    view = popup->view;
  } else {
    WebKitWebContext* web_context = host.web_contexts().get(
        spec.incognito ? WebContexts::Kind::Ephemeral : WebContexts::Kind::Persistent);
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
  compat::apply_rendering_policy(settings);

  auto native = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* gtk_window = native.get();
  host.prepare_window(gtk_window);
  if (spec.title_bar != TitleBarStyle::Visible)
    gtk_window_set_titlebar(gtk_window, make_header_bar());
  compat::set_title_after_titlebar(gtk_window, spec.title.c_str());
  if (spec.inner_size) {
    // A page may name any size; the window still fits the monitor it opens on.
    const Size size = clamp_to_work_area(
        *spec.inner_size, spec.position ? monitor_near(*spec.position) : primary_monitor_info());
    gtk_window_set_default_size(gtk_window, static_cast<int>(size.width),
                                static_cast<int>(size.height));
  }
  gtk_window_set_resizable(gtk_window, spec.resizable);
  // The page below whatever the app menu puts above it.
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(content), GTK_WIDGET(view.get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_window), content);
  // The page holds the keyboard focus from the start, whatever the menu puts beside it: a window
  // brought back from the background then gives its focus to the page, which sees it as a focus
  // of its window.
  gtk_window_set_focus(gtk_window, GTK_WIDGET(view.get()));
  gtk_widget_show(GTK_WIDGET(view.get()));
  gtk_widget_show(content);

  auto window =
      std::make_shared<GtkWindowImpl>(host, spec.label, native, view, std::move(spec.on_new_window),
                                      std::move(spec.on_title_changed));
  window->install_chrome(std::move(spec.chrome));
  // The shell's own scripts come first: the command bridge, in the top frame only. A popup's
  // view runs in its opener's content manager: it only joins the bridge there, under its own
  // label, and gets no scripts, which would run twice in it. Its page's calls come as its own web
  // view's messages (on_user_message).
  auto installed = install_bridge(view.get(), spec.label, spec.passkeys);
  if (!installed) log_line("No command bridge in " + spec.label + ": " + installed.error());
  if (!popup)
    add_user_scripts(webkit_web_view_get_user_content_manager(view.get()), spec.user_scripts);
  if (popup) {
    popup->taken = true;
    window->m_opened_by_page = true;
  }

  if (spec.min_inner_size) window->set_min_inner_size(spec.min_inner_size);
  if (spec.position) window->set_position(*spec.position);
  if (spec.always_on_top) window->set_always_on_top(true);
  window->set_theme(spec.theme);
  if (spec.background_color) window->set_background_color(*spec.background_color);
  if (spec.maximized) window->maximize();
  return window;
}

void GtkWindowImpl::start(const WindowSpec& spec) {
  if (!spec.popup) {
    const std::string address = resolve_app_path(spec.url);
    if (auto loaded = m_webview.load_url(address); !loaded) {
      log_line("Failed to load " + address + ": " + loaded.error());
    }
  }
  if (spec.visible) show();
  if (spec.focused) set_focus();
}

GtkWindowImpl::GtkWindowImpl(WindowHost& host, std::string label, GObjectPtr<GtkWindow> window,
                             const GObjectPtr<WebKitWebView>& view, NewWindowHook on_new_window,
                             TitleChangedHook on_title_changed)
    : m_host(host),
      m_label(std::move(label)),
      m_window(std::move(window)),
      m_webview(m_label, view),
      m_on_new_window(std::move(on_new_window)),
      m_on_title_changed(std::move(on_title_changed)) {
  GtkWidget* widget = GTK_WIDGET(m_window.get());
  m_signals.push_back(
      connect_signal(widget, "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete_event), this));
  m_signals.push_back(
      connect_signal(widget, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), this));
  m_signals.push_back(
      connect_signal(widget, "realize", G_CALLBACK(&GtkWindowImpl::on_realize), this));
  m_signals.push_back(connect_signal(widget, "window-state-event",
                                     G_CALLBACK(&GtkWindowImpl::on_window_state), this));
  m_signals.push_back(
      connect_signal(widget, "configure-event", G_CALLBACK(&GtkWindowImpl::on_configure), this));
  m_signals.push_back(connect_signal(widget, "notify::is-active",
                                     G_CALLBACK(&GtkWindowImpl::on_active_notify), this));
  WebKitWebView* web = view.get();
  m_signals.push_back(
      connect_signal(web, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), this));
  m_signals.push_back(
      connect_signal(web, "notify::title", G_CALLBACK(&GtkWindowImpl::on_title_notify), this));
  m_signals.push_back(
      connect_signal(web, "notify::uri", G_CALLBACK(&GtkWindowImpl::on_uri_notify), this));
  m_signals.push_back(
      connect_signal(web, "notify::favicon", G_CALLBACK(&GtkWindowImpl::on_favicon_notify), this));
  // The database of the view's context exists (empty, keeping nothing) until the app asks the
  // engine to keep icons.
  m_signals.push_back(
      connect_signal(webkit_web_context_get_favicon_database(webkit_web_view_get_context(web)),
                     "favicon-changed", G_CALLBACK(&GtkWindowImpl::on_favicon_stored), this));
  m_signals.push_back(connect_signal(web, "web-process-terminated",
                                     G_CALLBACK(&GtkWindowImpl::on_web_process_terminated), this));
  m_signals.push_back(connect_signal(web, "create", G_CALLBACK(&GtkWindowImpl::on_create), this));
  m_signals.push_back(connect_signal(web, "resource-load-started",
                                     G_CALLBACK(&GtkWindowImpl::on_resource_load), this));
  m_signals.push_back(connect_signal(web, "user-message-received",
                                     G_CALLBACK(&GtkWindowImpl::on_user_message), this));
  m_signals.push_back(
      connect_signal(web, "button-press-event", G_CALLBACK(&GtkWindowImpl::on_button), this));
  m_signals.push_back(
      connect_signal(web, "button-release-event", G_CALLBACK(&GtkWindowImpl::on_button), this));
  for (SignalConnection& connection :
       connect_page_menu_and_keys(host, m_label, m_window.get(), web))
    m_signals.push_back(std::move(connection));
}

// The one handler of the web view's messages, by name: the calls of its page's top frame (commands
// and passkey requests, which the bridge's module sends) and the content-script module's requests
// (which name the extension by the script world the request came from). Pages send none
// themselves.
gboolean GtkWindowImpl::on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                        GtkWindowImpl* self) {
  const PageCallRoutes routes{
      [self](bridge::Message call, std::optional<std::string_view> view_url,
             bridge::ReplySink reply) {
        // A message of a window that is gone finds no one to answer it.
        AppListener* listener = self->m_host.listener();
        if (self->m_closed || !listener) return;
        listener->on_bridge_message(*self, view_url, std::move(call), std::move(reply));
      },
      [self](std::string_view href, std::string_view request,
             std::optional<std::string_view> view_url, bridge::ReplySink reply) {
        AppListener* listener = self->m_host.listener();
        if (self->m_closed || !listener)
          return reply(R"({"error":"NotAllowedError","message":""})");
        listener->on_passkey_message(*self, view_url, href, request, std::move(reply));
      }};
  if (take_page_call(view, message, self->m_host.executor(), routes)) return TRUE;
  return take_extension_request(
      view, message,
      [self](const ExtensionSource& source, std::string_view text, ExtensionReply reply) {
        ExtensionListener* listener = self->m_host.extension_listener();
        if (!listener) return reply(R"({"error":"invalid request"})");
        listener->on_extension_request(*self, source, text, std::move(reply));
      });
}

void GtkWindowImpl::run_extension_script(ExtensionScriptSpec spec,
                                         std::function<void(Result<std::string>)> done) {
  if (m_closed) {
    // Never inside the call, as the engine's answers.
    m_host.executor().post(
        [done = std::move(done)] { done(fail(std::string("The tab was closed"))); });
    return;
  }
  shell::gtk::run_extension_script(m_webview.native(), spec, std::move(done));
}

void GtkWindowImpl::deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                                            std::string event, ExtensionReply reply) {
  deliver_shared_event(extension_id, frame, std::make_shared<const std::string>(std::move(event)),
                       std::move(reply));
}

void GtkWindowImpl::deliver_shared_event(std::string_view extension_id, std::uint64_t frame,
                                         std::shared_ptr<const std::string> event,
                                         ExtensionReply reply) {
  send_extension_event(m_closed ? nullptr : m_webview.native(), extension_id, frame,
                       std::move(event), std::move(reply));
}

// Runs before the web view handles the event, which it passes on untouched.
gboolean GtkWindowImpl::on_button(GtkWidget*, GdkEventButton* event, GtkWindowImpl* self) {
  if (event->type == GDK_BUTTON_PRESS) {
    self->m_pressed.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->m_pressed.reset();
  }
  return FALSE;
}

GtkWindowImpl::~GtkWindowImpl() {
  m_chrome.reset();
  m_signals.clear();
  m_pending_popups.clear();
  if (!m_closed) {
    m_closed = true;
    gtk_widget_destroy(GTK_WIDGET(m_window.get()));
  }
}

gboolean GtkWindowImpl::on_delete_event(GtkWidget*, GdkEvent*, GtkWindowImpl* self) {
  return self->m_host.close_requested(*self) == CloseResponse::Prevent;
}

void GtkWindowImpl::on_destroy(GtkWidget*, GtkWindowImpl* self) {
  if (self->m_closed) return;
  self->m_closed = true;
  self->m_pending_popups.clear();
  self->m_chrome.reset();
  // May destroy `self`: nothing may touch it after this line.
  self->m_host.window_destroyed(*self);
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                        GtkWindowImpl* self) {
  self->m_state = event->new_window_state;
  return FALSE;
}

// The window manager tells of every move it makes while the window is mapped.
gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, GtkWindowImpl* self) {
  self->remember_position();
  return FALSE;
}

void GtkWindowImpl::remember_position() {
  if (m_closed || !gtk_widget_get_mapped(GTK_WIDGET(m_window.get()))) return;
  int x = 0;
  int y = 0;
  gtk_window_get_position(m_window.get(), &x, &y);
  m_last_position = Position{static_cast<double>(x), static_cast<double>(y)};
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                    GtkWindowImpl* self) {
  const gchar* uri = webkit_web_view_get_uri(view);
  LoadEvent reported;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      reported = LoadEvent::Started;
      self->m_load_phase = LoadPhase::Provisional;
      self->m_webview.request_started();
      break;
    case WEBKIT_LOAD_COMMITTED:
      reported = LoadEvent::Committed;
      self->m_load_phase = LoadPhase::Committed;
      self->m_committed_uri = uri ? uri : "";
      self->m_document_uri = self->m_committed_uri;
      break;
    case WEBKIT_LOAD_FINISHED:
      reported = LoadEvent::Finished;
      self->m_load_phase = LoadPhase::Idle;
      // A load the app's request cut short ends here; the request's own load starts next.
      self->m_webview.request_started();
      self->m_host.page_loaded();
      break;
    default:
      return;
  }
  AppListener* listener = self->m_host.listener();
  if (!listener) return;
  listener->on_page_load(*self, reported, uri ? uri : "");
  // The new document's icon is the one the engine knows for its address, or none yet. The web
  // view tells nothing when its own icon does not change: it never took one stored after a
  // same-document change, and that one would stay with the tab.
  ExtensionListener* icon_listener = self->m_host.extension_listener();
  if (event == WEBKIT_LOAD_COMMITTED && icon_listener) {
    WebKitFaviconDatabase* icons =
        webkit_web_context_get_favicon_database(webkit_web_view_get_context(view));
    GCharPtr known(webkit_favicon_database_get_favicon_uri(icons, self->m_committed_uri.c_str()));
    icon_listener->on_favicon_changed(*self, known.get() ? known.get() : "");
  }
}

// An app window shows the site. Sent to an extension's page, which would take the window for a
// view of the extension, it stays where it is: the engine tells the top frame's navigation from
// a frame's only here, by its main resource (and its address only once the page is there).
void GtkWindowImpl::on_resource_load(WebKitWebView* view, WebKitWebResource* resource,
                                     WebKitURIRequest*, GtkWindowImpl*) {
  const gchar* uri = webkit_web_resource_get_uri(resource);
  if (resource == webkit_web_view_get_main_resource(view) && uri &&
      std::string_view(uri).starts_with("webkit-extension:")) {
    webkit_web_view_stop_loading(view);
  }
}

// The engine's address is the navigation's pending one from the app's request (before the load
// starts) and through the provisional phase, where a change tells where the navigation now
// goes; it is the shown document's own only when neither is under way, and then a change is a
// same-document one.
void GtkWindowImpl::on_uri_notify(WebKitWebView* view, GParamSpec*, GtkWindowImpl* self) {
  const gchar* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  // Back at the shown document's address: the engine dropped the request (a refused
  // navigation, a download).
  if (self->m_webview.requested() && uri == self->m_committed_uri) {
    self->m_webview.request_started();
    return;
  }
  // Idle while the engine says it loads: a request the engine took before it told of it.
  const bool pending = self->m_load_phase == LoadPhase::Provisional ||
                       self->m_webview.requested() ||
                       (self->m_load_phase == LoadPhase::Idle && webkit_web_view_is_loading(view));
  if (uri.empty() || (!pending && uri == self->m_committed_uri)) return;
  if (!pending) self->m_committed_uri = uri;
  AppListener* listener = self->m_host.listener();
  if (!listener) return;
  listener->on_page_load(*self, pending ? LoadEvent::Pending : LoadEvent::SameDocument, uri);
}

// The engine drops a page's icon as the next document commits, and shows one it knows once the
// page has loaded. An icon is stored for the address the document had when its icon loaded,
// which a same-document change may have moved on from since; the database tells of a new one
// with that address (the web view then may tell nothing), and it is looked up by both.
void GtkWindowImpl::on_favicon_notify(WebKitWebView* view, GParamSpec*, GtkWindowImpl* self) {
  ExtensionListener* listener = self->m_host.extension_listener();
  if (!listener) return;
  if (!webkit_web_view_get_favicon(view)) return listener->on_favicon_changed(*self, "");
  WebKitFaviconDatabase* icons =
      webkit_web_context_get_favicon_database(webkit_web_view_get_context(view));
  for (const std::string* page : {&self->m_committed_uri, &self->m_document_uri}) {
    if (page->empty()) continue;
    GCharPtr uri(webkit_favicon_database_get_favicon_uri(icons, page->c_str()));
    if (uri.get()) return listener->on_favicon_changed(*self, uri.get());
  }
}

void GtkWindowImpl::on_favicon_stored(WebKitFaviconDatabase*, const gchar* page_uri,
                                      const gchar* favicon_uri, GtkWindowImpl* self) {
  if (!page_uri || !favicon_uri) return;
  if (page_uri != self->m_document_uri && page_uri != self->m_committed_uri) return;
  if (ExtensionListener* listener = self->m_host.extension_listener()) {
    listener->on_favicon_changed(*self, favicon_uri);
  }
}

void GtkWindowImpl::on_title_notify(WebKitWebView* view, GParamSpec*, GtkWindowImpl* self) {
  if (!self->m_on_title_changed) return;
  const gchar* title = webkit_web_view_get_title(view);
  self->m_on_title_changed(*self, title ? title : "");
}

void GtkWindowImpl::on_active_notify(GtkWindow*, GParamSpec*, GtkWindowImpl* self) {
  if (AppListener* listener = self->m_host.listener()) listener->on_window_focus_changed(*self);
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              GtkWindowImpl* self) {
  // Only a reload of a page that stopped answering ends its process on purpose
  // (GtkWebView::reload).
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    webkit_web_view_reload(view);
    return;
  }
  if (AppListener* listener = self->m_host.listener()) listener->on_web_process_terminated(*self);
}

// The engine wants a web view for the page's new window now, but tells what the page asked for
// (size, position) only once that view exists. So a related view is made here, what the page
// named is read as the engine fills it in, and the app decides at ready-to-show; a refused view is
// destroyed, which closes the page's handle on it. A related view runs in its opener's content
// manager whatever manager it is given, so it is given that one: the shell then sees what the
// engine does (the command bridge tells the two apart by the web view each message comes from).
GtkWidget* GtkWindowImpl::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                    GtkWindowImpl* self) {
  if (!self->m_on_new_window) return nullptr;
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  GtkWidget* popup = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager",
      webkit_web_view_get_user_content_manager(view), "settings", settings.get(), nullptr));
  auto pending = std::make_shared<GtkPopupOpener>();
  pending->view = GObjectPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(popup));
  pending->features = std::make_unique<compat::PopupFeatureWatch>(pending->view.get());
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  pending->url = uri ? uri : "";
  pending->ready =
      connect_signal(popup, "ready-to-show", G_CALLBACK(&GtkWindowImpl::on_popup_ready), self);
  self->m_pending_popups.push_back(pending);
  return popup;
}

void GtkWindowImpl::on_popup_ready(WebKitWebView* view, GtkWindowImpl* self) {
  std::shared_ptr<GtkPopupOpener> pending;
  for (auto it = self->m_pending_popups.begin(); it != self->m_pending_popups.end(); ++it) {
    if ((*it)->view.get() == view) {
      pending = *it;
      self->m_pending_popups.erase(it);
      break;
    }
  }
  if (!pending) return;
  pending->ready.disconnect();

  NewWindowRequest request;
  request.url = pending->url;
  request.requested_size = pending->features->requested().size;
  request.requested_position = pending->features->requested().position;
  request.opener = pending;
  auto window = self->m_on_new_window(request);
  if (!window || !pending->taken) gtk_widget_destroy(GTK_WIDGET(view));
}

void GtkWindowImpl::install_chrome(WindowChrome chrome) {
  m_chrome = std::make_unique<GtkWindowChrome>(*this, m_window.get(), m_webview.native(),
                                               std::move(chrome));
}

void GtkWindowImpl::show() {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_widget_show(GTK_WIDGET(m_window.get()));
}

void GtkWindowImpl::hide() {
  expect_main_thread(m_host.executor());
  if (m_closed) return;
  // A move the window manager has not told of yet is still where the window is now.
  remember_position();
  gtk_widget_hide(GTK_WIDGET(m_window.get()));
}

void GtkWindowImpl::set_focus() {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_window_present(m_window.get());
}

void GtkWindowImpl::minimize() {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_window_iconify(m_window.get());
}

void GtkWindowImpl::unminimize() {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_window_deiconify(m_window.get());
}

void GtkWindowImpl::maximize() {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_window_maximize(m_window.get());
}

void GtkWindowImpl::unmaximize() {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_window_unmaximize(m_window.get());
}

void GtkWindowImpl::set_fullscreen(bool fullscreen) {
  expect_main_thread(m_host.executor());
  if (m_closed) return;
  if (fullscreen) {
    gtk_window_fullscreen(m_window.get());
  } else {
    gtk_window_unfullscreen(m_window.get());
  }
}

void GtkWindowImpl::set_always_on_top(bool on_top) {
  expect_main_thread(m_host.executor());
  if (m_closed) return;
  m_keep_above = on_top;
  gtk_window_set_keep_above(m_window.get(), on_top);
}

void GtkWindowImpl::set_title(const std::string& title) {
  expect_main_thread(m_host.executor());
  if (m_closed) return;
  gtk_window_set_title(m_window.get(), title.c_str());
  name_for_window_manager();
}

// Runs after GtkWindow's own realize, which gives the native window the title.
void GtkWindowImpl::on_realize(GtkWidget*, GtkWindowImpl* self) {
  self->name_for_window_manager();
}

// Task switchers and docks on Linux name a window by its title (on macOS the app's name comes
// from its bundle), so a window without one gives the window manager the product name. Only the
// native window gets it: the window's own title, and with it any header-bar text, stays empty.
void GtkWindowImpl::name_for_window_manager() {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
  if (!native || m_host.product_name().empty()) return;
  const gchar* title = gtk_window_get_title(m_window.get());
  if (!title || !*title) gdk_window_set_title(native, m_host.product_name().c_str());
}

Status GtkWindowImpl::start_dragging() {
  expect_main_thread(m_host.executor());
  if (m_closed) return fail(std::string("the window is closed"));
  if (!m_pressed) return fail(std::string("no mouse button is down in the window"));
  const auto& press = m_pressed->button;
  gtk_window_begin_move_drag(m_window.get(), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  // The window manager has the pointer now; no release comes back to the web view.
  m_pressed.reset();
  return {};
}

Theme GtkWindowImpl::effective_theme() const {
  // The application-wide preference that set_theme writes, else the theme's own variant.
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(m_window.get()));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const GCharPtr theme_name(name);
  const std::string_view text = name ? name : "";
  return prefer_dark || text.ends_with("-dark") || text.ends_with(":dark") ? Theme::Dark
                                                                           : Theme::Light;
}

void GtkWindowImpl::set_theme(Theme theme) {
  expect_main_thread(m_host.executor());
  if (m_closed || theme == Theme::System) return;
  // GTK 3 has one theme variant per application, not per window.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               theme == Theme::Dark, nullptr);
}

void GtkWindowImpl::set_background_color(Rgba color) {
  expect_main_thread(m_host.executor());
  if (m_closed) return;
  GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
  webkit_web_view_set_background_color(m_webview.native(), &rgba);
  if (!m_css) {
    m_css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window.get())),
                                   GTK_STYLE_PROVIDER(m_css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget* titlebar = gtk_window_get_titlebar(m_window.get());
    if (titlebar) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(titlebar),
                                     GTK_STYLE_PROVIDER(m_css.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
  }
  char css[160];
  std::snprintf(
      css, sizeof(css),
      "window, headerbar { background-image: none; background-color: rgba(%u,%u,%u,%.3f); }",
      color.red, color.green, color.blue, color.alpha / 255.0);
  gtk_css_provider_load_from_data(m_css.get(), css, -1, nullptr);
}

void GtkWindowImpl::set_inner_size(Size size) {
  expect_main_thread(m_host.executor());
  if (m_closed || size.width <= 0 || size.height <= 0) return;
  place(size, std::nullopt);
}

// Extensions and the saved state name sizes and positions: none may put the window where the
// user cannot see or reach it, nor make it larger than the web process can draw. A window not on
// screen and not moved here keeps the place the window manager will give it.
void GtkWindowImpl::place(std::optional<Size> size, std::optional<Position> position) {
  expect_main_thread(m_host.executor());
  if (m_closed) return;
  const WindowRect current{this->position(), inner_size()};
  const WindowRect asked{position.value_or(current.position), size.value_or(current.size)};
  const WindowRect placed =
      keep_on_work_area(asked, position ? monitor_near(*position) : monitor_of(m_window.get()));
  if (size || placed.size != current.size) {
    gtk_window_resize(m_window.get(), static_cast<int>(placed.size.width),
                      static_cast<int>(placed.size.height));
  }
  const bool on_screen = gtk_widget_get_mapped(GTK_WIDGET(m_window.get()));
  if (position || (on_screen && placed.position != current.position)) {
    gtk_window_move(m_window.get(), static_cast<int>(placed.position.x),
                    static_cast<int>(placed.position.y));
    // A hidden window appears there when it is shown again.
    if (!on_screen) m_last_position = placed.position;
  }
}

void GtkWindowImpl::set_min_inner_size(std::optional<Size> size) {
  expect_main_thread(m_host.executor());
  if (m_closed) return;
  GdkGeometry geometry{};
  geometry.min_width = size ? static_cast<int>(size->width) : -1;
  geometry.min_height = size ? static_cast<int>(size->height) : -1;
  gtk_window_set_geometry_hints(m_window.get(), nullptr, &geometry,
                                size ? GDK_HINT_MIN_SIZE : static_cast<GdkWindowHints>(0));
  // The web view asks for little space of its own; the minimum belongs to its window.
  if (size) {
    gtk_widget_set_size_request(GTK_WIDGET(m_webview.native()), geometry.min_width,
                                geometry.min_height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(m_webview.native()), -1, -1);
  }
}

void GtkWindowImpl::set_position(Position position) {
  expect_main_thread(m_host.executor());
  place(std::nullopt, position);
}

void GtkWindowImpl::set_resizable(bool resizable) {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_window_set_resizable(m_window.get(), resizable);
}

void GtkWindowImpl::close() {
  expect_main_thread(m_host.executor());
  if (!m_closed) gtk_window_close(m_window.get());
}

std::string GtkWindowImpl::title() const {
  if (m_closed) return "";
  const gchar* title = gtk_window_get_title(m_window.get());
  return title ? title : "";
}

std::shared_ptr<Dialog> GtkWindowImpl::show_dialog(DialogTexts texts, DialogDone done) {
  if (m_closed) return nullptr;
  return show_window_dialog(m_window.get(), texts, std::move(done));
}

bool GtkWindowImpl::is_visible() const {
  return !m_closed && gtk_widget_get_visible(GTK_WIDGET(m_window.get()));
}

bool GtkWindowImpl::is_focused() const {
  return !m_closed && gtk_window_is_active(m_window.get());
}

bool GtkWindowImpl::is_minimized() const {
  return !m_closed && (m_state & GDK_WINDOW_STATE_ICONIFIED);
}

bool GtkWindowImpl::is_maximized() const {
  return !m_closed && gtk_window_is_maximized(m_window.get());
}

bool GtkWindowImpl::is_fullscreen() const {
  return !m_closed && (m_state & GDK_WINDOW_STATE_FULLSCREEN);
}

bool GtkWindowImpl::is_always_on_top() const {
  return !m_closed && m_keep_above;
}

bool GtkWindowImpl::is_resizable() const {
  return !m_closed && gtk_window_get_resizable(m_window.get());
}

bool GtkWindowImpl::is_decorated() const {
  return !m_closed && gtk_window_get_decorated(m_window.get());
}

Size GtkWindowImpl::inner_size() const {
  if (m_closed) return {};
  int width = 0;
  int height = 0;
  gtk_window_get_size(m_window.get(), &width, &height);
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

Position GtkWindowImpl::position() const {
  if (m_closed) return {};
  if (auto known = known_position()) return *known;
  int x = 0;
  int y = 0;
  gtk_window_get_position(m_window.get(), &x, &y);
  return Position{static_cast<double>(x), static_cast<double>(y)};
}

std::optional<Position> GtkWindowImpl::known_position() const {
  if (m_closed) return std::nullopt;
  if (!gtk_widget_get_mapped(GTK_WIDGET(m_window.get()))) return m_last_position;
  int x = 0;
  int y = 0;
  gtk_window_get_position(m_window.get(), &x, &y);
  return Position{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace vimo::shell::gtk
