#pragma once

// What the hosted extensions' code asks of the app, from wherever it runs (content scripts in the
// app's windows, the extensions' own pages and background pages): storage, messages between their
// contexts, alarms and the runtime's own questions; and the background pages themselves, opened as
// the extensions load and opened afresh when one is reloaded. Main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/alarms.h"
#include "app/extensions/api.h"
#include "app/extensions/background.h"
#include "app/extensions/in_flight.h"
#include "app/extensions/language_detection.h"
#include "app/extensions/lifecycle.h"
#include "app/extensions/messaging.h"
#include "app/extensions/storage.h"
#include "app/extensions/uninstall.h"
#include "base/executor.h"
#include "shell/extensions.h"

namespace vimo::extensions {

class Runtime {
 public:
  // `data_folder` (the app's data folder, where storage and the versions that ran last are kept)
  // is asked once, at the first need of a persistent host. `loaded` and `permissions` (which
  // outlives the runtime) tell the API's table what an extension holds.
  Runtime(Executor& executor, Backgrounds::Open open_view,
          std::function<std::optional<std::filesystem::path>()> data_folder, Api::Loaded loaded,
          Permissions& permissions);

  // The host has loaded `extensions` (for an incognito host: `ephemeral`): their backgrounds
  // start, in the incognito windows' context for an incognito host. One that was being reloaded
  // starts afresh, without its alarms.
  void loaded(const std::vector<shell::HostedExtension>& extensions, bool ephemeral);

  // runtime.reload of `id` has begun: when the host hands it over again, its background starts
  // afresh and `on_reloaded` hears of it.
  void reloading(const std::string& id) { m_reloading.insert(id); }
  void on_reloaded(std::function<void(const std::string& id)> reloaded) {
    m_on_reloaded = std::move(reloaded);
  }
  // Told when the background page of an extension starts loading, and when it has run its
  // scripts (its listeners are there).
  void watch_backgrounds(std::function<void(const std::string& id)> starting,
                         std::function<void(const std::string& id)> ready) {
    m_background_starting = std::move(starting);
    m_background_ready = std::move(ready);
  }

  // One request of an extension's code running in `endpoint` (`tab`: an app window): sized,
  // admitted within the extension's share, read once and answered from the API's table.
  void request(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
               const shell::ExtensionSource& source, std::string_view request,
               shell::ExtensionReply reply, bool ephemeral);

  // The methods and namespaces the runtime does not answer itself.
  void serve(std::vector<Method> methods) { m_api.serve(std::move(methods)); }
  void serve(std::string_view ns, Handler handler) { m_api.serve(ns, std::move(handler)); }

  // The tab list that numbers the app windows, and events for an extension's pages.
  void set_tab_ids(std::function<std::optional<std::int64_t>(const shell::ExtensionEndpoint&)> ids,
                   std::function<bool(std::int64_t tab)> listed) {
    m_messaging.set_tab_ids(std::move(ids), std::move(listed));
  }
  void to_pages(std::string_view extension_id, const std::string& event) {
    m_messaging.broadcast(extension_id, event, /*pages_only=*/true);
  }

  // Every context of `endpoint` is gone (its web process ended).
  void forget(const shell::ExtensionEndpoint& endpoint) { m_messaging.forget(endpoint); }

  // At start (not for an incognito host): the uninstall addresses of the extensions that are no
  // longer in `folder` are dropped, then handed to `open`.
  void sweep_uninstalled(std::filesystem::path folder,
                         std::function<void(const std::string& url)> open);

  // The extensions are in `folder`, whose folder names tell whose data the stored files are.
  void extensions_in(std::filesystem::path folder) { m_extensions_folder = std::move(folder); }

  // Sends an API event (JSON text) to the pages of `extension_id`.
  void fire(std::string_view extension_id, const std::string& event) {
    m_messaging.fire(extension_id, event);
  }
  // The tab number the extensions know an app window by.
  std::int64_t tab_of(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint) {
    return m_messaging.tab_of(endpoint);
  }

 private:
  void request(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab, bool background,
               const shell::ExtensionSource& source, std::string_view request,
               shell::ExtensionReply reply, bool ephemeral);
  // Asked of the runtime rather than of another context: alarms, storage and the app's own
  // facts; and the messages between contexts.
  void serve_own();
  void set_uninstall_url(const Call& call, const Responder& reply);
  // The background page's top frame has announced itself: its listeners are there.
  void background_ready(const Call& call);
  UninstallUrls& uninstall_urls(bool ephemeral);
  Storage& storage(bool ephemeral);
  std::optional<std::filesystem::path> data_folder(bool ephemeral);

  Executor& m_executor;
  Messaging m_messaging;
  Backgrounds m_backgrounds;
  std::function<std::optional<std::filesystem::path>()> m_data_folder;
  Api m_api;
  InFlight m_in_flight;
  Alarms m_alarms;
  LanguageQueue m_languages;
  // Made at the first need.
  std::optional<Storage> m_storage;
  std::optional<std::filesystem::path> m_extensions_folder;
  std::optional<Lifecycle> m_lifecycle;
  std::optional<UninstallUrls> m_uninstall;
  std::set<std::string, std::less<>> m_reloading;
  bool m_ephemeral = false;
  std::function<void(const std::string& id)> m_on_reloaded;
  std::function<void(const std::string& id)> m_background_starting;
  std::function<void(const std::string& id)> m_background_ready;
};

}  // namespace vimo::extensions
