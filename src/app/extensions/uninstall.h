#pragma once

// runtime.setUninstallURL: the address each extension asks to have opened once it is gone. Kept
// beside the versions that ran last, in "<app data>/extension-uninstall-urls.json" ({id: url}),
// a file of its own because the versions are kept for every extension that ever ran while an
// address is kept only until it has been opened. At start, the addresses of extensions no longer
// in the extensions folder are dropped and then opened, once each. Main thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/ordered_writes.h"
#include "base/executor.h"

namespace vimo::extensions {

inline constexpr std::string_view kUninstallFile = "extension-uninstall-urls.json";
// Browsers take up to 1023 characters.
inline constexpr std::size_t kUninstallUrlLimit = 1023;

// Why runtime.setUninstallURL refuses `url`; none when it may be kept ("" clears).
std::optional<std::string> uninstall_url_error(std::string_view url);

// The ids of the extensions in `folder` (the names of its entries that hold a manifest); none
// when the folder cannot be listed, so that a folder that is missing for a moment (an unmounted
// drive) does not count as every extension removed. Blocking file reading.
std::optional<std::set<std::string, std::less<>>> present_ids(const std::filesystem::path& folder);

class UninstallUrls {
 public:
  // Answers nothing but an error (none on success). Main thread.
  using Done = std::function<void(std::optional<std::string> error)>;

  // No file (an incognito host): the addresses are checked and forgotten.
  UninstallUrls(Executor& executor, std::optional<std::filesystem::path> file);

  // runtime.setUninstallURL(url) of `id`: `done` once the address is kept (or cleared).
  void set(const std::string& id, const std::string& url, Done done);

  // Reads `folder` on a worker, drops the addresses of the extensions no longer there and, once
  // the file no longer holds them, hands each to `open`.
  void sweep(std::filesystem::path folder, std::function<void(const std::string& url)> open);

 private:
  void with_urls(std::function<void()> then);
  void keep(Done done);

  Executor& m_executor;
  std::optional<std::filesystem::path> m_file;
  OrderedWrites m_writes;
  // The kept addresses; none until read.
  std::optional<std::map<std::string, std::string, std::less<>>> m_urls;
  std::vector<std::function<void()>> m_waiting;
  bool m_reading = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vimo::extensions
