#include "shell/gtk/extension_page.h"

#include <string_view>

#include "base/log.h"
#include "page_scripts/shell_names.h"
#include "shell/commands/shell_open.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/extension_channel.h"
#include "shell/gtk/hidden_web_view.h"
#include "shell/gtk/web_contexts.h"
#include "shell/gtk/window_host.h"

namespace vimo::shell::gtk {

namespace {

std::string origin_of(const std::string& url) {
  constexpr std::string_view kScheme = "webkit-extension://";
  if (!url.starts_with(kScheme)) return url;
  const auto slash = url.find('/', kScheme.size());
  return slash == std::string::npos ? url + "/" : url.substr(0, slash + 1);
}

// The engine lets a page read the clipboard only in a click's handler unless both of these are
// on; the second has no setter of its own in this API. (The view has settings of its own.)
void allow_clipboard_reads(WebKitSettings* settings) {
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  compat::enable_feature(settings, "DOMPasteAllowed");
}

// Writing alone: the setter above would turn on reading too, so only the feature is set.
void allow_clipboard_writes(WebKitSettings* settings) {
  compat::enable_feature(settings, "JavaScriptCanAccessClipboard");
}

}  // namespace

std::shared_ptr<GtkExtensionPage> GtkExtensionPage::open(WindowHost& host,
                                                         const ExtensionPageSpec& spec) {
  return std::make_shared<GtkExtensionPage>(host, spec);
}

GtkExtensionPage::GtkExtensionPage(WindowHost& host, const ExtensionPageSpec& spec)
    : m_host(host), m_extension_id(spec.extension_id), m_origin(origin_of(spec.url)) {
  WebKitWebContext* context = host.web_contexts().get(
      spec.ephemeral ? WebContexts::Kind::Ephemeral : WebContexts::Kind::Persistent);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  m_view = view;
  sign_in_nowhere(view);
  if (spec.clipboard_read) allow_clipboard_reads(webkit_web_view_get_settings(view));
  if (spec.clipboard_write && !spec.clipboard_read) {
    allow_clipboard_writes(webkit_web_view_get_settings(view));
  }
  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  host.prepare_window(m_window);
  gtk_window_set_title(m_window, spec.title.c_str());
  gtk_window_set_default_size(m_window, spec.width, spec.height);
  gtk_window_set_resizable(m_window, TRUE);
  gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(view));
  m_signals.push_back(
      connect_signal(m_window, "destroy", G_CALLBACK(&GtkExtensionPage::on_destroy), this));
  m_signals.push_back(connect_signal(m_window, "window-state-event",
                                     G_CALLBACK(&GtkExtensionPage::on_window_state), this));
  m_signals.push_back(connect_signal(view, "user-message-received",
                                     G_CALLBACK(&GtkExtensionPage::on_user_message), this));
  m_signals.push_back(
      connect_signal(view, "decide-policy", G_CALLBACK(&GtkExtensionPage::on_decide_policy), this));
  m_signals.push_back(connect_signal(view, "close", G_CALLBACK(&GtkExtensionPage::on_close), this));
  mark_extension_view(view, m_origin);
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(m_window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

GtkExtensionPage::~GtkExtensionPage() {
  m_signals.clear();
  if (m_window) gtk_widget_destroy(GTK_WIDGET(m_window));
}

bool GtkExtensionPage::visible() const {
  return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window));
}

void GtkExtensionPage::bring_to_front() {
  if (!m_window) return;
  gtk_window_deiconify(m_window);
  gtk_window_present(m_window);
}

void GtkExtensionPage::reload() {
  if (m_view) webkit_web_view_reload(m_view);
}

// A popup closes itself once it has done its work (window.close()), as it would in a browser.
void GtkExtensionPage::on_close(WebKitWebView*, GtkExtensionPage* self) {
  if (self->m_window) gtk_widget_destroy(GTK_WIDGET(self->m_window));
}

void GtkExtensionPage::on_destroy(GtkWidget*, GtkExtensionPage* self) {
  self->m_window = nullptr;
  self->m_view = nullptr;
  self->m_minimized = false;
}

gboolean GtkExtensionPage::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                           GtkExtensionPage* self) {
  self->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// The content-script module names the extension whose page sent the request by the page's own
// address; a page of any other extension (or none) in this window is not this window's to speak
// for, so the window's own extension is checked, and used.
gboolean GtkExtensionPage::on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                           GtkExtensionPage* self) {
  return take_extension_request(
      view, message,
      [self](const ExtensionSource& source, std::string_view text, ExtensionReply reply) {
        ExtensionListener* listener = self->m_host.extension_listener();
        if (!listener || self->m_extension_id != source.extension_id || !source.extension_page) {
          return reply(R"({"error":"invalid request"})");
        }
        listener->on_extension_page_request(*self, source, text, std::move(reply));
      });
}

void GtkExtensionPage::deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                                               std::string event, ExtensionReply reply) {
  deliver_shared_event(extension_id, frame, std::make_shared<const std::string>(std::move(event)),
                       std::move(reply));
}

void GtkExtensionPage::deliver_shared_event(std::string_view extension_id, std::uint64_t frame,
                                            std::shared_ptr<const std::string> event,
                                            ExtensionReply reply) {
  send_extension_event(m_window ? m_view : nullptr, extension_id, frame, std::move(event),
                       std::move(reply));
}

// The window shows the extension's own pages only: its frames may load what they like, but the
// page itself never turns into a site, and it opens no windows. A web address the user follows
// from it (a link, or a new window asked for by a click) opens in the desktop's default handler,
// as the app's own windows send other sites there.
gboolean GtkExtensionPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, GtkExtensionPage* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const bool own = uri && std::string_view(uri).starts_with(self->m_origin);
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (!own && uri && webkit_navigation_action_is_user_gesture(action)) self->open_elsewhere(uri);
  return TRUE;
}

void GtkExtensionPage::open_elsewhere(std::string_view uri) {
  auto address = openable_address(uri);
  if (!address) return;
  if (Status opened = m_host.desktop().open_url(*address); !opened) {
    log_line("Failed to open " + *address + ": " + opened.error());
  }
}

}  // namespace vimo::shell::gtk
