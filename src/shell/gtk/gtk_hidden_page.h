#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/hidden_page.h"

namespace vimo::shell::gtk {

// A web view that is never put into a window: it loads and runs its page like any other, in
// the web context it was made in, and ends with this object.
class GtkHiddenPage final : public HiddenPage {
 public:
  GtkHiddenPage(WebKitWebContext* context, HiddenPageOptions options);
  ~GtkHiddenPage() override;
  GtkHiddenPage(const GtkHiddenPage&) = delete;
  GtkHiddenPage& operator=(const GtkHiddenPage&) = delete;

  Status load_url(const std::string& url) override;
  void evaluate_text(std::string_view script, std::size_t limit,
                     std::function<void(std::string)> done) override;

 private:
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                  GtkHiddenPage* self);

  HiddenPageOptions m_options;
  GObjectPtr<WebKitWebView> m_view;
  // Cancelled with the page, so that no evaluation finishes into it afterwards.
  GObjectPtr<GCancellable> m_cancellable;
  SignalConnection m_message;
  // Where the app loaded it: the page stays there.
  std::string m_origin;
  SignalConnection m_policy;
};

}  // namespace vimo::shell::gtk
