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

// The private-world script that tells the relay of one web view's current document the token
// naming that web view in its messages, and its label. Run in the top frame after each load.
[[nodiscard]] std::string view_token_script(std::string_view token, std::string_view label);

}  // namespace vimo::bridge
