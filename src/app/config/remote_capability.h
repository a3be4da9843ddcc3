#pragma once

// The capability "vimo-configured-origins": the compiled capability's permissions, granted to
// the origins of the configured web windows instead of the app's own local pages. Without it the
// wrapped site could call no native command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/wrapper_config.h"
#include "base/result.h"
#include "shell/acl/access_control.h"
#include "shell/acl/capability.h"

namespace vimo::config {

inline constexpr std::string_view kRemoteCapabilityIdentifier = "vimo-configured-origins";

// One URL pattern per distinct origin of the windows whose url_type is exactly "web", in list
// order: "{scheme}://{host with ':' escaped}{:port when not the default}/*". Other windows are
// not examined. Fails with the URL parser's error, "Remote IPC requires a hostname", "Remote IPC
// requires a literal HTTP or HTTPS origin", or the pattern parser's error.
Result<std::vector<std::string>> origin_patterns(const std::vector<WindowConfig>& windows);

class RemoteCapability final : public acl::RuntimeCapability {
 public:
  explicit RemoteCapability(acl::Capability capability) : m_capability(std::move(capability)) {}
  [[nodiscard]] acl::Capability build() const override { return m_capability; }

 private:
  acl::Capability m_capability;
};

// The capability document read again with identifier "vimo-configured-origins", local access
// off and the patterns as its remote addresses; none when no window is a web window.
Result<std::optional<RemoteCapability>> make_remote_capability(
    const std::vector<WindowConfig>& windows, std::string_view capability_document);

// The origin-capability step of setup: builds the capability and adds it to the access control.
// Any failure adds nothing.
Status add_remote_capability(acl::AccessControl& access_control,
                             const std::vector<WindowConfig>& windows,
                             std::string_view capability_document);

}  // namespace vimo::config
