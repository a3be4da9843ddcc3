#pragma once

// The items extensions add to the context menu of the app's pages (`menus`/`contextMenus`): kept
// per extension in creation order, shown where their contexts and URL patterns fit what is under
// the pointer, grouped under the extension's name when it shows more than one, and turned back
// into the onClicked details when one is chosen. Main thread.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/webext/match_pattern.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// Items one extension may keep.
inline constexpr std::size_t kMenuItemLimit = 1000;

class ContextMenus {
 public:
  // Answers "menus.create", "menus.update", "menus.remove" and "menus.removeAll" as reply JSON;
  // none for other methods.
  std::optional<std::string> handle(std::string_view extension, std::string_view method,
                                    const json::Value& args);

  // An extension loaded again, or gone: its items go.
  void drop(std::string_view extension);

  // The entries for a menu opened over `target`; `name` gives an extension's display name. The
  // entries' ids are good until the next call.
  std::vector<shell::ContextMenuEntry> entries(
      const shell::ContextMenuTarget& target,
      const std::function<std::string(std::string_view extension)>& name);

  struct Click {
    std::string extension;
    // The onClicked details.
    json::Value info;
  };
  // The entry `id` of the last menu was chosen: checkbox and radio items change state, and the
  // details for the extension come back (none for an id that names nothing any more).
  std::optional<Click> chosen(std::string_view id, const shell::ContextMenuTarget& target);

 private:
  struct Item {
    json::Value id;
    std::string key;  // the id as compact JSON
    std::optional<std::string> parent;
    std::string title;
    std::vector<std::string> contexts;
    shell::ContextMenuEntry::Kind kind = shell::ContextMenuEntry::Kind::Normal;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    std::vector<MatchPattern> document_patterns;
    std::vector<MatchPattern> target_patterns;
  };
  using Items = std::vector<Item>;

  std::optional<std::string> apply(Items& items, Item& item, const json::Value& props,
                                   bool creating);
  bool shown(const Item& item, const shell::ContextMenuTarget& target) const;
  void build(const std::string& extension, const Items& items,
             const std::optional<std::string>& parent, const shell::ContextMenuTarget& target,
             std::vector<shell::ContextMenuEntry>& out);

  std::map<std::string, Items, std::less<>> m_items;
  // The last menu's entries: id → (extension, item key).
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> m_shown;
};

}  // namespace vimo::extensions
