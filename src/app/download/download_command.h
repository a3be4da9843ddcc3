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
#include "shell/http_transfer.h"
#include "shell/window.h"

namespace vimo::download {

// The command's `params`, as the page sends them.
struct DownloadFileParams {
  std::string url;
  std::string filename;
  std::optional<std::string> language;
  std::optional<std::string> user_agent;
  std::optional<std::string> page_url;
};

// How long a download waits for the web view's address.
inline constexpr std::chrono::milliseconds kPageUrlLimit{500};
// How long a download waits for the cookie store before it sends no cookies.
inline constexpr std::chrono::milliseconds kCookieQueryLimit{5000};

// The application's part of every download. Everything referred to outlives the downloads.
struct DownloadServices {
  Executor* executor = nullptr;
  shell::HttpTransfer* transfer = nullptr;
  FolderPaths folders;
  // The `download_dir` setting; none when the app has no configuration.
  std::optional<std::string> download_dir;
  // Where finished downloads are remembered (on the main thread); none when the app keeps none.
  LastDownload* last_download = nullptr;
};

// The Cookie header for one request of a download: for a host name, the store's cookies for the
// address; for an IP host, all cookies filtered by address, Secure flag, expiry and path.
// The calling window is held weakly: once it is closed, the address is none, cookie queries send
// no cookies and toasts are dropped (and logged).
[[nodiscard]] std::optional<std::string> cookie_header_for_url(
    Executor& executor, const std::weak_ptr<shell::Window>& window, const url::Url& request);

// The whole road of one download, on the calling (worker) thread. Success or the error text the
// page's call rejects with; toasts are shown on the way.
[[nodiscard]] Status run_download(const DownloadServices& services,
                                  const std::weak_ptr<shell::Window>& window,
                                  const DownloadFileParams& params);

// Called exactly once, on the main thread: success (the page's call resolves with null) or the
// error text it rejects with.
using DownloadReply = std::function<void(Status)>;

// The command: runs `run_download` on a thread of its own (a stalled download holds no worker
// that other work waits for) and replies through `reply`.
void download_file(DownloadServices services, std::weak_ptr<shell::Window> window,
                   DownloadFileParams params, DownloadReply reply);

// Waits up to `limit` for every download that download_file started to end; false when some are
// still running then. For the app's end, once the transfers are cancelled: a cancelled download
// removes what it wrote before it ends.
bool wait_for_downloads(std::chrono::milliseconds limit);

}  // namespace vimo::download
