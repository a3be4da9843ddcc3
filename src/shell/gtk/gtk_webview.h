#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/glib_ptr.h"
#include "shell/webview.h"

namespace vimo::shell::gtk {

class GtkWebView final : public WebView {
 public:
  GtkWebView(std::string label, GObjectPtr<WebKitWebView> view)
      : m_label(std::move(label)), m_view(std::move(view)) {}
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  [[nodiscard]] const std::string& label() const override { return m_label; }
  Status load_url(const std::string& url) override;
  Status reload() override;
  bool go_back() override;
  bool go_forward() override;
  [[nodiscard]] std::optional<std::string> url() const override;
  [[nodiscard]] std::string title() const override;
  void evaluate_script(const std::string& script) override;
  void evaluate_script_with_result(const std::string& script,
                                   std::function<void(Result<std::string>)> done) override;
  void set_zoom(double factor) override;
  [[nodiscard]] double zoom() const override;
  [[nodiscard]] bool is_incognito() const override;
  [[nodiscard]] bool is_loading() const override;
  void set_history_gestures(bool enabled) override;
  void clear_browsing_data(std::function<void(Status)> done) override;
  void print() override;
  void cookies_for_url(const std::string& url, CookiesDone done) override;
  void all_cookies(CookiesDone done) override;

  [[nodiscard]] WebKitWebView* native() const { return m_view.get(); }
  // Whether the app asked for a navigation the engine has not started yet: the engine shows its
  // address at once, and nothing else tells that change from a same-document one while a page
  // is still loading.
  [[nodiscard]] bool requested() const { return m_requested; }
  void request_started() { m_requested = false; }

 private:
  std::string m_label;
  GObjectPtr<WebKitWebView> m_view;
  bool m_requested = false;
  // The view's one print dialog while it is open (a weak pointer: GTK clears it when the dialog
  // is destroyed). A page that asks again gets the same dialog, not another one.
  GtkWidget* m_print_dialog = nullptr;
};

}  // namespace vimo::shell::gtk
