#pragma once

// The two scripts that make up the command bridge in a page, for the GTK side to inject into
// the top frame only, before every program script, at document start.
#include <string>
#include <string_view>

namespace vimo::bridge {

struct BridgeScripts {
  // Runs in the private world page_js::kBridgeWorld, where the handler
  // page_js::kBridgeHandler is registered; it must be injected first.
  std::string relay;
  // Runs in the page world; defines the shell's internal bridge object.
  std::string page;
};

// The same for every web view: a page's popups run their opener's scripts.
[[nodiscard]] BridgeScripts bridge_scripts();

}  // namespace vimo::bridge
