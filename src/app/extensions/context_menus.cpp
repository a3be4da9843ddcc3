/*
 * Stores the menu items extensions create, picks those that fit a click target and turns a chosen
 * entry into click details. `handle` checks and stores items through `apply`; `entries` walks them
 * with `build`, which asks `shown` about each and records the entry's number in `m_shown`;
 * `chosen` follows that number back to the item. Items refer to each other by key, not by pointer,
 * so a menu still open while items change leads to the current item or to none. `entries` has to
 * run before `chosen`, since it fills `m_shown`.
 */
#include "app/extensions/context_menus.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/extensions/api_args.h"
#include "base/json/record.h"
#include "base/text/utf8.h"
#include "base/url/url.h"

namespace vimo::extensions {

namespace {

using json::Value;
using Kind = shell::ContextMenuEntry::Kind;

// Contexts an item may name; those of the browser's own chrome are accepted and never shown,
// since the app has none of it.
const std::set<std::string, std::less<>> kContexts = {
    "all",         "page",  "frame",      "selection", "link",           "editable",
    "image",       "video", "audio",      "launcher",  "browser_action", "action",
    "page_action", "tab",   "tools_menu", "bookmark",  "password"};

// Selected text in a title is cut to this many characters, as browsers do.
constexpr std::size_t kSelectionInTitle = 32;

// Compact JSON keeps the type of an id: the string "1" becomes a key with quotes and the number 1
// a key without, so the two name different items. Parents, lookups and `m_shown` all use these
// keys.
std::string key_of(const Value& id) {
  return json::write_compact(id, json::KeyOrder::Inserted);
}

// `text` cut after `count` UTF-8 characters, with an ellipsis when it was longer.
std::string shortened(std::string_view text, std::size_t count) {
  const std::string_view kept = text::first_characters(text, count);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\u2026";
}

// An address that does not parse matches nothing, so an item restricted by patterns stays hidden
// there.
bool any_match(const std::vector<MatchPattern>& patterns, std::string_view address) {
  auto url = url::Url::parse(address);
  if (!url) return false;
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const MatchPattern& pattern) { return pattern.matches(*url); });
}

// Gives an error text, or none when `out` holds the parsed list. Null and an empty list both leave
// `out` empty, which `shown` takes as no restriction. After an error `out` may be half filled, but
// `handle` then discards the item it belongs to.
std::optional<std::string> patterns_of(const Value& value, std::vector<MatchPattern>& out,
                                       const char* key) {
  out.clear();
  if (value.is_null()) return std::nullopt;
  if (value.kind() != Value::Kind::Array) return std::string("\"") + key + "\" must be an array";
  for (const Value& text : value.items()) {
    if (text.kind() != Value::Kind::String) {
      return std::string("\"") + key + "\" must hold strings";
    }
    auto pattern = MatchPattern::parse(text.as_string());
    if (!pattern) return "Invalid url pattern '" + text.as_string() + "'";
    out.push_back(std::move(*pattern));
  }
  return std::nullopt;
}

}  // namespace

// Writes the members of `props` into `item` as it meets them, so an error can leave the item
// partly changed; `handle` therefore passes a new item or a copy and stores it only on success.
// Members not given keep their value, which lets an update name just what changes.
std::optional<std::string> ContextMenus::apply(Items& items, Item& item, const Value& props,
                                               bool creating) {
  if (props.kind() != Value::Kind::Object) return "The properties must be an object";
  for (const auto& [key, value] : props.members()) {
    if (key == "title") {
      if (value.kind() != Value::Kind::String) return "\"title\" must be a string";
      item.title = value.as_string();
    } else if (key == "type") {
      const std::string type = value.kind() == Value::Kind::String ? value.as_string() : "";
      if (type == "normal") {
        item.kind = Kind::Normal;
      } else if (type == "checkbox") {
        item.kind = Kind::Checkbox;
      } else if (type == "radio") {
        item.kind = Kind::Radio;
      } else if (type == "separator") {
        item.kind = Kind::Separator;
      } else {
        return "\"type\" must be normal, checkbox, radio or separator";
      }
    } else if (key == "contexts") {
      if (value.kind() != Value::Kind::Array || value.items().empty()) {
        return "\"contexts\" must be a list of contexts";
      }
      item.contexts.clear();
      for (const Value& context : value.items()) {
        if (context.kind() != Value::Kind::String || !kContexts.contains(context.as_string())) {
          return "Unknown context " + key_of(context);
        }
        item.contexts.push_back(context.as_string());
      }
    } else if (key == "checked" || key == "enabled" || key == "visible") {
      if (value.kind() != Value::Kind::Bool) return "\"" + key + "\" must be true or false";
      (key == "checked"   ? item.checked
       : key == "enabled" ? item.enabled
                          : item.visible) = value.as_bool();
    } else if (key == "parentId") {
      if (value.is_null()) {
        item.parent.reset();
        continue;
      }
      // Walks from the wanted parent up to the top. If c is under b and b under a, moving a below
      // c visits c, b, then a, and is refused. Stored chains have passed this same test and a
      // removal takes whole subtrees, so the walk does not run in circles.
      const std::string parent = key_of(value);
      // The parent must exist, and an item cannot go below itself.
      for (std::optional<std::string> at = parent; at;) {
        if (*at == item.key) return std::string("An item cannot be its own ancestor");
        auto found = std::find_if(items.begin(), items.end(),
                                  [&](const Item& other) { return other.key == *at; });
        if (found == items.end()) return "Cannot find menu item with id " + *at;
        at = found->parent;
      }
      item.parent = parent;
    } else if (key == "documentUrlPatterns") {
      if (auto error = patterns_of(value, item.document_patterns, "documentUrlPatterns"))
        return error;
    } else if (key == "targetUrlPatterns") {
      if (auto error = patterns_of(value, item.target_patterns, "targetUrlPatterns")) return error;
    }
    // "id" is read by the caller; "onclick" stays in the script; others are ignored.
  }
  // Tested after the loop because `type` may come after `title` in the object, and a separator
  // needs no title.
  if (item.kind != Kind::Separator && item.title.empty() && creating) {
    return std::string("A menu item needs a title");
  }
  return std::nullopt;
}

std::optional<std::string> ContextMenus::handle(std::string_view extension, std::string_view method,
                                                const Value& args) {
  if (method != "menus.create" && method != "menus.update" && method != "menus.remove" &&
      method != "menus.removeAll") {
    return std::nullopt;
  }
  Items& items = m_items[std::string(extension)];
  if (method == "menus.removeAll") {
    items.clear();
    return value_reply(Value());
  }
  const Value* first = arg_at(args, 0);
  if (method == "menus.create") {
    if (!first || first->kind() != Value::Kind::Object) {
      return error_reply("The properties must be an object");
    }
    const Value* id = first->find("id");
    if (!id || (id->kind() != Value::Kind::String && !integer_of(*id))) {
      return error_reply("A menu item needs an id");
    }
    if (items.size() >= kMenuItemLimit) return error_reply("Too many menu items");
    Item item;
    item.id = *id;
    item.key = key_of(*id);
    if (std::any_of(items.begin(), items.end(),
                    [&](const Item& other) { return other.key == item.key; })) {
      return error_reply("Cannot create item with duplicate id " + item.key);
    }
    // Set before `apply`, which replaces the whole list when the properties name `contexts`.
    item.contexts = {"page"};
    if (auto error = apply(items, item, *first, true)) return error_reply(*error);
    items.push_back(std::move(item));
    return value_reply(*id);
  }
  if (!first) return error_reply("A menu item id is needed");
  const std::string key = key_of(*first);
  auto found =
      std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.key == key; });
  if (found == items.end()) return error_reply("Cannot find menu item with id " + key);
  if (method == "menus.update") {
    const Value* props = arg_at(args, 1);
    if (!props) return error_reply("The properties must be an object");
    // Applied to a copy: a bad property changes nothing.
    Item changed = *found;
    if (auto error = apply(items, changed, *props, false)) return error_reply(*error);
    *found = std::move(changed);
    return value_reply(Value());
  }
  // remove: the item and everything below it.
  std::set<std::string> gone = {key};
  // Repeats until a pass adds nothing, since an update can put an older item below a newer one.
  // With a, b, c in creation order, a under c and c under b, removing b finds c in the first pass
  // and a in the second; the third adds nothing and ends the loop.
  for (bool more = true; more;) {
    more = false;
    for (const Item& item : items) {
      if (item.parent && gone.contains(*item.parent) && gone.insert(item.key).second) more = true;
    }
  }
  std::erase_if(items, [&](const Item& item) { return gone.contains(item.key); });
  return value_reply(Value());
}

// `m_shown` is left alone: an entry of a menu still open then leads `chosen` to no click, unless
// the extension has made an item with that key again.
void ContextMenus::drop(std::string_view extension) {
  if (auto found = m_items.find(extension); found != m_items.end()) m_items.erase(found);
}

// Tests visibility, then contexts, then patterns; one fitting context is enough. Names such as
// `tab` or `launcher` have no branch here, so they never make an item fit, though `apply` accepts
// them.
bool ContextMenus::shown(const Item& item, const shell::ContextMenuTarget& target) const {
  using Media = shell::ContextMenuTarget::Media;
  if (!item.visible) return false;
  // These flags make `page` the leftover case: on a linked image both `link` and `image` fit, and
  // `page` does not.
  const bool selection = !target.selection_text.empty();
  const bool link = !target.link_url.empty();
  const bool media = target.media != Media::None;
  bool fits = false;
  for (const std::string& context : item.contexts) {
    if (context == "all" || (context == "selection" && selection) || (context == "link" && link) ||
        (context == "editable" && target.editable) ||
        (context == "image" && target.media == Media::Image) ||
        (context == "video" && target.media == Media::Video) ||
        (context == "audio" && target.media == Media::Audio) ||
        (context == "page" && !selection && !link && !media && !target.editable) ||
        (context == "frame" && (target.frame_id != 0 || target.frame_url != target.page_url))) {
      fits = true;
      break;
    }
  }
  if (!fits) return false;
  if (!item.document_patterns.empty() &&
      !any_match(item.document_patterns,
                 target.frame_url.empty() ? target.page_url : target.frame_url)) {
    return false;
  }
  // Target patterns apply to what a link or a media element points at.
  if (!item.target_patterns.empty() && (link || media)) {
    // For an image inside a link the link's address is tested and the image's is not. With neither
    // a link nor media under the pointer the patterns are not consulted.
    if (!any_match(item.target_patterns, link ? target.link_url : target.src_url)) return false;
  }
  return true;
}

// Adds the shown items directly below `parent` in creation order, then calls itself with each
// one's key for the next level. Children of a hidden item are never reached, so hiding a parent
// hides its whole subtree.
void ContextMenus::build(const std::string& extension, const Items& items,
                         const std::optional<std::string>& parent,
                         const shell::ContextMenuTarget& target,
                         std::vector<shell::ContextMenuEntry>& out) {
  for (const Item& item : items) {
    if (item.parent != parent || !shown(item, target)) continue;
    shell::ContextMenuEntry entry;
    entry.kind = item.kind;
    // `m_shown` is shared by all extensions in the menu and grows by one per entry, so numbers do
    // not repeat. The record is made before the recursion: a parent with two children takes 1, and
    // they take 2 and 3.
    entry.id = std::to_string(m_shown.size() + 1);
    m_shown[entry.id] = {extension, item.key};
    std::string title;
    for (std::size_t at = 0; at < item.title.size(); ++at) {
      // `compare` looks at two characters at most, so a lone `%` at the end is copied as it is.
      // With `alpha` selected, `Find %s` becomes `Find alpha`, and the extra step skips the `s`.
      if (item.title.compare(at, 2, "%s") == 0) {
        title += shortened(target.selection_text, kSelectionInTitle);
        ++at;
      } else {
        title += item.title[at];
      }
    }
    entry.title = std::move(title);
    entry.enabled = item.enabled;
    entry.checked = item.checked;
    build(extension, items, item.key, target, entry.children);
    // A parent whose children are all hidden is shown as a plain item.
    out.push_back(std::move(entry));
  }
}

std::vector<shell::ContextMenuEntry> ContextMenus::entries(
    const shell::ContextMenuTarget& target,
    const std::function<std::string(std::string_view extension)>& name) {
  // Cleared once, ahead of the loop: clearing per extension would restart the numbers at 1 and
  // lose the entries of the extensions before.
  m_shown.clear();
  std::vector<shell::ContextMenuEntry> out;
  for (const auto& [extension, items] : m_items) {
    std::vector<shell::ContextMenuEntry> own;
    build(extension, items, std::nullopt, target, own);
    // Only top-level entries count, so one item with five children stands without a group. A group
    // gets no record in `m_shown`, since it stands for no item.
    if (own.size() == 1) {
      out.push_back(std::move(own.front()));
    } else if (own.size() > 1) {
      shell::ContextMenuEntry group;
      group.title = name(extension);
      group.children = std::move(own);
      out.push_back(std::move(group));
    }
  }
  return out;
}

std::optional<ContextMenus::Click> ContextMenus::chosen(std::string_view id,
                                                        const shell::ContextMenuTarget& target) {
  auto shown_entry = m_shown.find(id);
  if (shown_entry == m_shown.end()) return std::nullopt;
  const auto [extension, key] = shown_entry->second;
  auto items = m_items.find(extension);
  if (items == m_items.end()) return std::nullopt;
  // Looked up afresh, because the item may have been removed or disabled since the menu was built.
  auto found = std::find_if(items->second.begin(), items->second.end(),
                            [&wanted = key](const Item& item) { return item.key == wanted; });
  if (found == items->second.end() || !found->enabled) return std::nullopt;
  Value info = Value::object();
  info.set("menuItemId", found->id);
  if (found->parent) {
    for (const Item& item : items->second) {
      if (item.key == *found->parent) info.set("parentMenuItemId", item.id);
    }
  }
  info.set("editable", target.editable);
  info.set("pageUrl", target.page_url);
  if (target.frame_id != 0 || (!target.frame_url.empty() && target.frame_url != target.page_url)) {
    info.set("frameUrl", target.frame_url);
  }
  info.set("frameId", target.frame_id);
  if (!target.selection_text.empty()) info.set("selectionText", target.selection_text);
  if (!target.link_url.empty()) info.set("linkUrl", target.link_url);
  if (!target.src_url.empty()) info.set("srcUrl", target.src_url);
  using Media = shell::ContextMenuTarget::Media;
  if (target.media != Media::None) {
    info.set("mediaType", target.media == Media::Image   ? "image"
                          : target.media == Media::Video ? "video"
                                                         : "audio");
  }
  if (found->kind == Kind::Checkbox || found->kind == Kind::Radio) {
    // Read before any change, as the radio branch clears the chosen item along with its group.
    const bool was = found->checked;
    if (found->kind == Kind::Checkbox) {
      found->checked = !was;
    } else {
      // The radio items next to it under the same parent form its group.
      auto first = found;
      // Steps back to the start of an unbroken run in `items`; the next loop goes forward to its
      // end. With radio items a, b, c, a normal item d and a radio item e, all at the top level,
      // choosing b clears a to c, sets b and leaves e alone.
      while (first != items->second.begin() && std::prev(first)->kind == Kind::Radio &&
             std::prev(first)->parent == found->parent) {
        --first;
      }
      for (auto at = first;
           at != items->second.end() && at->kind == Kind::Radio && at->parent == found->parent;
           ++at) {
        at->checked = false;
      }
      found->checked = true;
    }
    info.set("wasChecked", was);
    info.set("checked", found->checked);
  }
  return Click{extension, std::move(info)};
}

}  // namespace vimo::extensions
