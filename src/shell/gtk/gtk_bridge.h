#pragma once

// The command bridge in a WebKitGTK web view, reachable from the top frame only.
//
// The engine does not tell which frame posted a script message, and a handler registered in the
// page world is reachable from every frame, cross-origin iframes included. So there is no such
// handler: the bridge's web-process module (webext/bridge_view.cpp) puts a native function into
// the page world of the top frame alone, for one document at a time, which sends each call to the
// app as a message to its web view with the document's address read in a private script world,
// where page scripts cannot change it. The engine names the web view a message comes from.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/executor.h"
#include "base/result.h"
#include "shell/bridge/bridge.h"

namespace vimo::shell::gtk {

// Installs the bridge in `view` before any other script is added to its user content manager:
// the page's bridge object (page world, top frame, document start) and the web view's own
// message signal. A web view that a page opened runs in its opener's content manager whatever it
// is given (the engine keeps the two related), so there the scripts are already in place and
// `view` only joins: every web view gets a token of its own, handed with its label to the bridge's
// web-process module, which then gives the web view's top frame its bridge; calls are judged with
// the label of the web view whose message they are; the first web view's `executor` and `handler`
// serve them all. Replies go back through the executor's main loop, so a command may answer from
// any thread; one that arrives after the web view or its page is gone is dropped by the engine.
// Fails when `view` has joined already.
//
// With `passkeys`, the first web view also gets the passkey channel: a reply handler in the
// private world and its relay in the top frame, whose messages carry the web view's token and go
// to `passkeys` with the web view's label and address. Without it a content manager has none.
Status install_bridge(WebKitWebView* view, const std::string& label, Executor& executor,
                      bridge::MessageHandler handler, bridge::MessageHandler passkeys = {});

// The folder of the web-process modules: beside a program run from the build tree, else where
// `cmake --install` put them relative to the program (its "../lib/vimo/web-process"), whatever
// the prefix; none in builds without them. A missing folder or module is told on standard error.
// The web context of a web view with a bridge must load them
// (webkit_web_context_set_web_extensions_directory) before its first web process starts: the
// bridge's module there gives each top frame its bridge (webext/bridge_view.cpp). With
// `content_scripts`, the folder that also holds the extensions' content-script module.
std::optional<std::filesystem::path> web_process_module_dir(bool content_scripts = false);

}  // namespace vimo::shell::gtk
