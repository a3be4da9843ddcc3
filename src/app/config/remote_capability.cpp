/*
 * Derives URL patterns from the configured web windows and grants them the permissions of the
 * compiled capability. The patterns are made first; one bad window address fails the whole step,
 * and the access control is touched only once the capability is complete.
 */
#include "app/config/remote_capability.h"

#include <algorithm>

#include "base/url/url.h"
#include "shell/acl/patterns.h"

namespace vimo::config {

Result<std::vector<std::string>> origin_patterns(const std::vector<WindowConfig>& windows) {
  std::vector<std::string> patterns;
  for (const WindowConfig& window : windows) {
    if (!window.is_web()) continue;
    auto url = url::Url::parse(window.url);
    if (!url) return fail(url.error());
    // An empty host (file:///x) is no host either: it names no origin to open.
    if (url->host_kind() == url::HostKind::None || url->host_kind() == url::HostKind::Empty) {
      return fail(std::string("Remote IPC requires a hostname"));
    }
    const std::string_view host = url->hostname();
    const std::string_view scheme = url->scheme();
    // The refused characters have a meaning in URL patterns. A host containing one could match
    // more than itself, so it is an error and is not escaped.
    if ((scheme != "http" && scheme != "https") ||
        host.find_first_of("*?(){}\\") != std::string_view::npos) {
      return fail(std::string("Remote IPC requires a literal HTTP or HTTPS origin"));
    }
    std::string pattern(scheme);
    pattern += "://";
    for (char c : host) {
      // Keeps the colons of an IPv6 host literal: ::1 is written as \:\:1. The colon before the
      // port is added later, unescaped.
      if (c == ':') pattern += '\\';
      pattern += c;
    }
    if (!url->port().empty()) {
      pattern += ':';
      pattern += url->port();
    }
    pattern += "/*";
    if (auto checked = acl::RemoteUrlPattern::parse(pattern); !checked) {
      return fail(checked.error());
    }
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
      patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

Result<std::optional<RemoteCapability>> make_remote_capability(
    const std::vector<WindowConfig>& windows, std::string_view capability_document) {
  auto patterns = origin_patterns(windows);
  if (!patterns) return fail(patterns.error());
  // Without web windows the capability document is not even read, so it cannot cause an error
  // here.
  if (patterns->empty()) return std::optional<RemoteCapability>();
  auto capability = acl::read_capability(capability_document);
  if (!capability) return fail(capability.error());
  capability->identifier = std::string(kRemoteCapabilityIdentifier);
  capability->local = false;
  capability->remote_urls = std::move(*patterns);
  return std::optional<RemoteCapability>(RemoteCapability(std::move(*capability)));
}

Status add_remote_capability(acl::AccessControl& access_control,
                             const std::vector<WindowConfig>& windows,
                             std::string_view capability_document) {
  auto capability = make_remote_capability(windows, capability_document);
  if (!capability) return fail(capability.error());
  // Having no web window is a success that leaves the access control as it was.
  if (!*capability) return {};
  return access_control.add_capability(**capability);
}

}  // namespace vimo::config
