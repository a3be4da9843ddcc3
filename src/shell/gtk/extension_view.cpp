#include "shell/gtk/extension_view.h"

#include <gtk/gtk.h>

#include <utility>

#include "base/log.h"
#include "shell/gtk/extension_channel.h"

namespace vimo::shell::gtk {

GtkExtensionView::GtkExtensionView(WebKitWebContext* context, ExtensionViewSpec spec)
    : m_spec(std::move(spec)), m_origin(extension_origin(m_spec.url)) {
  // No window ever holds the view, so nothing else would sink its floating reference.
  auto* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  m_view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
  m_signals.push_back(connect_signal(m_view.get(), "user-message-received",
                                     G_CALLBACK(&GtkExtensionView::on_user_message), this));
  m_signals.push_back(
      connect_signal(m_view.get(), "decide-policy", G_CALLBACK(&keep_in_origin), &m_origin));
  m_signals.push_back(connect_signal(m_view.get(), "web-process-terminated",
                                     G_CALLBACK(&GtkExtensionView::on_terminated), this));
  webkit_web_view_load_uri(m_view.get(), m_spec.url.c_str());
}

GtkExtensionView::~GtkExtensionView() {
  m_signals.clear();
  gtk_widget_destroy(GTK_WIDGET(m_view.get()));
}

// Only the extension's own page speaks here: a request naming another extension, or one from a
// content script (none run in an extension's origin), is refused.
gboolean GtkExtensionView::on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                           GtkExtensionView* self) {
  return take_extension_request(
      view, message,
      [self](const ExtensionSource& source, std::string_view text, ExtensionReply reply) {
        if (source.extension_id != self->m_spec.extension_id || !source.extension_page ||
            !self->m_spec.on_request) {
          return reply(R"({"error":"invalid request"})");
        }
        self->m_spec.on_request(*self, source, text, std::move(reply));
      });
}

void GtkExtensionView::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                     GtkExtensionView* self) {
  if (self->m_spec.on_reset) self->m_spec.on_reset(*self);
  if (self->m_reloads_left == 0) {
    log_line("The background page of the extension " + self->m_spec.extension_id +
             " keeps ending; it is not loaded again");
    return;
  }
  --self->m_reloads_left;
  webkit_web_view_load_uri(view, self->m_spec.url.c_str());
}

void GtkExtensionView::deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                                               std::string event, ExtensionReply reply) {
  send_extension_event(m_view.get(), extension_id, frame, event, std::move(reply));
}

}  // namespace vimo::shell::gtk
