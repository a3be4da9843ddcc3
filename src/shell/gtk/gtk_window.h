#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/gtk_chrome.h"
#include "shell/gtk/gtk_webview.h"
#include "shell/window.h"

namespace vimo::shell::gtk {

class WindowHost;

// Adds scripts that run at document start, in the order given.
void add_user_scripts(WebKitUserContentManager* manager, const std::vector<UserScript>& scripts);

// The engine's web view for a page's new-window request, waiting for the engine to say what the
// page asked for (it tells only once the view exists) and for the app to take or refuse it.
class GtkPopupOpener final : public PopupOpener {
 public:
  GObjectPtr<WebKitWebView> view;
  std::string url;
  std::unique_ptr<compat::PopupFeatureWatch> features;
  bool taken = false;
  SignalConnection ready;
};

class GtkWindowImpl final : public Window {
 public:
  // Builds the window and its web view (or takes the popup's) from `spec`, whose hooks it takes;
  // start() then loads and shows it once the app has registered it.
  [[nodiscard]] static Result<std::shared_ptr<GtkWindowImpl>> create(WindowHost& host,
                                                                     WindowSpec& spec);
  void start(const WindowSpec& spec);

  GtkWindowImpl(WindowHost& host, std::string label, GObjectPtr<GtkWindow> window,
                const GObjectPtr<WebKitWebView>& view, NewWindowHook on_new_window,
                TitleChangedHook on_title_changed);
  ~GtkWindowImpl() override;

  [[nodiscard]] const std::string& label() const override { return m_label; }
  [[nodiscard]] WebView& webview() override { return m_webview; }
  // Opened by a page (window.open, a target=_blank form): its size is the page's to name.
  [[nodiscard]] bool opened_by_page() const { return m_opened_by_page; }

  void show() override;
  void hide() override;
  void set_focus() override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  void set_fullscreen(bool fullscreen) override;
  void set_always_on_top(bool on_top) override;
  void set_title(const std::string& title) override;
  void set_theme(Theme theme) override;
  void set_background_color(Rgba color) override;
  void set_inner_size(Size size) override;
  void set_min_inner_size(std::optional<Size> size) override;
  void set_position(Position position) override;
  // Sizes and moves the window as asked, or as near to it as keeps the window wholly on a
  // monitor's work area.
  void place(std::optional<Size> size, std::optional<Position> position);
  void set_resizable(bool resizable) override;
  void close() override;
  Status start_dragging() override;
  std::shared_ptr<Dialog> show_dialog(DialogTexts texts, DialogDone done) override;
  void run_extension_script(ExtensionScriptSpec spec,
                            std::function<void(Result<std::string>)> done) override;
  void deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                               std::string event, ExtensionReply reply) override;
  void deliver_shared_event(std::string_view extension_id, std::uint64_t frame,
                            std::shared_ptr<const std::string> event,
                            ExtensionReply reply) override;

  [[nodiscard]] std::string title() const override;
  [[nodiscard]] bool is_visible() const override;
  [[nodiscard]] bool is_focused() const override;
  [[nodiscard]] bool is_minimized() const override;
  [[nodiscard]] bool is_maximized() const override;
  [[nodiscard]] bool is_fullscreen() const override;
  [[nodiscard]] bool is_always_on_top() const override;
  [[nodiscard]] bool is_resizable() const override;
  [[nodiscard]] bool is_closed() const override { return m_closed; }
  [[nodiscard]] Size inner_size() const override;
  [[nodiscard]] Position position() const override;
  // Where the window is on screen, or where it was when last seen there, or where it was placed
  // to appear; none while nothing says where it will be (the window manager chooses).
  [[nodiscard]] std::optional<Position> known_position() const;
  [[nodiscard]] Theme effective_theme() const override;

  [[nodiscard]] GtkWindow* native_window() const { return m_window.get(); }
  [[nodiscard]] WebKitWebView* native_view() const { return m_webview.native(); }
  [[nodiscard]] bool is_decorated() const;
  // Before the window is first shown.
  void install_chrome(WindowChrome chrome);

 private:
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, GtkWindowImpl* self);
  static void on_destroy(GtkWidget*, GtkWindowImpl* self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, GtkWindowImpl* self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, GtkWindowImpl* self);
  void remember_position();
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, GtkWindowImpl* self);
  static void on_title_notify(WebKitWebView*, GParamSpec*, GtkWindowImpl* self);
  static void on_uri_notify(WebKitWebView*, GParamSpec*, GtkWindowImpl* self);
  static void on_favicon_notify(WebKitWebView*, GParamSpec*, GtkWindowImpl* self);
  static void on_favicon_stored(WebKitFaviconDatabase*, const gchar* page_uri,
                                const gchar* favicon_uri, GtkWindowImpl* self);
  static void on_active_notify(GtkWindow*, GParamSpec*, GtkWindowImpl* self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        GtkWindowImpl* self);
  static void on_resource_load(WebKitWebView* view, WebKitWebResource* resource,
                               WebKitURIRequest* request, GtkWindowImpl* self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              GtkWindowImpl* self);
  static void on_popup_ready(WebKitWebView* view, GtkWindowImpl* self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, GtkWindowImpl* self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, GtkWindowImpl* self);
  static void on_realize(GtkWidget*, GtkWindowImpl* self);
  void name_for_window_manager();

  WindowHost& m_host;
  std::string m_label;
  GObjectPtr<GtkWindow> m_window;
  GtkWebView m_webview;
  NewWindowHook m_on_new_window;
  TitleChangedHook m_on_title_changed;
  GdkWindowState m_state = static_cast<GdkWindowState>(0);
  // GTK reports an unmapped window's position as the last one the app asked for ((0, 0) if it
  // never asked), not where the user left it; so the place is kept while the window is mapped.
  std::optional<Position> m_last_position;
  // Where the page's load is: the engine's address is the pending one before a commit, so only
  // outside that phase does a new address mean a same-document change.
  enum class LoadPhase { Idle, Provisional, Committed };
  LoadPhase m_load_phase = LoadPhase::Idle;
  std::string m_committed_uri;
  // The shown document's address as it committed, before any same-document change.
  std::string m_document_uri;
  // The window manager may not report keep-above back (openbox does not), so we remember it.
  bool m_keep_above = false;
  bool m_closed = false;
  bool m_opened_by_page = false;
  GObjectPtr<GtkCssProvider> m_css;
  // The press of the button that is down in the web view now, for a drag the page starts.
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> m_pressed{nullptr, &gdk_event_free};
  std::vector<std::shared_ptr<GtkPopupOpener>> m_pending_popups;
  std::vector<SignalConnection> m_signals;
  std::unique_ptr<GtkWindowChrome> m_chrome;
};

}  // namespace vimo::shell::gtk
