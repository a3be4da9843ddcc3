#include "shell/bridge/scripts.h"

#include "base/json/value.h"
#include "page_scripts/page_scripts.h"

namespace vimo::bridge {

BridgeScripts bridge_scripts(std::string_view label) {
  // shell_bridge.js is a function expression of the label; the call is the only JavaScript
  // written here, and the label goes in as a JSON string literal.
  BridgeScripts scripts;
  scripts.relay = std::string(page_js::bridge_relay.text);
  scripts.page = std::string(page_js::shell_bridge.text) + "(" + json::quote(label) + ");\n";
  return scripts;
}

}  // namespace vimo::bridge
