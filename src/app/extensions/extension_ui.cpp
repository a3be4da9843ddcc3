/*
 * Routes extensions' API requests to the menu, action, command and notification parts, and turns
 * what the user does into API events. A request passes through the parts in a fixed order until
 * one returns an answer. In the other direction a chosen menu item, a pressed key or a chosen
 * action ends in fire(), which wraps the name and arguments as JSON text, or in a popup page.
 * Manifests are read on the first loaded() for an extension and again on reloaded(), and both hand
 * the current command keys to the set_keys port.
 */
#include "app/extensions/extension_ui.h"

#include <utility>

#include "app/extensions/api_args.h"
#include "base/json/record.h"

namespace vimo::extensions {

using json::Value;

std::string api_event(std::string_view name, Value args) {
  Value event = Value::object();
  event.set("type", "api.event");
  event.set("name", std::string(name));
  event.set("args", std::move(args));
  // Inserted order keeps type, name and args in the sequence they were set above.
  return json::write_compact(event, json::KeyOrder::Inserted);
}

Value tab_value(const TabInfo& tab) {
  Value value = Value::object();
  value.set("id", tab.id);
  // Index, window and the active flags are constants: each app window is described as the one
  // active tab of window 1, and only the id tells two of them apart.
  value.set("index", 0);
  value.set("windowId", 1);
  value.set("active", true);
  value.set("highlighted", true);
  value.set("pinned", false);
  value.set("incognito", tab.incognito);
  value.set("url", tab.url);
  value.set("title", tab.title);
  return value;
}

// m_ports is declared before m_notifications, so it is already filled when the notifier is taken
// from it. Both callbacks capture this, so the object must stay where it was built.
ExtensionUi::ExtensionUi(Ports ports)
    : m_ports(std::move(ports)),
      m_notifications(
          m_ports.notifier,
          [this](std::string_view extension) -> std::optional<std::filesystem::path> {
            const shell::HostedExtension* loaded = m_ports.loaded(extension);
            if (!loaded) return std::nullopt;
            return loaded->folder;
          },
          [this](std::string_view extension, std::string_view name, Value args) {
            fire(extension, name, std::move(args));
          }) {}

void ExtensionUi::fire(std::string_view extension, std::string_view name, Value args) {
  m_ports.fire(extension, api_event(name, std::move(args)));
}

void ExtensionUi::reserve_keys(std::vector<shell::KeyCombo> keys) {
  m_commands.reserve(std::move(keys));
}

void ExtensionUi::loaded(const std::vector<shell::HostedExtension>& extensions) {
  for (const shell::HostedExtension& extension : extensions) {
    // An id already in m_seen is skipped, so a repeated publication does not read its manifest
    // again; only reloaded() does that.
    if (!m_seen.insert(extension.id).second) continue;
    m_actions.loaded(extension);
    m_commands.loaded(extension);
  }
  // The keys are handed over even when the list brought no new extension.
  m_ports.set_keys(m_commands.keys());
}

void ExtensionUi::reloaded(std::string_view extension) {
  // The menu items go even if the extension can no longer be found; the action and commands need
  // its manifest and are left as they are in that case.
  m_menus.drop(extension);
  if (const shell::HostedExtension* loaded = m_ports.loaded(extension)) {
    m_actions.loaded(*loaded);
    m_commands.loaded(*loaded);
    m_ports.set_keys(m_commands.keys());
  }
}

Handler ExtensionUi::handler() {
  return [this](const Call& call, const Responder& reply) { answer(call, reply); };
}

void ExtensionUi::answer(const Call& call, const Responder& reply) {
  const std::string& id = call.source.extension_id;
  const std::string& method = call.method();
  // Each part returns none for a method it does not know, which lets the next one try. The first
  // answer wins, and a method that all four decline gets the unknown-method reply.
  std::optional<std::string> answer = m_menus.handle(id, method, call.args());
  if (!answer) answer = m_actions.handle(id, method, call.args());
  if (!answer) {
    answer = m_commands.handle(id, method, call.args());
    // A command method other than getAll may have changed a shortcut, so the key set is handed
    // over again before the extension gets its reply.
    if (answer && method != "commands.getAll") m_ports.set_keys(m_commands.keys());
  }
  if (!answer) answer = m_notifications.handle(id, method, call.args());
  reply(answer ? std::move(*answer) : unknown_method(method));
}

std::vector<shell::ContextMenuEntry> ExtensionUi::context_menu(
    const shell::ContextMenuTarget& target) {
  // The callback supplies an extension's display name: the manifest's "name", or the id when the
  // extension is not loaded, its manifest is not a readable object, or the name is missing or
  // empty.
  return m_menus.entries(target, [this](std::string_view extension) {
    const shell::HostedExtension* loaded = m_ports.loaded(extension);
    if (!loaded) return std::string(extension);
    auto manifest = json::read(loaded->manifest, json::any());
    if (manifest && manifest->kind() == Value::Kind::Object) {
      if (auto name = member_string(*manifest, "name"); name && !name->empty()) return *name;
    }
    return std::string(extension);
  });
}

void ExtensionUi::context_menu_chosen(const std::string& id, const shell::ContextMenuTarget& target,
                                      const TabInfo& tab) {
  auto click = m_menus.chosen(id, target);
  if (!click) return;
  Value args = Value::array();
  // The listener's arguments are positional: the click's info first, then the tab.
  args.push_back(std::move(click->info));
  args.push_back(tab_value(tab));
  fire(click->extension, "menus.onClicked", std::move(args));
}

void ExtensionUi::key_pressed(const shell::KeyCombo& key, const TabInfo& tab) {
  auto command = m_commands.command_for(key);
  if (!command) return;
  // A command that stands for the action takes the same path as a menu choice, and no
  // commands.onCommand event is sent for it.
  if (opens_popup(command->second)) {
    action_chosen(command->first, tab);
    return;
  }
  Value args = Value::array();
  args.push_back(command->second);
  args.push_back(tab_value(tab));
  fire(command->first, "commands.onCommand", std::move(args));
}

bool ExtensionUi::action_chosen(std::string_view extension, const TabInfo& tab) {
  if (!m_actions.has_action(extension)) return false;
  // A disabled action still counts as handled. Returning false here would make
  // Extensions::open_page fall through to the extension's options page.
  if (!m_actions.enabled(extension, tab.id)) return true;
  if (auto popup = m_actions.popup(extension, tab.id)) {
    m_ports.show_page(extension, *popup);
    return true;
  }
  const shell::HostedExtension* loaded = m_ports.loaded(extension);
  // A manifest of version 2 with only a page action hears it as a page action's click.
  std::string name = "action.onClicked";
  // All three conditions are needed: a manifest with both browser_action and page_action keeps
  // action.onClicked, as does one that cannot be read.
  if (loaded) {
    auto manifest = json::read(loaded->manifest, json::any());
    if (manifest && manifest->kind() == Value::Kind::Object && !manifest->find("action") &&
        !manifest->find("browser_action") && manifest->find("page_action")) {
      name = "pageAction.onClicked";
    }
  }
  fire(extension, name, Value::array().push_back(tab_value(tab)));
  return true;
}

}  // namespace vimo::extensions
