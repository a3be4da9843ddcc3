#pragma once

// Capabilities: which web views, in which context, may use which permissions.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vimo::acl {

struct Capability {
  std::string identifier;
  std::string description;
  // Local context: pages the application serves itself (page_js::kAppPageOrigin). On by default.
  bool local = true;
  // Remote context: URL patterns (RemoteUrlPattern) of pages that gain the permissions.
  std::vector<std::string> remote_urls;
  // Label patterns of the web views and windows the capability applies to.
  std::vector<std::string> webviews;
  std::vector<std::string> windows;
  // Permission identifiers: "allow-x" for the application's own manifest, "core:<part>:allow-x"
  // for a part of the shell core, "<facility>:allow-x" for a facility; "...:default" names a
  // manifest's default set.
  std::vector<std::string> permissions;
  // Platforms the capability is limited to; empty means every platform.
  std::vector<std::string> platforms;
};

// Reads a capability document: an object with "identifier" and "permissions" (required),
// "description", "local", "webviews", "windows", "remote" (an object with "urls") and
// "platforms". Other keys, such as a "$schema" reference, are skipped.
Result<Capability> read_capability(std::string_view json_text);

// A capability made at run time (the shell's run-time capability interface): one operation that
// yields the capability.
class RuntimeCapability {
 public:
  virtual ~RuntimeCapability() = default;
  [[nodiscard]] virtual Capability build() const = 0;
};

}  // namespace vimo::acl
