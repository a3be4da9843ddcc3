#pragma once

// One WebKitGTK window with the command bridge installed as the shell installs it (the bridge
// object and __VIMO_NATIVE__ in the top frame, the web view's messages to the bridge), behind an
// access check that admits only pages whose address starts with one prefix. The bridge benchmark
// and the end-to-end bridge host are both this window with their own commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/bridge/bridge.h"
#include "shell/gtk/gtk_executor.h"

namespace vimo::testing {

class BridgeHost {
 public:
  // Builds the window (not shown yet) with the bridge installed; the error is install_bridge's.
  static Result<std::unique_ptr<BridgeHost>> create(std::string allowed_prefix,
                                                    std::vector<bridge::Command> commands);
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;
  ~BridgeHost() = default;

  [[nodiscard]] GtkWidget* window() const { return m_window; }
  [[nodiscard]] WebKitWebView* view() const { return m_view; }
  [[nodiscard]] WebKitUserContentManager* scripts() const {
    return webkit_web_view_get_user_content_manager(m_view);
  }

 private:
  BridgeHost(std::string allowed_prefix, std::vector<bridge::Command> commands);
  static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, BridgeHost* host);

  shell::gtk::GtkExecutor m_executor;
  std::string m_allowed_prefix;
  bridge::Bridge m_bridge;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
};

}  // namespace vimo::testing
