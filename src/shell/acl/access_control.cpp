/*
 * Decides whether a web view may call a command, from a table built out of capabilities.
 * add_capability expands permission identifiers through the manifests into command names, stores
 * what the capability's grants share as one Scope, and files that scope's index under each command
 * in m_commands. check then looks the command up, splits the page URL once and asks applies about
 * each index until the answer is settled. Grants refer to scopes by position, so m_scopes may only
 * grow at its end, and both lookups depend on m_commands staying sorted.
 */
#include "shell/acl/access_control.h"

#include <algorithm>

#include "page_scripts/shell_names.h"
#include "shell/bridge/bridge.h"

namespace vimo::acl {

namespace {

// Default sets may name other sets; the shell's own data nests two levels deep. The limit only
// guards against a cycle in hand-edited manifests.
constexpr int kMaxSetDepth = 8;

// The platform this build runs on, as capability documents name it.
constexpr std::string_view kPlatform = "linux";

bool local_parts(bool split, const UrlParts& url) {
  // The parts are looked at only after a successful split, so an address that cannot be split is
  // never local.
  return split && url.scheme == page_js::kAppPageScheme && url.host == page_js::kAppPageHost;
}

}  // namespace

bool is_local_page(std::string_view page_url) {
  UrlParts parts;
  const bool split = split_url(page_url, parts);
  return local_parts(split, parts);
}

AccessControl::AccessControl(std::vector<PermissionManifest> manifests)
    : m_manifests(std::move(manifests)) {}

const PermissionManifest* AccessControl::find_manifest(std::string_view component) const {
  for (const PermissionManifest& manifest : m_manifests) {
    if (manifest.component == component) return &manifest;
  }
  return nullptr;
}

// Walks default sets recursively and appends to both lists as it goes, so after a failure they may
// hold part of the result and the caller must drop them. Nothing is deduplicated: a permission
// reached by two routes adds its commands twice.
Status AccessControl::collect(std::string_view identifier, int depth,
                              std::vector<std::string>& allow,
                              std::vector<std::string>& deny) const {
  if (depth > kMaxSetDepth)
    return fail("Permission " + std::string(identifier) + " nests too deep");
  // "core:window:allow-theme" -> component "core:window", permission "allow-theme";
  // "allow-download-file" -> the application's own manifest.
  const std::size_t colon = identifier.rfind(':');
  const std::string_view component =
      colon == std::string_view::npos ? std::string_view() : identifier.substr(0, colon);
  const std::string_view name =
      colon == std::string_view::npos ? identifier : identifier.substr(colon + 1);
  const PermissionManifest* manifest = find_manifest(component);
  if (manifest == nullptr) return fail("Permission " + std::string(identifier) + " not found");

  if (name == "default") {
    for (const std::string& member : manifest->default_set) {
      const bool qualified = member.find(':') != std::string::npos;
      // A member without a colon belongs to the manifest that lists it: "allow-theme" in the set
      // of "core:window" becomes "core:window:allow-theme". Members such as "core:app:default" are
      // already complete and must not be prefixed again.
      const std::string full =
          qualified || component.empty() ? member : std::string(component) + ":" + member;
      if (auto status = collect(full, depth + 1, allow, deny); !status) return status;
    }
    return {};
  }
  for (const Permission& permission : manifest->permissions) {
    if (permission.identifier == name) {
      allow.insert(allow.end(), permission.allow.begin(), permission.allow.end());
      deny.insert(deny.end(), permission.deny.begin(), permission.deny.end());
      return {};
    }
  }
  return fail("Permission " + std::string(identifier) + " not found");
}

// Inserts at the lower bound to keep the order that find searches by. An insertion may move the
// other entries, so the returned reference is good only until the next call.
AccessControl::CommandGrants& AccessControl::find_or_insert(const std::string& command) {
  auto it = std::lower_bound(
      m_commands.begin(), m_commands.end(), command,
      [](const CommandGrants& grants, const std::string& name) { return grants.command < name; });
  if (it == m_commands.end() || it->command != command) {
    it = m_commands.insert(it, CommandGrants{command, {}, {}});
  }
  return *it;
}

// The search compares string views, so looking up a command builds no string.
const AccessControl::CommandGrants* AccessControl::find(std::string_view command) const {
  auto it = std::lower_bound(
      m_commands.begin(), m_commands.end(), command,
      [](const CommandGrants& grants, std::string_view name) { return grants.command < name; });
  if (it == m_commands.end() || it->command != command) return nullptr;
  return &*it;
}

Status AccessControl::add_capability(const Capability& capability) {
  if (!capability.platforms.empty() &&
      std::find(capability.platforms.begin(), capability.platforms.end(), kPlatform) ==
          capability.platforms.end()) {
    // A capability for other platforms counts as success and adds nothing; its patterns and
    // permissions are not even resolved, so mistakes in them do not surface here.
    return {};
  }

  Scope scope;
  scope.capability = capability.identifier;
  scope.local = capability.local;
  for (const std::string& text : capability.remote_urls) {
    auto pattern = RemoteUrlPattern::parse(text);
    if (!pattern) return fail(pattern.error());
    scope.remote.push_back(std::move(*pattern));
  }
  // With neither web view nor window patterns the list stays empty, and the capability's grants
  // then apply to no label.
  scope.labels = capability.webviews;
  scope.labels.insert(scope.labels.end(), capability.windows.begin(), capability.windows.end());

  std::vector<std::string> allow;
  std::vector<std::string> deny;
  for (const std::string& identifier : capability.permissions) {
    if (auto status = collect(identifier, 0, allow, deny); !status) return status;
  }

  // Everything resolved: only now does the capability change the table.
  const auto index = static_cast<std::uint32_t>(m_scopes.size());
  m_scopes.push_back(std::move(scope));
  for (const std::string& command : allow)
    find_or_insert(command).allow.push_back(index);
  for (const std::string& command : deny)
    find_or_insert(command).deny.push_back(index);
  return {};
}

bool AccessControl::applies(std::uint32_t index, std::string_view label, bool split,
                            const UrlParts& url, bool local) const {
  const Scope& scope = m_scopes[index];
  const bool label_ok = std::any_of(scope.labels.begin(), scope.labels.end(),
                                    [&](const std::string& p) { return label_matches(p, label); });
  if (!label_ok) return false;
  // A local page is judged by the flag alone. A capability with local access off does not reach it
  // even if one of its remote patterns would match the address.
  if (local) return scope.local;
  return split && std::any_of(scope.remote.begin(), scope.remote.end(),
                              [&](const RemoteUrlPattern& p) { return p.matches(url); });
}

Status AccessControl::check(std::string_view command, std::string_view webview_label,
                            std::string_view page_url) const {
  const CommandGrants* grants = find(command);
  if (grants != nullptr) {
    UrlParts url;
    const bool split = split_url(page_url, url);
    const bool local = local_parts(split, url);
    auto applies_here = [&](std::uint32_t scope) {
      return applies(scope, webview_label, split, url, local);
    };
    // Deny grants are asked first and win over an allow from any capability, but only where their
    // own scope applies: a deny limited to one label leaves the others alone. With no allow grant
    // at all any_of is false, so the command is refused.
    if (std::none_of(grants->deny.begin(), grants->deny.end(), applies_here) &&
        std::any_of(grants->allow.begin(), grants->allow.end(), applies_here)) {
      return {};
    }
  }
  // An unknown command and one that is denied give the same text, so the page cannot tell them
  // apart.
  return fail(bridge::not_allowed_text(command));
}

std::vector<std::string> AccessControl::allowed_commands() const {
  std::vector<std::string> commands;
  for (const CommandGrants& grants : m_commands) {
    if (!grants.allow.empty()) commands.push_back(grants.command);
  }
  return commands;
}

std::size_t AccessControl::allow_grant_count(std::string_view command) const {
  const CommandGrants* grants = find(command);
  return grants == nullptr ? 0 : grants->allow.size();
}

std::size_t AccessControl::deny_grant_count(std::string_view command) const {
  const CommandGrants* grants = find(command);
  return grants == nullptr ? 0 : grants->deny.size();
}

}  // namespace vimo::acl
