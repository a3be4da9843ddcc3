#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gdbus_launcher_badge.h"
#include "shell/gtk/gdbus_notifier.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/gtk_executor.h"
#include "shell/gtk/run_application.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/soup_transfer.h"
#include "shell/window_state.h"

namespace vimo::shell::gtk {

class GtkWindowImpl;

class GtkApp final : public App {
 public:
  GtkApp(AppOptions options, GtkExecutor& executor, std::unique_ptr<SingleInstance> instance);
  ~GtkApp() override;

  int run();

  [[nodiscard]] Executor& executor() override { return m_executor; }
  [[nodiscard]] std::vector<std::shared_ptr<Window>> windows() const override;
  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const override;
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  void exit(int status) override;
  void restart() override;
  [[nodiscard]] Result<std::filesystem::path> user_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> app_local_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> app_config_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> download_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> home_dir() const override;
  [[nodiscard]] std::optional<MonitorInfo> primary_monitor() const override;
  [[nodiscard]] const RgbaImage& default_window_icon() const override;
  [[nodiscard]] HttpTransfer& http_transfer() override;
  void save_window_state(unsigned flags) override;
  Status open_url(const std::string& url) override;
  void reveal_file(const std::string& path, std::function<void(Status)> done) override;
  [[nodiscard]] Notifier& notifier() override;
  [[nodiscard]] LauncherBadge& launcher_badge() override;

  // Called by the windows.
  [[nodiscard]] const AppHooks& hooks() const { return m_options.hooks; }
  [[nodiscard]] const std::string& product_name() const { return m_options.identity.product_name; }
  CloseResponse close_requested(GtkWindowImpl& window);
  void window_destroyed(GtkWindowImpl& window);

 private:
  WebKitWebContext* context(bool incognito);
  void serve_assets(WebKitWebContext* context);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);
  void apply_proxy(WebKitWebContext* context, const std::optional<std::string>& proxy_url);
  void make_folders_private() const;
  void restore_state(GtkWindowImpl& window);
  void remember_state(GtkWindowImpl& window, unsigned flags);
  [[nodiscard]] bool remembered(const std::string& label) const;

  AppOptions m_options;
  GtkExecutor& m_executor;
  std::unique_ptr<SingleInstance> m_instance;
  std::vector<std::shared_ptr<GtkWindowImpl>> m_windows;
  GObjectPtr<WebKitWebContext> m_context;
  GObjectPtr<WebKitWebContext> m_ephemeral_context;
  std::optional<WindowStateStore> m_state_store;
  // Made on first use: both speak over the session bus.
  std::unique_ptr<GdbusNotifier> m_notifier;
  std::unique_ptr<GdbusLauncherBadge> m_launcher_badge;
  std::unique_ptr<SoupTransfer> m_transfer;
  bool m_exiting = false;
  int m_status = 0;
};

}  // namespace vimo::shell::gtk
