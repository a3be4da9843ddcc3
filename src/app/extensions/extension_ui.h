#pragma once

// The parts of the extension API that reach the app's own surfaces: context-menu items
// (`menus`/`contextMenus`), keyboard commands (`commands`), desktop notifications
// (`notifications`) and the toolbar action's state (`action`, `browserAction`, `pageAction`),
// which the Extensions menu stands in for. Requests come from the extensions' own pages; what the
// user does goes back to them as API events. Main thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/action_state.h"
#include "app/extensions/api.h"
#include "app/extensions/context_menus.h"
#include "app/extensions/extension_notifications.h"
#include "app/extensions/key_commands.h"
#include "base/json/value.h"
#include "shell/extensions.h"
#include "shell/notifier.h"

namespace vimo::extensions {

// The event text the extension API in a page hears: {"type":"api.event","name":...,"args":[...]}.
std::string api_event(std::string_view name, json::Value args);

// A tab as the API describes an app window.
struct TabInfo {
  std::int64_t id = 0;
  std::string url;
  std::string title;
  bool incognito = false;
};
json::Value tab_value(const TabInfo& tab);

class ExtensionUi {
 public:
  struct Ports {
    shell::Notifier& notifier;
    // Hands an API event (JSON text) to the pages of an extension.
    std::function<void(std::string_view extension, std::string event)> fire;
    // A loaded extension, or null.
    std::function<const shell::HostedExtension*(std::string_view extension)> loaded;
    // The keys that stand for commands now.
    std::function<void(std::vector<shell::KeyCombo>)> set_keys;
    // Shows a page of the extension (its popup).
    std::function<void(std::string_view extension, const std::string& page)> show_page;
  };
  explicit ExtensionUi(Ports ports);

  // The extension was reloaded and its background starts afresh: its menu items go (it makes
  // them again) and its manifest's commands and action are read again.
  void reloaded(std::string_view extension);

  // Keys that stay the app menu's.
  void reserve_keys(std::vector<shell::KeyCombo> keys);
  // The host has loaded these extensions (again).
  void loaded(const std::vector<shell::HostedExtension>& extensions);

  // The namespaces it answers, each by handler().
  static constexpr std::array<std::string_view, 6> kNamespaces = {
      "menus", "commands", "notifications", "action", "browserAction", "pageAction"};
  Handler handler();

  // The extensions' entries for a context menu opened over `target` in `tab`.
  std::vector<shell::ContextMenuEntry> context_menu(const shell::ContextMenuTarget& target);
  void context_menu_chosen(const std::string& id, const shell::ContextMenuTarget& target,
                           const TabInfo& tab);
  // A command key was pressed in `tab`.
  void key_pressed(const shell::KeyCombo& key, const TabInfo& tab);
  // The user chose the extension's action (its Extensions menu item) in `tab`: its popup
  // opens, or without one the extension hears of the click. False for an extension without an
  // action.
  bool action_chosen(std::string_view extension, const TabInfo& tab);

 private:
  void fire(std::string_view extension, std::string_view name, json::Value args);
  void answer(const Call& call, const Responder& reply);

  Ports m_ports;
  ActionState m_actions;
  ContextMenus m_menus;
  KeyCommands m_commands;
  ExtensionNotifications m_notifications;
  // The extensions whose manifests have been read: the host publishes every loaded one again
  // each time another loads.
  std::set<std::string, std::less<>> m_seen;
};

}  // namespace vimo::extensions
