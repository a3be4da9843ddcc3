#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gdbus_launcher_badge.h"
#include "shell/gtk/gdbus_notifier.h"
#include "shell/gtk/gtk_desktop.h"
#include "shell/gtk/gtk_executor.h"
#include "shell/gtk/gtk_menu.h"
#include "shell/gtk/gtk_paths.h"
#include "shell/gtk/gtk_window_state.h"
#include "shell/gtk/run_application.h"
#include "shell/gtk/secret_service_wrapping_store.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/sni_tray.h"
#include "shell/gtk/soup_transfer.h"
#include "shell/gtk/web_contexts.h"
#include "shell/gtk/window_host.h"
#include "shell/gtk/x11_global_shortcuts.h"

namespace vimo::shell::gtk {

class GtkExtensionSupport;
class GtkWindowImpl;

// The run loop and the registry of open windows, with the facilities beside them; the host of
// the windows it makes.
class GtkApp final : public App, public WindowHost {
 public:
  GtkApp(AppOptions options, GtkExecutor& executor, std::unique_ptr<SingleInstance> instance);
  ~GtkApp() override;

  int run();

  [[nodiscard]] Executor& executor() override { return m_executor; }
  [[nodiscard]] std::vector<std::shared_ptr<Window>> windows() const override;
  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const override;
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  [[nodiscard]] std::optional<MonitorInfo> primary_monitor() const override;
  [[nodiscard]] const RgbaImage& default_window_icon() const override;
  void exit(int status) override;
  void restart() override;

  // WindowHost
  [[nodiscard]] Desktop& desktop() override { return m_desktop; }
  // The keys the extensions' commands keep in the app windows; none without extensions.
  [[nodiscard]] const std::vector<KeyCombo>& window_keys() const override;
  [[nodiscard]] AppListener* listener() const override { return m_listener.get(); }
  [[nodiscard]] ExtensionListener* extension_listener() const override;
  [[nodiscard]] WebContexts& web_contexts() override { return m_contexts; }
  [[nodiscard]] std::shared_ptr<GtkWindowImpl> window_of(WebKitWebView* view) const override;
  [[nodiscard]] const std::string& product_name() const override {
    return m_options.identity.product_name;
  }
  void prepare_window(GtkWindow* window) const override;
  CloseResponse close_requested(GtkWindowImpl& window) override;
  void window_destroyed(GtkWindowImpl& window) override;
  void page_loaded() override;

 private:
  void setup();
  void make_folders_private() const;
  void tray_host_changed(bool shown);
  // The facilities made on first use.
  HttpTransfer& http_transfer();
  Notifier& notifier();
  LauncherBadge& launcher_badge();
  WrappingKeyStore* wrapping_key_store();
  std::shared_ptr<UserVerifier> user_verifier() const;

  AppOptions m_options;
  GtkExecutor& m_executor;
  std::unique_ptr<SingleInstance> m_instance;
  GtkPaths m_paths;
  GtkDesktop m_desktop;
  GtkWindowStates m_window_states;
  WebContexts m_contexts;
  // Only when the app may host extensions. Before the listener, so it goes after it.
  std::unique_ptr<GtkExtensionSupport> m_extension_support;
  // Declared before the listener, so it goes after it: the downloads the listener started use it
  // until they end, and the listener waits for them when it goes.
  std::unique_ptr<SoupTransfer> m_transfer;
  // The ports the listener was made with; they live as long as the app.
  std::optional<Facilities> m_facilities;
  std::unique_ptr<AppListener> m_listener;
  std::vector<std::shared_ptr<GtkWindowImpl>> m_windows;
  // Made on first use: both speak over the session bus.
  std::unique_ptr<GdbusNotifier> m_notifier;
  std::unique_ptr<GdbusLauncherBadge> m_launcher_badge;
  GtkAppMenu m_menu{*this};
  GtkClipboardText m_clipboard;
  SniTray m_tray{m_options.identity.identifier};
  X11GlobalShortcuts m_shortcuts;
  std::unique_ptr<SecretServiceWrappingStore> m_wrapping_keys;
  // The default window icon's raw pixels (128 x 128), only once someone asks for them.
  mutable std::optional<RgbaImage> m_icon_pixels;
  bool m_exiting = false;
  bool m_first_page_loaded = false;
  int m_status = 0;
};

}  // namespace vimo::shell::gtk
