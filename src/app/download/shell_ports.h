#pragma once

// The download ports over the shell's interfaces: folders from the app, toasts and the page
// address from a window's web view. Cookies come from the web view's cookie store, which the
// shell answers through CookieQueries.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download/download_command.h"
#include "app/download/download_folder.h"
#include "app/download/engine_downloads.h"
#include "app/download/request_headers.h"
#include "app/download/toast.h"
#include "shell/app.h"
#include "shell/window.h"

namespace vimo::download {

// The app's Downloads and home folders, read once on the main thread so that downloads on worker
// threads never call into the shell for them.
class ShellUserFolders final : public UserFolders {
 public:
  explicit ShellUserFolders(const shell::Paths& paths);
  [[nodiscard]] std::optional<std::string> xdg_download_dir() const override;
  [[nodiscard]] Result<std::string> home_dir() const override;

 private:
  std::optional<std::filesystem::path> m_downloads;
  Result<std::string> m_home;
};

// The cookie store's two questions, as the shell answers them for a web view on the main thread.
struct CookieQueries {
  using Reply = std::function<void(Result<std::vector<Cookie>>)>;
  std::function<void(shell::WebView&, Reply)> all_cookies;
  std::function<void(shell::WebView&, const std::string& url, Reply)> cookies_for_url;
};

// A window's web view as the download road and the toasts see it. Holds the window weakly: once
// it is closed, toasts fail (and are logged), the address is none and cookie queries fail.
class WindowDownloadView final : public DownloadView {
 public:
  WindowDownloadView(std::weak_ptr<shell::Window> window, CookieQueries cookies);

  void evaluate_script(const std::string& script, std::function<void(Status)> done) override;
  void page_url(std::function<void(std::optional<std::string>)> reply) override;
  void all_cookies(std::function<void(Result<std::vector<Cookie>>)> reply) override;
  void cookies_for_url(const std::string& url,
                       std::function<void(Result<std::vector<Cookie>>)> reply) override;

 private:
  std::weak_ptr<shell::Window> m_window;
  CookieQueries m_cookies;
};

// The window lookup of the engine's downloads over the app's open windows (main thread).
[[nodiscard]] WindowLookup app_window_lookup(shell::App& app);

}  // namespace vimo::download
