#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/types.h"

namespace vimo::shell {

// The web view of one window. Main thread only: other threads reach it through Executor::post.
class WebView {
 public:
  virtual ~WebView() = default;

  // The label of the window that holds this web view.
  [[nodiscard]] virtual const std::string& label() const = 0;

  virtual Status load_url(const std::string& url) = 0;
  virtual Status reload() = 0;
  // False when there is no history entry in that direction.
  virtual bool go_back() = 0;
  virtual bool go_forward() = 0;
  // The address the web view shows; none before its first load.
  [[nodiscard]] virtual std::optional<std::string> url() const = 0;
  [[nodiscard]] virtual std::string title() const = 0;

  // Runs `script` in the page world of the main frame; errors in the page are not reported.
  virtual void evaluate_script(const std::string& script) = 0;
  // Runs `script` and hands its result as JSON text ("undefined" when it has none), or the
  // page's exception text. `done` runs on the main thread; never synchronously.
  virtual void evaluate_script_with_result(const std::string& script,
                                           std::function<void(Result<std::string>)> done) = 0;

  virtual void set_zoom(double factor) = 0;
  [[nodiscard]] virtual double zoom() const = 0;
  [[nodiscard]] virtual bool is_incognito() const = 0;
  // Whether a page load is under way.
  [[nodiscard]] virtual bool is_loading() const { return false; }
  // Back and forward through the history with a two-finger swipe.
  virtual void set_history_gestures(bool enabled) = 0;
  // Removes cookies, caches and stored site data of this web view's session.
  virtual void clear_browsing_data(std::function<void(Status)> done) = 0;
  // Opens the print dialog for the page.
  virtual void print() = 0;

  // The cookies this web view's store would send to `url`, and every cookie of the store, in the
  // store's order. `done` runs on the main thread. A shell without a cookie store answers none.
  using CookiesDone = std::function<void(Result<std::vector<Cookie>>)>;
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep the callback.
  virtual void cookies_for_url(const std::string& url, CookiesDone done) {
    (void)url;
    done(fail(std::string("no cookie store")));
  }
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep the callback.
  virtual void all_cookies(CookiesDone done) { done(fail(std::string("no cookie store"))); }
};

}  // namespace vimo::shell
