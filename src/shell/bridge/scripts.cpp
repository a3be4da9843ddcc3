#include "shell/bridge/scripts.h"

#include "base/json/value.h"
#include "page_scripts/page_scripts.h"
#include "page_scripts/shell_names.h"

namespace vimo::bridge {

BridgeScripts bridge_scripts() {
  return BridgeScripts{std::string(page_js::bridge_relay.text),
                       std::string(page_js::shell_bridge.text)};
}

std::string view_token_script(std::string_view token, std::string_view label) {
  return "globalThis[" + json::quote(page_js::kBridgeViewKey) +
         "] = {token: " + json::quote(token) + ", label: " + json::quote(label) + "};";
}

}  // namespace vimo::bridge
