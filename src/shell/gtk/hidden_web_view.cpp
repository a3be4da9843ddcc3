/*
 * Runs a web view outside any window and owns its whole life. make_view() builds the view and
 * connects its signals, load() then fixes the origin it must keep to and starts the page, and
 * messages and the end of the web process are passed to the subclass's virtual methods.
 * make_view() has to come before load(), which uses the view unchecked.
 */
#include "shell/gtk/hidden_web_view.h"

#include <gtk/gtk.h>

#include "shell/gtk/extension_channel.h"

namespace vimo::shell::gtk {

void sign_in_nowhere(WebKitWebView* view) {
  g_signal_connect(
      view, "authenticate",
      G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) -> gboolean {
        webkit_authentication_request_authenticate(request, nullptr);
        return TRUE;
      }),
      nullptr);
}

HiddenWebView::~HiddenWebView() {
  drop_view();
}

void HiddenWebView::make_view(WebKitWebContext* context, WebKitWebView* related) {
  drop_view();
  // No window ever holds the view, so nothing else would sink its floating reference.
  auto* widget =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  m_view = GObjectPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(widget));
  sign_in_nowhere(m_view.get());
  m_signals.push_back(connect_signal(m_view.get(), "user-message-received",
                                     G_CALLBACK(&HiddenWebView::on_user_message), this));
  // The handler gets the address of m_origin, not its value, so it sees the origin that load()
  // sets later.
  m_signals.push_back(
      connect_signal(m_view.get(), "decide-policy", G_CALLBACK(&keep_in_origin), &m_origin));
  m_signals.push_back(connect_signal(m_view.get(), "web-process-terminated",
                                     G_CALLBACK(&HiddenWebView::on_terminated), this));
}

void HiddenWebView::load(const std::string& url) {
  // Set before the load starts, so the policy handler already has the new origin when it is asked
  // about this page.
  m_origin = extension_origin(url);
  mark_extension_view(m_view.get(), m_origin);
  webkit_web_view_load_uri(m_view.get(), url.c_str());
}

void HiddenWebView::drop_view() {
  // Connections go first, so destroying the widget cannot call back into this object; in the
  // destructor the subclass part is already gone.
  m_signals.clear();
  if (m_view) gtk_widget_destroy(GTK_WIDGET(m_view.get()));
  m_view = GObjectPtr<WebKitWebView>();
}

gboolean HiddenWebView::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                        HiddenWebView* self) {
  return self->take_message(message) ? TRUE : FALSE;
}

void HiddenWebView::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                  HiddenWebView* self) {
  self->web_process_ended();
}

}  // namespace vimo::shell::gtk
