#pragma once

// The download command: a page hands over a link, and the native side fetches it with the page's
// cookies, user agent and Referer, follows redirects by hand, streams the body into a free file
// name in the download folder and keeps the user informed with toasts in the calling page.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download/download_folder.h"
#include "app/download/request_headers.h"
#include "app/download/toast.h"
#include "base/executor.h"
#include "base/result.h"
#include "base/url/url.h"

namespace vimo::download {

// The command's `params`, as the page sends them.
struct DownloadFileParams {
  std::string url;
  std::string filename;
  std::optional<std::string> language;
  std::optional<std::string> user_agent;
  std::optional<std::string> page_url;
};

// The calling web view as a download sees it. Implemented by the shell. Every method is called on
// the main thread and replies at most once, on the main thread, now or later; the download stops
// waiting at its own deadline, so a reply may also never come. A download holds this object to
// its end, which may be after its window closed: it should then answer none, an error, or
// nothing, and drop scripts.
class DownloadView : public ScriptTarget {
 public:
  // The address the web view shows now, none when it has none.
  virtual void page_url(std::function<void(std::optional<std::string>)> reply) = 0;
  // Every cookie of the web view's cookie store, in the store's order.
  virtual void all_cookies(std::function<void(Result<std::vector<Cookie>>)> reply) = 0;
  // The cookies the store would send to `url`, in the store's order.
  virtual void cookies_for_url(const std::string& url,
                               std::function<void(Result<std::vector<Cookie>>)> reply) = 0;
};

// How long a download waits for the web view's address.
inline constexpr std::chrono::milliseconds kPageUrlLimit{500};
// How long a download waits for the cookie store before it sends no cookies.
inline constexpr std::chrono::milliseconds kCookieQueryLimit{5000};

// The application's part of every download. Everything referred to outlives the downloads.
struct DownloadServices {
  Executor* executor = nullptr;
  const UserFolders* folders = nullptr;
  // The `download_dir` setting; none when the app has no configuration.
  std::optional<std::string> download_dir;
  // Where finished downloads are remembered; none when the app keeps no memory.
  LastDownload* last_download = nullptr;
};

// The Cookie header for one request of a download: for a host name, the store's cookies for the
// address; for an IP host, all cookies filtered by address, Secure flag, expiry and path.
[[nodiscard]] std::optional<std::string> cookie_header_for_url(
    Executor& executor, const std::shared_ptr<DownloadView>& view, const url::Url& request);

// The whole road of one download, on the calling (worker) thread. Success or the error text the
// page's call rejects with; toasts are shown on the way.
[[nodiscard]] Status run_download(const DownloadServices& services,
                                  const std::shared_ptr<DownloadView>& view,
                                  const DownloadFileParams& params);

// Called exactly once, on the main thread: success (the page's call resolves with null) or the
// error text it rejects with.
using DownloadReply = std::function<void(Status)>;

// The command: runs `run_download` as a task on the worker pool and replies through `reply`.
void download_file(DownloadServices services, std::shared_ptr<DownloadView> view,
                   DownloadFileParams params, DownloadReply reply);

}  // namespace vimo::download
