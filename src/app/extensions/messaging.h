#pragma once

// Messages between the contexts of one extension: its own pages (the background page) and its
// content scripts in the app's windows. runtime.sendMessage and runtime.connect reach the
// extension's pages, tabs.sendMessage and tabs.connect its content scripts in one tab; the first
// answer goes back to the sender, ports carry messages both ways until one end closes. Everything
// passes through here, in the UI process, so that a context reaches only its own extension and
// a port only the two ends it joins. Main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/extensions/api.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// Ports and unanswered messages the app keeps open at most, for all extensions together.
inline constexpr std::size_t kOpenLimit = 4096;

// An event's text, one copy for every context it goes to.
using Text = std::shared_ptr<const std::string>;

inline constexpr std::string_view kNoReceiver =
    "Could not establish connection. Receiving end does not exist.";

class Messaging {
 public:
  Messaging();
  ~Messaging();
  Messaging(const Messaging&) = delete;
  Messaging& operator=(const Messaging&) = delete;

  // The messaging requests (runtime.sendMessage, tabs.connect, a port's messages, a context's
  // announcements, ...), each answered by handle().
  std::vector<Method> methods();

  // A messaging request of `source`, which runs in `endpoint` (`tab`: an app window, whose pages
  // run content scripts); without an endpoint (no context of the extension) it is refused. What
  // the request hands on to other contexts keeps `hold` until they have answered.
  void handle(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
              const shell::ExtensionSource& source, const ApiRequest& request,
              shell::ExtensionReply reply, const std::shared_ptr<void>& hold = {});

  // The background page of `extension_id` is starting: messages for the extension's pages wait
  // until one of them has loaded (announced itself) rather than finding nobody.
  void expect_background(std::string_view extension_id);

  // Where app windows' tab ids come from (the tab list); without it each window gets the next
  // number the first time it speaks. `listed` tells whether an id is an open tab, also one where
  // no content script has spoken yet (a message there finds no receiver, not no tab).
  void set_tab_ids(std::function<std::optional<std::int64_t>(const shell::ExtensionEndpoint&)> ids,
                   std::function<bool(std::int64_t tab)> listed = {});

  // Hands `event` (JSON text) to every context of `extension_id` that has announced itself (only
  // to its pages when `pages_only`); what they answer is not awaited.
  void broadcast(std::string_view extension_id, const std::string& event, bool pages_only);
  // The same, for the request that holds `hold`: its share stays taken until every context has
  // had the event.
  void broadcast(std::string_view extension_id, const Text& event, bool pages_only,
                 const std::shared_ptr<void>& hold);

  // Each delivery asks the gate for room for `bytes` in `extension_id`'s share and goes when
  // `go` runs, keeping what it gets until the context has answered (InFlight::make). Without a
  // gate deliveries go at once.
  using Gate = std::function<void(const std::string& extension_id, std::size_t bytes,
                                  std::function<void(std::shared_ptr<void>)> go)>;
  void set_gate(Gate gate);

  // Every context of `endpoint` is gone (its web process ended, it was closed): their ports
  // close and what waited on their answers gets none.
  void forget(const shell::ExtensionEndpoint& endpoint);

  // Hands `event` (an API event as JSON text) to every page of `extension_id` (its background
  // page, its open popups), once its background has loaded when it is still loading. Nothing
  // answers: a page without listeners lets it pass.
  void fire(std::string_view extension_id, const std::string& event);

  // The tab number of an app window, given to it the first time anything asks.
  std::int64_t tab_of(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vimo::extensions
