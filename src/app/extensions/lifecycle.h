#pragma once

// runtime.onInstalled and runtime.onStartup for the hosted extensions, and what
// runtime.getBrowserInfo and runtime.getPlatformInfo answer. The version of each extension that
// ran last is remembered in "<app data>/extension-versions.json", so that the first launch with
// an extension tells its background "install", a launch with another version "update" (with the
// version before) and every other launch "startup". Main thread.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/id_texts.h"
#include "app/extensions/ordered_writes.h"
#include "base/executor.h"
#include "base/json/value.h"
#include "shell/extensions.h"

namespace vimo::extensions {

inline constexpr std::string_view kVersionsFile = "extension-versions.json";

// {"name", "vendor", "version", "buildID"} of the app as an extension sees it.
json::Value browser_info();
// {"os", "arch", "nacl_arch"} of the machine, in the words extensions expect ("x86-64", "arm64").
json::Value platform_info();

class Lifecycle {
 public:
  // No file (an incognito host): nothing is read or kept, and every launch is a first one.
  Lifecycle(Executor& executor, std::optional<std::filesystem::path> file);

  // The host has loaded `extensions`; those in `reloaded` were read again for runtime.reload,
  // which tells their background "update".
  void loaded(const std::vector<shell::HostedExtension>& extensions,
              const std::set<std::string, std::less<>>& reloaded);

  // The background of `id` has started and can hear its event: `deliver` gets it (JSON text) once
  // it is known, now or later.
  void background_ready(const std::string& id, std::function<void(std::string)> deliver);

 private:
  void remembered(IdTexts versions);
  void decide(const std::string& id);
  void flush(const std::string& id);
  void keep();

  Executor& m_executor;
  std::optional<std::filesystem::path> m_file;
  OrderedWrites m_writes;
  // The versions that ran last; none until read.
  std::optional<IdTexts> m_versions;
  bool m_reading = false;
  // The versions loaded in this launch.
  std::map<std::string, std::string, std::less<>> m_current;
  std::vector<std::string> m_undecided;
  std::map<std::string, std::string, std::less<>> m_events;
  std::map<std::string, std::function<void(std::string)>, std::less<>> m_ready;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vimo::extensions
