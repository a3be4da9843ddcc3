#pragma once

// The two directions of an extension's channel between the app and the web-process module: the
// module's requests (a WebKitUserMessage naming the extension by the world or origin it came
// from, with the frame) and the app's events for one extension's API in one frame of a web view.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/extensions.h"

namespace vimo::shell::gtk {

// The module's request in `message`, as `on_request` gets it: where it came from (`view` gives
// the top frame's address), its text and its one reply. False when `message` is not one (the
// web view's other handlers may take it); a request that does not read is answered with an error.
bool take_extension_request(WebKitWebView* view, WebKitUserMessage* message,
                            const std::function<void(const ExtensionSource&, std::string_view,
                                                     ExtensionReply)>& on_request);

// "webkit-extension://{host}/" of an address in an extension's origin (the address itself for any
// other).
std::string extension_origin(std::string_view url);

// Marks `view` as the app's own view of the extension of `origin` ("webkit-extension://{host}/"),
// which the extension's files are served to as to its own documents.
void mark_extension_view(WebKitWebView* view, const std::string& origin);
// The origin `view` was marked with; empty for any other web view.
std::string extension_view_origin(WebKitWebView* view);

// The "decide-policy" handler of a web view that must stay in `origin` (a `std::string*`): its
// page never turns into another one (a site, about:blank), and it opens no windows. Its frames
// load what they like.
gboolean keep_in_origin(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, const std::string* origin);

// Hands `event` to the extension's API in `frame` (0: the top frame) of `view`, sharing its bytes
// with every other frame it goes to; `reply` gets the frame's answer, or {"listeners":0} when
// nothing there took it.
void send_extension_event(WebKitWebView* view, std::string_view extension_id, std::uint64_t frame,
                          std::shared_ptr<const std::string> event, ExtensionReply reply);

// Runs an extension's script or style sheet in the frames of `view` that `spec` names; `done`
// gets the JSON array of the script's values, or why it did not run.
void run_extension_script(WebKitWebView* view, const ExtensionScriptSpec& spec,
                          std::function<void(Result<std::string>)> done);

}  // namespace vimo::shell::gtk
