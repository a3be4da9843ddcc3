/*
 * Keeps the app windows that act as tabs and turns them into what one extension may see of them:
 * JSON tab and window objects, and events. A tab counts only while its weak window pointer locks
 * and the window is not closed; dead entries stay in the list until prune() drops them. Events
 * pass through emit_all(), which has the arguments made anew for each loaded extension, since
 * addresses and titles depend on its permissions. settle() compares the active tab and the focus
 * with what was last told, so it belongs after a change of either.
 */
#include "app/extensions/tab_model.h"

#include <algorithm>
#include <utility>

#include "app/extensions/api_args.h"
#include "app/extensions/host.h"
#include "app/extensions/tab_helpers.h"
#include "base/url/url.h"

namespace vimo::extensions {

namespace {

using json::Value;
using tab_helpers::event_text_args;

// The first match wins: a window both minimized and maximized is told as "minimized".
std::string state_name(const shell::Window& window) {
  if (window.is_minimized()) return "minimized";
  if (window.is_fullscreen()) return "fullscreen";
  if (window.is_maximized()) return "maximized";
  return "normal";
}

}  // namespace

// The returned pointer keeps the window alive while the caller holds it. A closed window that
// someone still owns counts as gone, like an expired one.
std::shared_ptr<shell::Window> TabModel::live(const Tab& tab) {
  auto window = tab.window.lock();
  if (!window || window->is_closed()) return nullptr;
  return window;
}

// In list order, which gives tabs their index. The pointers lead into `tabs`, so they hold only
// until an entry is added or erased.
std::vector<const TabModel::Tab*> TabModel::live_tabs() const {
  std::vector<const Tab*> out;
  for (const Tab& tab : tabs) {
    if (live(tab)) out.push_back(&tab);
  }
  return out;
}

TabModel::Tab* TabModel::find(std::int64_t id) {
  for (Tab& tab : tabs) {
    if (tab.id == id && live(tab)) return &tab;
  }
  return nullptr;
}

// Compares addresses only, so it may return a tab whose window is closed; callers test live()
// before using the window.
TabModel::Tab* TabModel::find(const shell::Window& window) {
  for (Tab& tab : tabs) {
    if (tab.key == &window) return &tab;
  }
  return nullptr;
}

const TabModel::Tab* TabModel::active_tab() const {
  const auto all = live_tabs();
  for (const Tab* tab : all) {
    if (live(*tab)->is_focused()) return tab;
  }
  return all.empty() ? nullptr : all.front();
}

bool TabModel::any_focused() const {
  const auto all = live_tabs();
  return std::any_of(all.begin(), all.end(),
                     [](const Tab* tab) { return live(*tab)->is_focused(); });
}

const std::string& TabModel::current_url(const Tab& tab) {
  return tab.url;
}

bool TabModel::is_loading(const Tab& tab) {
  if (tab.loading) return true;
  auto window = live(tab);
  return window && window->webview().is_loading();
}

// None for a reload, where the web view's address equals the shown one.
std::optional<std::string> TabModel::pending_url(const Tab& tab) {
  auto window = live(tab);
  if (!window || !is_loading(tab)) return std::nullopt;
  auto address = window->webview().url();
  if (!address || *address == tab.url) return std::nullopt;
  return address;
}

// `active` is the caller's word that this is the active tab, since activeTab covers no other.
// Without either permission, the shown address must parse and be within the extension's reach.
bool TabModel::sees(const shell::HostedExtension& extension, const Tab& tab, bool active) {
  if (permissions.has(extension, "tabs")) return true;
  if (active && permissions.has(extension, "activeTab")) return true;
  auto address = url::Url::parse(current_url(tab));
  return address && permissions.reaches(extension, *address);
}

bool TabModel::sees_pending(const shell::HostedExtension& extension, const std::string& pending) {
  if (permissions.has(extension, "tabs")) return true;
  auto address = url::Url::parse(pending);
  return address && permissions.reaches(extension, *address);
}

// `tab` must be an element of `tabs`, not a copy: its index and active state come from comparing
// addresses. Dead tabs are not counted, so a live tab behind one dead entry has index 0.
Value TabModel::tab_value(const shell::HostedExtension& extension, const Tab& tab) {
  const auto all = live_tabs();
  const auto place = std::find(all.begin(), all.end(), &tab);
  const Tab* active = active_tab();
  const bool is_active = active == &tab;
  auto window = live(tab);
  Value value = Value::object();
  value.set("id", tab.id);
  value.set("index", static_cast<std::int64_t>(place - all.begin()));
  value.set("windowId", kExtensionWindowId);
  value.set("active", is_active);
  value.set("highlighted", is_active);
  value.set("selected", is_active);
  value.set("pinned", false);
  value.set("audible", false);
  value.set("discarded", false);
  value.set("autoDiscardable", false);
  value.set("mutedInfo", Value::object().set("muted", false));
  value.set("incognito", window && window->webview().is_incognito());
  value.set("status", is_loading(tab) ? "loading" : "complete");
  if (window) {
    const shell::Size size = window->inner_size();
    value.set("width", static_cast<std::int64_t>(size.width));
    value.set("height", static_cast<std::int64_t>(size.height));
  }
  if (sees(extension, tab, is_active)) {
    value.set("url", tab.url);
    value.set("title", tab.title);
    if (!tab.favicon.empty()) value.set("favIconUrl", tab.favicon);
  }
  // Judged apart from the shown address: an extension that reaches only the next document gets
  // pendingUrl without url.
  if (auto pending = pending_url(tab); pending && sees_pending(extension, *pending)) {
    value.set("pendingUrl", *pending);
  }
  return value;
}

std::optional<Value> TabModel::window_value(const shell::HostedExtension& extension,
                                            bool populate) {
  const Tab* active = active_tab();
  if (!active) return std::nullopt;
  auto window = live(*active);
  const shell::Size size = window->inner_size();
  const shell::Position position = window->position();
  Value value = Value::object();
  value.set("id", kExtensionWindowId);
  value.set("focused", any_focused());
  value.set("top", static_cast<std::int64_t>(position.y));
  value.set("left", static_cast<std::int64_t>(position.x));
  value.set("width", static_cast<std::int64_t>(size.width));
  value.set("height", static_cast<std::int64_t>(size.height));
  value.set("incognito", window->webview().is_incognito());
  value.set("type", "normal");
  value.set("state", state_name(*window));
  value.set("alwaysOnTop", window->is_always_on_top());
  if (populate) {
    Value list = Value::array();
    for (const Tab* tab : live_tabs())
      list.push_back(tab_value(extension, *tab));
    value.set("tabs", std::move(list));
  }
  return value;
}

void TabModel::emit_all(
    std::string_view name,
    const std::function<std::optional<Value>(const shell::HostedExtension&)>& args) {
  Host* found = host ? host() : nullptr;
  if (!emit || !found) return;
  for (const std::string& id : found->loaded_ids()) {
    // Looked up again by id, and an extension that the host no longer has is passed over.
    const shell::HostedExtension* extension = found->loaded(id);
    if (!extension) continue;
    if (auto made = args(*extension)) emit(id, compact(event_text_args(name, std::move(*made))));
  }
}

void TabModel::settle() {
  const Tab* active = active_tab();
  const std::optional<std::int64_t> now = active ? std::optional(active->id) : std::nullopt;
  // Losing the last tab raises no event here but still resets last_active, so the next tab is told
  // without a previousTabId.
  if (now && now != last_active) {
    Value info = Value::object().set("tabId", *now).set("windowId", kExtensionWindowId);
    if (last_active && find(*last_active)) info.set("previousTabId", *last_active);
    emit_all("tabs.onActivated",
             [&](const shell::HostedExtension&) { return Value::array().push_back(info); });
  }
  last_active = now;
  // Focus moving from one tab's window to another gives 1 both times and no event; leaving the app
  // gives 1, then -1.
  const std::int64_t focus = any_focused() ? kExtensionWindowId : kWindowIdNone;
  if (focus != last_focus) {
    last_focus = focus;
    emit_all("windows.onFocusChanged",
             [&](const shell::HostedExtension&) { return Value::array().push_back(focus); });
  }
}

// Expects the tab to be dead or out of the list already, so an empty live list means it was the
// last one. window_open lets windows.onRemoved out once, even when several tabs go together.
void TabModel::removed(const Tab& tab) {
  const bool last = live_tabs().empty();
  emit_all("tabs.onRemoved", [&](const shell::HostedExtension&) {
    return Value::array().push_back(tab.id).push_back(
        Value::object().set("windowId", kExtensionWindowId).set("isWindowClosing", last));
  });
  if (last && window_open) {
    window_open = false;
    emit_all("windows.onRemoved", [](const shell::HostedExtension&) {
      return Value::array().push_back(kExtensionWindowId);
    });
  }
}

// Takes all dead tabs out before the first event, so listeners are told of the list as it now
// stands. Erasing moves the later entries: a Tab pointer taken earlier must not be used
// afterwards.
void TabModel::prune() {
  std::vector<Tab> gone;
  for (auto it = tabs.begin(); it != tabs.end();) {
    if (live(*it)) {
      ++it;
    } else {
      gone.push_back(std::move(*it));
      it = tabs.erase(it);
    }
  }
  for (const Tab& tab : gone)
    removed(tab);
}

void TabModel::changed(const Tab& tab, const Value& info) {
  const std::int64_t id = tab.id;
  emit_all("tabs.onUpdated", [&](const shell::HostedExtension& extension) -> std::optional<Value> {
    // Found again by id for each extension; once the tab is gone, the remaining ones are left out.
    const Tab* now = find(id);
    if (!now) return std::nullopt;
    const bool seen = sees(extension, *now, active_tab() == now);
    Value shown = Value::object();
    for (const json::Member& item : info.members()) {
      if (!seen && (item.key == "url" || item.key == "title" || item.key == "favIconUrl")) {
        continue;
      }
      shown.set(item.key, item.value);
    }
    // With status and url changed, an extension that does not see the tab gets status alone; with
    // only a title changed, it gets no event.
    if (shown.members().empty()) return std::nullopt;
    return Value::array()
        .push_back(id)
        .push_back(std::move(shown))
        .push_back(tab_value(extension, *now));
  });
}

void TabModel::pending_changed(const Tab& tab, const std::string& pending) {
  const std::int64_t id = tab.id;
  emit_all("tabs.onUpdated", [&](const shell::HostedExtension& extension) -> std::optional<Value> {
    const Tab* now = find(id);
    if (!now || !sees_pending(extension, pending)) return std::nullopt;
    return Value::array()
        .push_back(id)
        .push_back(Value::object().set("status", "loading"))
        .push_back(tab_value(extension, *now));
  });
}

}  // namespace vimo::extensions
