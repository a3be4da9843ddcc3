#pragma once

// The storage areas of the hosted extensions: `storage.local` and `storage.sync` (kept on this
// machine only, in a file of its own so that its smaller quota is its own), one JSON object per
// extension in "<folder>/<page host>.json" and "<folder>/<page host>.sync.json" (atomic writes,
// private files), and `storage.session`, in memory for as long as the app runs. An incognito host
// keeps every area in memory only.
//
// The UI thread never waits on the disk: an extension's files are read on a worker at its first
// request (its requests wait for that), and each write goes to a worker, the writes of one
// extension one after another in the order they were made. Reads are answered from memory, so
// they see the latest write at once; a write's own answer comes when its file is on the disk.
// Reads, copies and JSON of a large area are made on a worker, the extension's later requests
// waiting for them in order.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/api_args.h"
#include "base/executor.h"
#include "base/json/value.h"
#include "base/result.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// What one extension may keep in `storage.local` and `storage.session`, as a browser allows.
inline constexpr std::size_t kStorageQuota = std::size_t{10} * 1024 * 1024;
// `storage.sync`'s smaller limits, as a browser sets them for data it would copy between
// machines; extensions are written against them.
inline constexpr std::size_t kSyncQuota = 102400;
inline constexpr std::size_t kSyncItemQuota = 8192;
inline constexpr std::size_t kSyncMaxItems = 512;

// The folder of the app's data folder that holds the stored data.
inline constexpr std::string_view kStorageFolder = "extension-storage";

// The page hosts that the extensions of the storage folder `storage` had in earlier versions and
// no longer have, which no extension may be given (see retired_page_hosts): judged once, by the
// `names` of the extensions there at the first run that names files by each extension's own host,
// and noted in the folder for every later run. Blocking file work: a worker.
Result<std::set<std::string>> retired_hosts(const std::filesystem::path& storage,
                                            const std::vector<std::string>& names);

class Storage {
 public:
  // `changes` (compact JSON) maps each changed key to {"oldValue", "newValue"} (either absent when
  // there was or is no value); `area` is "local", "sync" or "session"; `hold` is what the request
  // that made the change was given to hold. Main thread.
  using Changed =
      std::function<void(const std::string& extension_id, std::string_view area,
                         const std::string& changes, const std::shared_ptr<void>& hold)>;

  // No folder: nothing is written and nothing read.
  Storage(Executor& executor, std::optional<std::filesystem::path> folder, Changed changed);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The extensions are in `extensions`: before the first file is read, once, the files that
  // earlier versions named by a page host several extensions could share are given their own
  // extension's name, or set aside when more than one could have written them.
  void name_files_by_host(std::filesystem::path extensions);

  // One request "storage.<area>.get|set|remove|clear|getBytesInUse" of the extension `id`;
  // `reply` gets {"value": ...} or {"error": "..."}, now or later. A request on an area, or with
  // an argument, larger than a few pages is worked out on a worker.
  void handle(std::string_view id, const ApiRequest& request, shell::ExtensionReply reply,
              const std::shared_ptr<void>& hold = {});

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vimo::extensions
