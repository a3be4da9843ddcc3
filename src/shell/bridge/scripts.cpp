/*
 * Copies the relay and page script texts into strings that the caller owns.
 */
#include "shell/bridge/scripts.h"

#include "page_scripts/page_scripts.h"

namespace vimo::bridge {

BridgeScripts bridge_scripts() {
  return BridgeScripts{std::string(page_js::bridge_relay.text),
                       std::string(page_js::shell_bridge.text)};
}

}  // namespace vimo::bridge
