#pragma once

// The state of each extension's toolbar action (`action` in manifest version 3, `browser_action`
// and `page_action` in version 2): title, popup, badge, icon and whether it is enabled, each with
// a value for the whole extension and values for single tabs that win over it. The app has no
// toolbar: the Extensions menu shows the popup the state names, and a click there reaches the
// extension when it has none. Main thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "shell/extensions.h"

namespace vimo::extensions {

class ActionState {
 public:
  // Takes the manifest's defaults; an extension loaded again starts from them.
  void loaded(const shell::HostedExtension& extension);

  // Answers "action.*", "browserAction.*" and "pageAction.*" requests as reply JSON; none for a
  // method of another namespace.
  std::optional<std::string> handle(std::string_view extension, std::string_view method,
                                    const json::Value& args);

  // Whether the extension declares an action at all.
  [[nodiscard]] bool has_action(std::string_view extension) const;
  // The page the action shows now for `tab` (relative to the extension's root, no leading "/");
  // none when the action has no popup or is disabled. An extension without an action has none.
  [[nodiscard]] std::optional<std::string> popup(std::string_view extension,
                                                 std::optional<std::int64_t> tab) const;
  [[nodiscard]] bool enabled(std::string_view extension, std::optional<std::int64_t> tab) const;

 private:
  // One of the values; every field is set for the whole-extension values and optional per tab.
  struct Values {
    std::optional<std::string> title;
    std::optional<std::string> popup;
    std::optional<std::string> badge_text;
    std::optional<json::Value> badge_color;
    std::optional<json::Value> icon;
    std::optional<bool> enabled;
  };
  struct Action {
    Values global;
    std::map<std::int64_t, Values> tabs;
  };
  // Keyed by extension, then "action" (shared by action and browserAction) or "pageAction".
  std::map<std::string, std::map<std::string, Action, std::less<>>, std::less<>> m_actions;

  const Action* find(std::string_view extension, std::string_view kind) const;
};

}  // namespace vimo::extensions
