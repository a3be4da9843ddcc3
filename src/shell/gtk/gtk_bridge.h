#pragma once

// The command bridge and the passkey channel in a WebKitGTK web view, reachable from the top frame
// only.
//
// The engine does not tell which frame posted a script message, and a handler registered in the
// page world is reachable from every frame, cross-origin iframes included. So there is no such
// handler: the bridge's web-process module (webext/bridge_view.cpp) puts a native function into
// the page world of the top frame alone (and one for the passkey shim), for one document at a
// time, which sends each call to the app as a message to its web view with the document's address
// read in a private script world, where page scripts cannot change it. The engine names the web
// view a message comes from.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/result.h"
#include "shell/bridge/bridge.h"

namespace vimo::shell::gtk {

// Installs the bridge in `view` before any other script is added to its user content manager:
// the page's bridge object (page world, top frame, document start), and the web view's label,
// with whether its pages have passkeys, handed to the bridge's web-process module, which then
// gives the web view's top frame its native functions. A web view that a page opened runs in its
// opener's content manager whatever it is given (the engine keeps the two related), so there the
// scripts are already in place and `view` only joins, with passkeys when the opener has them.
// The calls then come as messages of the web view (take_page_call). Fails when `view` has a
// bridge already.
Status install_bridge(WebKitWebView* view, const std::string& label, bool passkeys = false);

// Where a web view's page calls go, with the address the engine reports for the web view now
// (none before its first load) and where the one reply goes (callable from any thread).
struct PageCallRoutes {
  // A command: its message as the web process sent it (the label and window are the caller's).
  std::function<void(bridge::Message, std::optional<std::string_view> view_url, bridge::ReplySink)>
      command;
  // A passkey request: the calling document's address and the passkey shim's request text.
  std::function<void(std::string_view href, std::string_view request,
                     std::optional<std::string_view> view_url, bridge::ReplySink)>
      passkey;
};

// Takes `message` of `view` when it is a call of its page's top frame: the engine names the web
// view, the module only ever gives the top frame the means to send, and the address is the one
// the web process has for the calling document. False when `message` is not one (the web view's
// other messages). Replies go back through `executor`'s main loop; one that arrives after the web
// view or its page is gone is dropped by the engine. A passkey request of a web view without
// passkeys is refused here.
bool take_page_call(WebKitWebView* view, WebKitUserMessage* message, Executor& executor,
                    const PageCallRoutes& routes);

// The folder of the web-process modules: beside a program run from the build tree, else where
// `cmake --install` put them relative to the program (its "../lib/vimo/web-process"), whatever
// the prefix; none in builds without them. A missing folder or module is told on standard error.
// The web context of a web view with a bridge must load them
// (webkit_web_context_set_web_extensions_directory) before its first web process starts: the
// bridge's module there gives each top frame its bridge (webext/bridge_view.cpp). With
// `content_scripts`, the folder that also holds the extensions' content-script module.
std::optional<std::filesystem::path> web_process_module_dir(bool content_scripts = false);

}  // namespace vimo::shell::gtk
