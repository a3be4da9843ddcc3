#pragma once

// The shell's access control: the commands each web view may call, decided per call from the web
// view's label (the native side's own record) and the page URL as the engine reports it, never
// from anything the page sends. Capabilities are resolved against the permission manifests when
// they are added; a check is then a binary search and a few string comparisons, with no
// allocation unless the call is refused.
//
// Not synchronised: capabilities are added and calls checked on the main thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/acl/capability.h"
#include "shell/acl/manifests.h"
#include "shell/acl/patterns.h"

namespace vimo::acl {

// Whether the page is one of the application's own (page_js::kAppPageOrigin, the asset table):
// only those are in the local context; every other page is remote.
[[nodiscard]] bool is_local_page(std::string_view page_url);

class AccessControl {
 public:
  explicit AccessControl(std::vector<PermissionManifest> manifests);

  // Resolves every permission identifier of `capability` and adds its grants. A permission, a
  // default set or a URL pattern that does not resolve fails the whole capability: nothing of it
  // is added.
  Status add_capability(const Capability& capability);
  Status add_capability(const RuntimeCapability& capability) {
    return add_capability(capability.build());
  }

  // May a page at `page_url` in the web view labelled `webview_label` call `command`? Success, or
  // the refusal text. A command is allowed when some grant for it applies and no deny grant does.
  // A grant applies when the label matches one of its capability's web view or window patterns
  // (a web view and its window share the label) and the page is local while the capability keeps
  // local access on, or the page matches one of the capability's remote URL patterns.
  [[nodiscard]] Status check(std::string_view command, std::string_view webview_label,
                             std::string_view page_url) const;

  // The commands that have at least one allow grant, in ascending byte order.
  [[nodiscard]] std::vector<std::string> allowed_commands() const;
  // How many allow grants `command` holds (a command reached twice keeps both).
  [[nodiscard]] std::size_t allow_grant_count(std::string_view command) const;
  [[nodiscard]] std::size_t deny_grant_count(std::string_view command) const;

 private:
  // What every grant of one capability shares.
  struct Scope {
    std::string capability;
    bool local = false;
    std::vector<RemoteUrlPattern> remote;
    std::vector<std::string> labels;  // web view and window patterns together
  };
  struct CommandGrants {
    std::string command;
    std::vector<std::uint32_t> allow;  // indices into m_scopes
    std::vector<std::uint32_t> deny;
  };

  // Adds the commands of permission `identifier` (expanding default sets) to `allow` / `deny`.
  Status collect(std::string_view identifier, int depth, std::vector<std::string>& allow,
                 std::vector<std::string>& deny) const;
  const PermissionManifest* find_manifest(std::string_view component) const;
  const CommandGrants* find(std::string_view command) const;
  CommandGrants& find_or_insert(const std::string& command);
  bool applies(std::uint32_t scope, std::string_view label, bool split, const UrlParts& url,
               bool local) const;

  std::vector<PermissionManifest> m_manifests;
  std::vector<Scope> m_scopes;
  std::vector<CommandGrants> m_commands;  // sorted by command
};

}  // namespace vimo::acl
