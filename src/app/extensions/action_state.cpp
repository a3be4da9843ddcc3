/*
 * Keeps the action state of each extension and answers the extension's calls that read or change
 * it. loaded() fills m_actions from the manifest and has to run before handle() can serve that
 * extension; handle() then updates the same map that popup(), enabled() and has_action() read. An
 * action has global values and sparse per-tab ones: a field set for a tab wins, an unset one falls
 * back to the global value. No lock is taken here, so callers must not overlap a change with
 * another call.
 */
#include "app/extensions/action_state.h"

#include <utility>

#include "app/extensions/api_args.h"
#include "base/json/record.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

using json::Value;

// The kind of action a method's namespace names.
std::optional<std::string_view> kind_of(std::string_view ns) {
  // Both names share one entry, so a value set through "browserAction" is read back through
  // "action".
  if (ns == "action" || ns == "browserAction") return "action";
  if (ns == "pageAction") return "pageAction";
  return std::nullopt;
}

// A popup as the extension names it: relative, absolute under its own base, or "" for none.
std::string popup_path(std::string_view extension, std::string text) {
  // Popups are stored relative to the extension's base, so the absolute address of popup.html,
  // "/popup.html" and "popup.html" all become "popup.html". An address under another base does not
  // match the prefix and is kept whole.
  const std::string base = "webkit-extension://" + page_host(extension) + "/";
  if (text.starts_with(base)) text.erase(0, base.size());
  while (text.starts_with('/'))
    text.erase(0, 1);
  return text;
}

// "#rgb" and "#rrggbb" as the [r, g, b, a] array browsers answer with; other colours are kept as
// given.
Value color_value(const Value& color) {
  if (color.kind() != Value::Kind::String) return color;
  const std::string& text = color.as_string();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<int> parts;
  // In the short form each digit stands for itself doubled, which is a multiplication by 17:
  // "#08f" gives 0, 136, 255. The long form takes pairs: "#1a2b3c" gives 26, 43, 60. Alpha is
  // always 255.
  if (text.size() == 4 && text[0] == '#') {
    for (std::size_t i = 1; i < 4; ++i)
      parts.push_back(hex(text[i]) * 17);
  } else if (text.size() == 7 && text[0] == '#') {
    for (std::size_t i = 1; i < 7; i += 2)
      parts.push_back(hex(text[i]) * 16 + hex(text[i + 1]));
  }
  if (parts.size() != 3 || parts[0] < 0 || parts[1] < 0 || parts[2] < 0) return color;
  Value out = Value::array();
  for (int part : parts)
    out.push_back(part);
  out.push_back(255);
  return out;
}

}  // namespace

void ActionState::loaded(const shell::HostedExtension& extension) {
  auto manifest = json::read(extension.manifest, json::any());
  auto& actions = m_actions[extension.id];
  // Loading again starts afresh, so values set at run time, per tab as well as global, are
  // dropped. If the manifest cannot be read, the empty entry stays and the extension counts as
  // having no action.
  actions.clear();
  if (!manifest || manifest->kind() != Value::Kind::Object) return;
  auto declare = [&](const char* key, std::string_view kind) {
    const Value* action = manifest->find(key);
    if (!action || action->kind() != Value::Kind::Object) return;
    // Title, popup and badge get a value even when the manifest gives none, so later reads find an
    // empty text or a transparent colour. The icon stays unset without "default_icon".
    Action& state = actions[std::string(kind)];
    state.global.title = member_string(*action, "default_title").value_or("");
    state.global.popup =
        popup_path(extension.id, member_string(*action, "default_popup").value_or(""));
    state.global.badge_text = "";
    Value transparent = Value::array();
    for (int part = 0; part < 4; ++part)
      transparent.push_back(0);
    state.global.badge_color = std::move(transparent);
    if (const Value* icon = action->find("default_icon")) state.global.icon = *icon;
    // A page action shows only in the tabs it is shown in.
    state.global.enabled = kind == "action";
  };
  // The first two keys fill the same entry, so when a manifest has both, the title and popup of
  // "browser_action" replace those of "action", even with empty text.
  declare("action", "action");
  declare("browser_action", "action");
  declare("page_action", "pageAction");
}

const ActionState::Action* ActionState::find(std::string_view extension,
                                             std::string_view kind) const {
  auto found = m_actions.find(extension);
  if (found == m_actions.end()) return nullptr;
  auto action = found->second.find(kind);
  return action == found->second.end() ? nullptr : &action->second;
}

bool ActionState::has_action(std::string_view extension) const {
  return find(extension, "action") != nullptr || find(extension, "pageAction") != nullptr;
}

std::optional<std::string> ActionState::popup(std::string_view extension,
                                              std::optional<std::int64_t> tab) const {
  // A disabled action has no popup, whatever is stored for it. enabled() picks between the two
  // kinds in the same order as the lines below, so both look at the same action.
  if (!enabled(extension, tab)) return std::nullopt;
  const Action* action = find(extension, "action");
  if (!action) action = find(extension, "pageAction");
  if (!action) return std::nullopt;
  std::optional<std::string> popup = action->global.popup;
  if (tab) {
    // An empty text set for the tab counts as set: it hides the global popup, and the call then
    // gives none. Only an unset field lets the global popup through.
    if (auto values = action->tabs.find(*tab); values != action->tabs.end() && values->second.popup)
      popup = values->second.popup;
  }
  if (!popup || popup->empty()) return std::nullopt;
  return popup;
}

bool ActionState::enabled(std::string_view extension, std::optional<std::int64_t> tab) const {
  const Action* action = find(extension, "action");
  if (!action) action = find(extension, "pageAction");
  if (!action) return false;
  if (tab) {
    // The tab's own setting wins in both directions: a page action is off globally but on in a tab
    // where it was shown.
    if (auto values = action->tabs.find(*tab);
        values != action->tabs.end() && values->second.enabled) {
      return *values->second.enabled;
    }
  }
  return action->global.enabled.value_or(false);
}

std::optional<std::string> ActionState::handle(std::string_view extension, std::string_view method,
                                               const Value& args) {
  const auto dot = method.find('.');
  // None means the method is not an action method at all; once the namespace is recognised, every
  // outcome is a reply, errors included.
  if (dot == std::string_view::npos) return std::nullopt;
  auto kind = kind_of(method.substr(0, dot));
  if (!kind) return std::nullopt;
  const std::string_view name = method.substr(dot + 1);
  auto found = m_actions.find(extension);
  if (found == m_actions.end() || !found->second.contains(*kind)) {
    return error_reply("The extension has no " + std::string(method.substr(0, dot)));
  }
  Action& action = found->second.find(*kind)->second;

  // enable/disable/show/hide take a tab number; everything else a details object.
  if (name == "enable" || name == "disable" || name == "show" || name == "hide") {
    const bool on = name == "enable" || name == "show";
    const Value* tab = arg_at(args, 0);
    // Without a tab, enable and disable change the global value and leave tab values alone, so a
    // tab enabled on its own stays enabled after a global disable. show and hide have no global
    // form.
    if (!tab || tab->is_null()) {
      if (name == "show" || name == "hide") return error_reply("A tab is needed");
      action.global.enabled = on;
    } else if (auto number = integer_of(*tab)) {
      action.tabs[*number].enabled = on;
    } else {
      return error_reply("The tab must be a number");
    }
    return value_reply(Value());
  }

  const Value* details = arg_at(args, 0);
  if (details && !details->is_null() && details->kind() != Value::Kind::Object) {
    return error_reply("The details must be an object");
  }
  std::optional<std::int64_t> tab;
  if (details && !details->is_null()) {
    if (const Value* tab_value = details->find("tabId"); tab_value && !tab_value->is_null()) {
      // A tabId that is present but not an integer is refused rather than ignored, since ignoring
      // it would turn a change for one tab into a global one.
      tab = integer_of(*tab_value);
      if (!tab) return error_reply("The tab must be a number");
    }
  }
  // Indexing creates an entry for a tab not seen before, even for a getter. Its fields are unset,
  // so reads still fall back to the global values.
  Values& target = tab ? action.tabs[*tab] : action.global;
  // Takes a pointer to member so that title, popup and badge text share one lookup: the tab's
  // value, else the global one, else empty text.
  auto effective = [&](std::optional<std::string> Values::*field) -> std::string {
    if (tab) {
      if (auto values = action.tabs.find(*tab);
          values != action.tabs.end() && (values->second.*field)) {
        return *(values->second.*field);
      }
    }
    return (action.global.*field).value_or("");
  };
  // A setter's field: a string, or null to drop a tab's own value.
  auto set_text = [&](const char* key, std::optional<std::string> Values::*field,
                      bool as_popup) -> std::string {
    const Value* value = details ? details->find(key) : nullptr;
    if (!value) return error_reply(std::string("The details need \"") + key + "\"");
    if (value->is_null()) {
      // Null for a tab uncovers the global value again. Globally there is nothing beneath to
      // uncover, so the text becomes empty; the manifest's default does not come back.
      if (tab) {
        target.*field = std::nullopt;
      } else {
        target.*field = std::string();
      }
      return value_reply(Value());
    }
    if (value->kind() != Value::Kind::String) {
      return error_reply(std::string("\"") + key + "\" must be a string");
    }
    target.*field = as_popup ? popup_path(extension, value->as_string()) : value->as_string();
    return value_reply(Value());
  };

  if (name == "setTitle") return set_text("title", &Values::title, false);
  if (name == "getTitle") return value_reply(effective(&Values::title));
  if (name == "setPopup") return set_text("popup", &Values::popup, true);
  if (name == "getPopup") {
    // Adds back the base that popup_path took off, so the extension reads an absolute address
    // whichever form it set. No popup stays an empty text instead of becoming the bare base.
    const std::string popup = effective(&Values::popup);
    return value_reply(popup.empty() ? std::string()
                                     : "webkit-extension://" + page_host(extension) + "/" + popup);
  }
  if (name == "setBadgeText" && *kind == "action") {
    return set_text("text", &Values::badge_text, false);
  }
  if (name == "getBadgeText" && *kind == "action")
    return value_reply(effective(&Values::badge_text));
  if (name == "setBadgeBackgroundColor" && *kind == "action") {
    const Value* color = details ? details->find("color") : nullptr;
    if (!color) return error_reply("The details need \"color\"");
    // Null clears a tab's colour only; without a tab it falls through to the error below, unlike
    // the text setters, which accept it.
    if (color->is_null() && tab) {
      target.badge_color.reset();
    } else if (color->kind() == Value::Kind::String || color->kind() == Value::Kind::Array) {
      target.badge_color = color_value(*color);
    } else {
      return error_reply("\"color\" must be a string or an array");
    }
    return value_reply(Value());
  }
  if (name == "getBadgeBackgroundColor" && *kind == "action") {
    if (tab) {
      if (auto values = action.tabs.find(*tab);
          values != action.tabs.end() && values->second.badge_color) {
        return value_reply(*values->second.badge_color);
      }
    }
    return value_reply(action.global.badge_color.value_or(Value()));
  }
  if (name == "setIcon") {
    // Kept as given: the app shows no toolbar to draw it in.
    if (!details) return error_reply("The details need \"path\" or \"imageData\"");
    const Value* path = details->find("path");
    const Value* image = details->find("imageData");
    if (!path && !image) return error_reply("The details need \"path\" or \"imageData\"");
    // When both are given, the path is kept and the image data ignored.
    target.icon = path ? *path : *image;
    return value_reply(Value());
  }
  if (name == "isEnabled") {
    // Reads the action of the namespace called. enabled() would prefer "action" and could answer
    // for the wrong one when an extension has both kinds.
    bool on = action.global.enabled.value_or(false);
    if (tab) {
      if (auto values = action.tabs.find(*tab);
          values != action.tabs.end() && values->second.enabled) {
        on = *values->second.enabled;
      }
    }
    return value_reply(on);
  }
  // The badge methods called on "pageAction" also end here, because their branches require the
  // "action" kind.
  return unknown_method(method);
}

}  // namespace vimo::extensions
