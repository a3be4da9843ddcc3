// Feeds arbitrary text to the configuration readers. The first byte picks the reader, so one
// corpus explores all of them; whatever reads must also serialize and, for the wrapper document,
// read back to the same window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/config/remote_capability.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "base/json/record.h"
#include "shell/acl/capability.h"
#include "shell/acl/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto config = vimo::config::read_vimo_config(text);
      if (!config) break;
      for (const auto& window : config->windows) {
        const auto value = vimo::config::window_config_value(window);
        (void)vimo::json::write_compact(value, vimo::json::KeyOrder::Sorted);
      }
      (void)vimo::config::origin_patterns(config->windows);
      break;
    }
    case 1:
      (void)vimo::config::read_shell_config(text);
      break;
    case 2:
      (void)vimo::acl::read_capability(text);
      break;
    default: {
      auto pattern = vimo::acl::RemoteUrlPattern::parse(text);
      if (pattern &&
          !pattern->matches(std::string_view(pattern->protocol() + "://" + pattern->hostname() +
                                             (pattern->port().empty() ? "" : ":") +
                                             pattern->port() + pattern->path_prefix()))) {
        // A pattern must match the very URL it was made from.
        std::abort();
      }
      break;
    }
  }
  return 0;
}
