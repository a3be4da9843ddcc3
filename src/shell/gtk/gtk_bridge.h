#pragma once

// The command bridge in a WebKitGTK web view, reachable from the top frame only.
//
// The engine does not tell which frame posted a script message, and a handler registered in the
// page world is reachable from every frame, cross-origin iframes included. So the handler lives
// in a private script world, and the only script of that world, the relay, is injected into the
// top frame alone. Page scripts reach the relay through DOM events on the top document, which a
// cross-origin frame cannot dispatch; the relay adds the document's address as the private world
// sees it. Nothing of the private world may ever be injected into all frames.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "base/executor.h"
#include "base/result.h"
#include "shell/bridge/responder.h"

namespace vimo::shell::gtk {

// One message from a web view's relay: the web view's label (our own record), the address the
// engine reports for that web view now (none before its first load), the message text, and
// where its reply goes. Called on the main thread.
using BridgeMessageHandler =
    std::function<void(const std::string& label, const std::optional<std::string>& view_url,
                       const std::string& message, bridge::ReplySink reply)>;

// Installs the bridge in `view`, whose user content manager must be its own (popups included),
// before any other script is added: the reply handler in the private world, then the relay
// (private world) and the page's bridge object with `label` (page world), both for the top frame
// at document start. Replies go back through `executor`'s main loop, so a command may answer from
// any thread; one that arrives after the web view or its page is gone is dropped by the engine.
// Fails when the content manager already has a bridge.
Status install_bridge(WebKitWebView* view, const std::string& label, Executor& executor,
                      BridgeMessageHandler handler);

}  // namespace vimo::shell::gtk
