#pragma once

// What a hosted extension may do. The host grants everything a manifest asks for, optional
// permissions included, without asking the user; an extension can give some back with
// permissions.remove and have them again with permissions.request. The set an extension holds
// decides what it sees of the app's tabs (their addresses and titles) and where it may run
// scripts. Main thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "base/url/url.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// A manifest's permissions, split into API permissions ("tabs", "storage") and host patterns
// ("<all_urls>", "*://*.example.com/*"); the content scripts' `matches` count as host patterns.
struct PermissionSet {
  std::vector<std::string> permissions;
  std::vector<std::string> origins;
};

// What `manifest` asks for: `permissions` (host patterns among them in manifest version 2),
// `host_permissions` and the content scripts' `matches`; or, with `optional`,
// `optional_permissions` and `optional_host_permissions`. In manifest order, each once; entries
// that are not strings, and patterns that do not parse, are left out.
PermissionSet requested_permissions(const json::Value& manifest, bool optional);

// Whether the host pattern `outer` reaches every address `inner` reaches; texts that are no
// pattern reach nothing.
bool pattern_covers(std::string_view outer, std::string_view inner);

class Permissions {
 public:
  // What `extension` holds now: what it asked for, less the optional part it gave back.
  [[nodiscard]] PermissionSet granted(const shell::HostedExtension& extension);
  [[nodiscard]] bool has(const shell::HostedExtension& extension, std::string_view permission);
  // Whether one of its host patterns reaches `address`.
  [[nodiscard]] bool reaches(const shell::HostedExtension& extension, const url::Url& address);
  // Its host patterns as they are now, for the web process to judge frames by.
  [[nodiscard]] std::vector<std::string> origins(const shell::HostedExtension& extension);

  // What a permissions request ({"method": "permissions.contains", "args": [...]}) answers, and
  // the change it made: permissions.onAdded / onRemoved get `changed` when it is not empty.
  struct Outcome {
    json::Value value;
    std::optional<std::string> event;  // "permissions.onAdded" or "permissions.onRemoved"
    PermissionSet changed;
  };
  Result<Outcome> handle(const shell::HostedExtension& extension, std::string_view method,
                         const json::Value& args);

 private:
  struct Entry {
    std::string manifest;
    PermissionSet required;
    PermissionSet optional;
    // Optional permissions and patterns given back.
    std::set<std::string, std::less<>> removed;
  };
  Entry& entry(const shell::HostedExtension& extension);
  std::map<std::string, Entry, std::less<>> m_entries;
};

// {"permissions": [...], "origins": [...]} as the API gives it.
json::Value permission_set_value(const PermissionSet& set);

}  // namespace vimo::extensions
