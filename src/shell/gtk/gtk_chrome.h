#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "shell/chrome.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/window.h"

namespace vimo::shell::gtk {

// The additions of one window (shell/chrome.h) on GTK: buttons in the header bar, the page's
// questions and the sign-in as dialogs modal to this window only, a page's window.close(), and
// certificate trust. Owned by the window; dropped when the window is destroyed, which ends every
// observation at once. Main thread only.
class GtkWindowChrome {
 public:
  // Call before the window is first shown: a window without a header bar gets one for the
  // buttons, and GTK cannot add one to a realized window.
  GtkWindowChrome(Window& window, GtkWindow* native, WebKitWebView* view, WindowChrome chrome);
  ~GtkWindowChrome();
  GtkWindowChrome(const GtkWindowChrome&) = delete;
  GtkWindowChrome& operator=(const GtkWindowChrome&) = delete;

 private:
  void add_navigation_buttons();
  void update_navigation_buttons();
  static void on_history_changed(GtkWindowChrome* self);
  static void on_back_clicked(GtkButton*, GtkWindowChrome* self);
  static void on_forward_clicked(GtkButton*, GtkWindowChrome* self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                   GtkWindowChrome* self);
  static void on_page_close(WebKitWebView*, GtkWindowChrome* self);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                  GtkWindowChrome* self);
  static gboolean on_tls_error(WebKitWebView*, const gchar* failing_uri,
                               GTlsCertificate* certificate, GTlsCertificateFlags,
                               GtkWindowChrome* self);

  Window& m_window;
  GtkWindow* m_native;
  WebKitWebView* m_view;
  WindowChrome m_chrome;
  // Our dialogs block input to this window only, not to the app's other windows.
  GObjectPtr<GtkWindowGroup> m_group;
  GtkWidget* m_back = nullptr;
  GtkWidget* m_forward = nullptr;
  // Certificates allowed for a host: one that fails again is not retried, so a server whose
  // certificate keeps failing cannot make the window reload forever.
  std::vector<std::pair<std::string, GObjectPtr<GTlsCertificate>>> m_allowed;
  std::vector<SignalConnection> m_signals;
};

}  // namespace vimo::shell::gtk
