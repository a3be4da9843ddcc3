/*
 * Follows a WebKit download from start to end and reports it to the AppListener. Every download
 * gets a DownloadState that its three signal handlers share: the destination step may mark it
 * refused, the failure step marks it failed, and the final step turns those flags into one report
 * or none.
 */
#include "shell/gtk/gtk_downloads.h"

#include <optional>
#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/window_host.h"

namespace vimo::shell::gtk {
namespace {

// What one download carries between its signals; freed with the download object.
struct DownloadState {
  WindowHost* host;
  // The window whose web view started the download, held weakly: it may close first.
  std::weak_ptr<GtkWindowImpl> window;
  std::string url;
  bool refused = false;
  bool failed = false;
};

// Without a listener, or with a path that cannot become a URI, the download is refused just as if
// the listener had declined.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  AppListener* listener = state->host->listener();
  std::optional<std::string> destination;
  if (listener) {
    auto window = state->window.lock();
    destination =
        listener->on_download_requested(window.get(), state->url, suggested ? suggested : "");
  }
  if (!destination) {
    // Set before cancelling, so that on_finished stays silent however the cancellation is
    // signalled.
    state->refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(destination->c_str(), nullptr, nullptr));
  if (!uri.get()) {
    state->refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// Only takes a note: WebKit emits "finished" after "failed", and the report is made there.
void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadState*>(data)->failed = true;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  AppListener* listener = state->host->listener();
  if (state->refused || !listener) return;
  // Stays empty if no destination was set or it is not a local file.
  std::optional<std::string> path;
  if (const gchar* uri = webkit_download_get_destination(download)) {
    GCharPtr file(g_filename_from_uri(uri, nullptr, nullptr));
    if (file.get()) path = file.get();
  }
  auto window = state->window.lock();
  listener->on_download_finished(
      window.get(), state->url, path,
      state->failed ? DownloadResult::Failed : DownloadResult::Succeeded);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* host = static_cast<WindowHost*>(data);
  const gchar* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  auto* state = new DownloadState{host, host->window_of(webkit_download_get_web_view(download)),
                                  uri ? uri : ""};
  // The download owns the state, so the handlers' raw pointer lasts as long as they do.
  g_object_set_data_full(G_OBJECT(download), "vimo-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

// Call once per context: a second handler would replace, and so free, the state the first one's
// handlers still use.
void watch_downloads(WebKitWebContext* context, WindowHost& host) {
  // The app outlives its web contexts, so the handler needs no disconnection.
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &host);
}

}  // namespace vimo::shell::gtk
