#pragma once

// The process's extension host: loads the unpacked extensions of the extensions folder, hands the
// loaded ones to the shell (which runs their content scripts and serves their files) and holds
// the main window's first page load until loading has ended and the background pages have
// loaded, or 3 seconds at most.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/catalogue.h"
#include "base/executor.h"
#include "base/result.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// A single script or style file of a content script; anything larger is not a script.
inline constexpr std::size_t kScriptFileLimit = std::size_t{8} * 1024 * 1024;
// How long the first page load waits for extensions and background pages still loading.
inline constexpr std::chrono::milliseconds kReadyLimit{3000};

// Reads an extension folder as the host loads it: the manifest (manifest versions 2 and 3), the
// default locale's messages and every content script's files, each file confined to the folder
// (links that lead out of it are refused). The error names the file and the fault. Blocking file
// reading: the host runs it on a worker.
Result<shell::HostedExtension> load_extension(const std::filesystem::path& folder);

// A file of an extension's folder (a path relative to it, as the extension names it), read only
// when it stays inside the folder once every link on the way has been followed; at most
// kScriptFileLimit bytes. Blocking file reading.
Result<std::string> read_extension_file(const std::filesystem::path& folder,
                                        const std::string& relative);

class Host {
 public:
  // Receives every loaded extension, in the folder's order, each time one more has loaded (the
  // first time, with none, as soon as the host exists).
  using Publish = std::function<void(std::vector<shell::HostedExtension>)>;

  // Starts loading `folders` (the `unpacked` entries of `folder`) on workers. With the folder of
  // the extensions' stored data, a folder whose page host was another extension's in an earlier
  // version is not loaded (see retired_hosts); an ephemeral host judges none.
  Host(Executor& executor, std::filesystem::path folder,
       const std::vector<std::filesystem::path>& folders, bool ephemeral, Publish publish,
       std::optional<std::filesystem::path> storage = std::nullopt);

  // Runs `callback` now when no extension and no background page is still loading; otherwise
  // when the last of them has loaded or 3 seconds from now, whichever comes first. Main thread.
  void when_ready(std::function<void()> callback);

  // The background page of `id` has started loading: when_ready waits for it too, so that the
  // first page's content scripts find its listeners and whatever it opens as it starts (its
  // database) ready. `background_ready` once it has run its scripts. Main thread.
  void background_starting(const std::string& id);
  void background_ready(std::string_view id);

  // Runs `callback` once no extension is still loading, however long that takes (at once when
  // none is). Main thread.
  void when_loaded(std::function<void()> callback);
  // Reads the extension `id` from its folder again and hands the shell the set with the fresh
  // copy; one that no longer reads is dropped from the set with the line naming its fault. False
  // for an id that is not loaded.
  bool reload(const std::string& id);

  [[nodiscard]] bool loading() const;
  // No extension and no background page is still loading: when_ready would run at once.
  [[nodiscard]] bool ready() const;
  // The ids of the extensions that have loaded, in the folder's order.
  [[nodiscard]] std::vector<std::string> loaded_ids() const;
  [[nodiscard]] bool ephemeral() const { return m_ephemeral; }
  [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
  // What the Extensions menu and page titles show, read when the host was built.
  [[nodiscard]] const std::vector<Installed>& catalog() const { return m_catalog; }
  // The extension `id` (its folder name) once it has loaded; none while it loads or when it
  // could not be loaded.
  [[nodiscard]] const shell::HostedExtension* loaded(std::string_view id) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::filesystem::path m_folder;
  std::vector<Installed> m_catalog;
  bool m_ephemeral;
};

// The slot for the process's one host: empty until a window is configured while the folder
// holds at least one extension; never emptied. Main thread.
class HostSlot {
 public:
  HostSlot(Executor& executor, Host::Publish publish)
      : m_executor(executor), m_publish(std::move(publish)) {}

  // The host, built on first use; none while `folder` holds no extension (the next window asks
  // again). A later window gets the existing host whatever its own `incognito`.
  Host* configuration(const std::filesystem::path& folder, bool incognito);
  // The folder of the extensions' stored data, for the host to be built.
  void keep_data_in(std::filesystem::path storage) { m_storage = std::move(storage); }
  // Told once, when the host is built.
  void on_host(std::function<void(Host&)> made) { m_made = std::move(made); }
  [[nodiscard]] Host* host() { return m_host.get(); }

 private:
  Executor& m_executor;
  Host::Publish m_publish;
  std::function<void(Host&)> m_made;
  std::optional<std::filesystem::path> m_storage;
  std::unique_ptr<Host> m_host;
};

}  // namespace vimo::extensions
