#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

// Answers every challenge of `view` without a credential, as the app answers those of its own
// windows that it does not ask the user about: the page gets the server's refusal. Left to the
// engine, an extension's page would get a sign-in form the app never asked for, and a view in no
// window would wait for one no one can see, its request never ending.
void sign_in_nowhere(WebKitWebView* view);

// A web view that no window ever holds and that is never shown: an extension's own page working
// for the app. Once it has loaded a page of an extension's origin it stays there (it never turns
// into a site's page or about:blank, and opens no windows). What its page sends and the end of
// its web process go to the subclass. Main thread only.
class HiddenWebView {
 public:
  HiddenWebView(const HiddenWebView&) = delete;
  HiddenWebView& operator=(const HiddenWebView&) = delete;

 protected:
  HiddenWebView() = default;
  virtual ~HiddenWebView();

  // Makes the web view, in the web process of `related` (and its web context) when given, else
  // in `context`; a view made before is destroyed.
  void make_view(WebKitWebContext* context, WebKitWebView* related);
  void load(const std::string& url);
  [[nodiscard]] WebKitWebView* view() const { return m_view.get(); }

  // A message of the view's page; true when taken (an untaken one goes to the engine's default).
  virtual bool take_message(WebKitUserMessage* message) = 0;
  virtual void web_process_ended() {}

 private:
  void drop_view();
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                  HiddenWebView* self);
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            HiddenWebView* self);

  GObjectPtr<WebKitWebView> m_view;
  // Where the page was loaded: it stays in that origin.
  std::string m_origin;
  std::vector<SignalConnection> m_signals;
};

}  // namespace vimo::shell::gtk
