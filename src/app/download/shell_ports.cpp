/*
 * Adapts the shell's folders and windows to the interfaces the download code calls. Folder answers
 * are taken once in a constructor and repeated from the stored copies. Window calls lock the weak
 * pointer first, so the window stays alive for the length of the call and a closed one is answered
 * through the callback instead of being touched.
 */
#include "app/download/shell_ports.h"

#include <utility>

namespace vimo::download {
namespace {

// The error is wrapped anew because the result's value type changes; the home folder's failure is
// thus stored and returned by each home_dir call.
Result<std::string> as_text(const Result<std::filesystem::path>& path) {
  if (!path) return fail(path.error());
  return path->string();
}

const char* const kWindowClosed = "the window is closed";

}  // namespace

ShellUserFolders::ShellUserFolders(const shell::Paths& paths)
    : m_downloads(paths.xdg_download_dir()), m_home(as_text(paths.home_dir())) {}

std::optional<std::string> ShellUserFolders::xdg_download_dir() const {
  if (!m_downloads) return std::nullopt;
  return m_downloads->string();
}

Result<std::string> ShellUserFolders::home_dir() const {
  return m_home;
}

WindowDownloadView::WindowDownloadView(std::weak_ptr<shell::Window> window, CookieQueries cookies)
    : m_window(std::move(window)), m_cookies(std::move(cookies)) {}

void WindowDownloadView::evaluate_script(const std::string& script,
                                         std::function<void(Status)> done) {
  auto window = m_window.lock();
  if (!window) {
    done(fail(std::string(kWindowClosed)));
    return;
  }
  // Page-side exceptions (a toast before the toast script has loaded) are the page's business,
  // as with any script the shell runs without waiting for a result.
  window->webview().evaluate_script(script);
  // Reports that the script was handed over, not that it ran or succeeded.
  done({});
}

void WindowDownloadView::page_url(std::function<void(std::optional<std::string>)> reply) {
  auto window = m_window.lock();
  reply(window ? window->webview().url() : std::nullopt);
}

void WindowDownloadView::all_cookies(std::function<void(Result<std::vector<Cookie>>)> reply) {
  auto window = m_window.lock();
  // Calling an empty std::function would throw, so a missing query is answered with the same
  // failure as a closed window.
  if (!window || !m_cookies.all_cookies) {
    reply(fail(std::string(kWindowClosed)));
    return;
  }
  m_cookies.all_cookies(window->webview(), std::move(reply));
}

void WindowDownloadView::cookies_for_url(const std::string& url,
                                         std::function<void(Result<std::vector<Cookie>>)> reply) {
  auto window = m_window.lock();
  if (!window || !m_cookies.cookies_for_url) {
    reply(fail(std::string(kWindowClosed)));
    return;
  }
  m_cookies.cookies_for_url(window->webview(), url, std::move(reply));
}

WindowLookup app_window_lookup(shell::App& app) {
  // The app is captured by reference and must outlive the returned function. The target holds its
  // window weakly, so keeping the target does not keep the window open; its cookie queries are
  // empty and would fail.
  return [&app](const std::string& label) -> std::shared_ptr<ScriptTarget> {
    auto window = app.window(label);
    if (!window) return nullptr;
    return std::make_shared<WindowDownloadView>(window, CookieQueries{});
  };
}

}  // namespace vimo::download
