#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/hidden_web_view.h"
#include "shell/hidden_page.h"

namespace vimo::shell::gtk {

// A web view that is never put into a window: it loads and runs its page like any other, in
// the web context it was made in, and ends with this object (its web process ending leaves it
// without a page).
class GtkHiddenPage final : public HiddenPage, private HiddenWebView {
 public:
  GtkHiddenPage(WebKitWebContext* context, HiddenPageOptions options);
  ~GtkHiddenPage() override;
  Status load_url(const std::string& url) override;
  void evaluate_text(std::string_view script, std::size_t limit,
                     std::function<void(ScriptText)> done) override;

 private:
  bool take_message(WebKitUserMessage* message) override;

  HiddenPageOptions m_options;
  // Cancelled with the page, so that no evaluation finishes into it afterwards.
  GObjectPtr<GCancellable> m_cancellable;
};

}  // namespace vimo::shell::gtk
