#pragma once

// What the shell tells the program about its windows and its run. One listener per app, made
// once the app exists (AppOptions::make_listener); every call comes on the main thread and hands
// over the window it concerns.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/protocol.h"
#include "shell/bridge/responder.h"
#include "shell/key_combo.h"
#include "shell/types.h"

namespace vimo::shell {

class Window;

enum class CloseResponse { Allow, Prevent };

class AppListener {
 public:
  virtual ~AppListener() = default;

  virtual void on_page_load(Window& window, LoadEvent event, const std::string& url) = 0;
  // The user (or a page) asked to close `window`; Prevent keeps it open.
  virtual CloseResponse on_close_requested(Window& window) = 0;
  virtual void on_web_process_terminated(Window& window) = 0;
  // `window` became the window with the keyboard focus, or lost it.
  virtual void on_window_focus_changed(Window& window) { (void)window; }
  // `window` is gone for good (destroyed, not hidden); it answers is_closed() from now on.
  virtual void on_window_destroyed(Window& window) { (void)window; }
  // A message from the command bridge of the window's top frame: the address the engine reports
  // for its web view now (none before its first load), the message as the web process sent it
  // (its label and window are left to the listener, which has the window) and where its one reply
  // goes (callable from any thread).
  virtual void on_bridge_message(Window& window, std::optional<std::string_view> view_url,
                                 bridge::Message message, bridge::ReplySink reply) = 0;
  // A request of the passkey channel of the window's top frame (WindowSpec::passkeys): the
  // calling document's address as the web process read it and the passkey shim's request text,
  // otherwise like a bridge message. Without a passkey handler every request is refused as not
  // allowed.
  // NOLINTBEGIN(performance-unnecessary-value-param): an override may keep it to answer later.
  virtual void on_passkey_message(Window& window, std::optional<std::string_view> view_url,
                                  std::string_view href, std::string_view request,
                                  bridge::ReplySink reply) {
    (void)window;
    (void)view_url;
    (void)href;
    (void)request;
    reply(R"({"error":"NotAllowedError","message":""})");
  }
  // NOLINTEND(performance-unnecessary-value-param)
  // A download the engine starts itself (blob: and data: links, attachments) in `window` (null
  // when no window holds its web view): the path to save it at, or none to refuse it.
  // `proposed_name` is the engine's suggested file name.
  virtual std::optional<std::string> on_download_requested(Window* window, const std::string& url,
                                                           const std::string& proposed_name) = 0;
  // Its end: the path the file was written to, when known, and how it went. Not called for a
  // download on_download_requested refused. `window` is null once the window is gone.
  virtual void on_download_finished(Window* window, const std::string& url,
                                    const std::optional<std::string>& path,
                                    DownloadResult result) = 0;
  // A second launch's arguments and working directory (single-instance apps only).
  virtual void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) = 0;
  virtual void on_run_event(RunEvent event) = 0;
};

}  // namespace vimo::shell
