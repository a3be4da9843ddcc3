#pragma once

// What the hosted extensions' code asks of the app, from wherever it runs (content scripts in the
// app's windows, the extensions' background pages): storage.local and messages between their
// contexts; and the background pages themselves, opened as the extensions load. Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/background.h"
#include "app/extensions/messaging.h"
#include "app/extensions/storage.h"
#include "shell/extensions.h"

namespace vimo::extensions {

class Runtime {
 public:
  // Answers a request before the runtime does, when it returns true.
  using Intercept = std::function<bool(std::string_view extension_id, std::string_view request,
                                       shell::ExtensionReply& reply)>;

  // `storage_folder` is asked once, at the first storage request of a persistent host.
  Runtime(Backgrounds::Open open_view,
          std::function<std::optional<std::filesystem::path>()> storage_folder,
          Intercept intercept = {})
      : m_backgrounds(std::move(open_view)),
        m_storage_folder(std::move(storage_folder)),
        m_intercept(std::move(intercept)) {}

  // A namespace answered elsewhere (tabs, windows, permissions): asked before messaging and
  // storage, from every context; true when it took the request.
  using Handler = std::function<bool(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint,
                                     bool tab, const shell::ExtensionSource& source,
                                     std::string_view request, shell::ExtensionReply& reply)>;
  void add_handler(Handler handler) { m_handlers.push_back(std::move(handler)); }

  // The host has loaded `extensions` (for an incognito host: `ephemeral`): their backgrounds
  // start, in the incognito windows' context for an incognito host.
  void loaded(const std::vector<shell::HostedExtension>& extensions, bool ephemeral);

  // One request of an extension's code running in `endpoint` (`tab`: an app window).
  void request(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
               const shell::ExtensionSource& source, std::string_view request,
               shell::ExtensionReply reply, bool ephemeral);

  // The tab list that numbers the app windows, and events for an extension's pages.
  void set_tab_ids(
      std::function<std::optional<std::int64_t>(const shell::ExtensionEndpoint&)> ids) {
    m_messaging.set_tab_ids(std::move(ids));
  }
  void to_pages(std::string_view extension_id, const std::string& event) {
    m_messaging.to_pages(extension_id, event);
  }

  // Every context of `endpoint` is gone (its web process ended).
  void forget(const shell::ExtensionEndpoint& endpoint) { m_messaging.forget(endpoint); }

 private:
  Messaging m_messaging;
  Backgrounds m_backgrounds;
  std::function<std::optional<std::filesystem::path>()> m_storage_folder;
  Intercept m_intercept;
  std::vector<Handler> m_handlers;
  // Made at the first storage request.
  std::optional<Storage> m_storage;
};

}  // namespace vimo::extensions
