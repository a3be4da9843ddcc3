#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/extensions.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

class WindowHost;

// An extension's popup or options page in a window of its own. The web view stays on the
// extension's pages, and its requests speak for the extension the window was opened for and no
// other. Closing the window destroys it (a hidden page would keep running for nothing); this
// object then only answers that it is gone.
class GtkExtensionPage final : public ExtensionPageWindow {
 public:
  static std::shared_ptr<GtkExtensionPage> open(WindowHost& host, const ExtensionPageSpec& spec);

  GtkExtensionPage(WindowHost& host, const ExtensionPageSpec& spec);
  ~GtkExtensionPage() override;
  GtkExtensionPage(const GtkExtensionPage&) = delete;
  GtkExtensionPage& operator=(const GtkExtensionPage&) = delete;

  [[nodiscard]] bool visible() const override;
  [[nodiscard]] bool minimized() const override { return m_window && m_minimized; }
  void bring_to_front() override;
  void reload() override;
  void deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                               std::string event, ExtensionReply reply) override;
  void deliver_shared_event(std::string_view extension_id, std::uint64_t frame,
                            std::shared_ptr<const std::string> event,
                            ExtensionReply reply) override;

 private:
  static void on_destroy(GtkWidget* widget, GtkExtensionPage* self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event,
                                  GtkExtensionPage* self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                  GtkExtensionPage* self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, GtkExtensionPage* self);
  static void on_close(WebKitWebView* view, GtkExtensionPage* self);
  void open_elsewhere(std::string_view uri);

  WindowHost& m_host;
  std::string m_extension_id;
  // "webkit-extension://{host}/": where the page may go.
  std::string m_origin;
  GtkWindow* m_window = nullptr;    // none once destroyed
  WebKitWebView* m_view = nullptr;  // in m_window
  bool m_minimized = false;
  std::vector<SignalConnection> m_signals;
};

}  // namespace vimo::shell::gtk
