#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "shell/extensions.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

// A web view of its own in an extension's origin, in no window and never shown: the extension's
// background page lives here for as long as the app holds it. When its web process ends, the
// page is loaded again (a few times at most: a page that keeps crashing it stays down).
class GtkExtensionView final : public ExtensionView {
 public:
  GtkExtensionView(WebKitWebContext* context, ExtensionViewSpec spec);
  ~GtkExtensionView() override;
  GtkExtensionView(const GtkExtensionView&) = delete;
  GtkExtensionView& operator=(const GtkExtensionView&) = delete;

  void deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                               std::string event, ExtensionReply reply) override;

 private:
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                  GtkExtensionView* self);
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            GtkExtensionView* self);

  ExtensionViewSpec m_spec;
  // The background page stays in its extension's origin.
  std::string m_origin;
  GObjectPtr<WebKitWebView> m_view;
  std::vector<SignalConnection> m_signals;
  int m_reloads_left = 3;
};

}  // namespace vimo::shell::gtk
