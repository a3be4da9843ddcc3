#pragma once

// The keyboard commands extensions declare in their manifests (`commands`): each one's shortcut
// (the Linux suggestion, else the default one), changed and reset by the extension, and the
// command a key pressed in an app window stands for. A key the app menu owns, or one another
// command took first, gives a command no shortcut. Main thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "shell/extensions.h"
#include "shell/key_combo.h"

namespace vimo::extensions {

// Reads a shortcut as manifests write it ("Ctrl+Shift+Y", "Alt+Comma", "F5"): Ctrl or Alt with a
// letter, digit or named key, Shift optionally beside them, or a function key alone.
std::optional<shell::KeyCombo> read_command_key(std::string_view text);
// The same in the manifest's words.
std::string command_key_text(const shell::KeyCombo& key);

// The command that opens the extension's popup.
inline bool opens_popup(std::string_view command) {
  return command == "_execute_browser_action" || command == "_execute_action" ||
         command == "_execute_page_action";
}

class KeyCommands {
 public:
  // Keys that stay the app menu's.
  void reserve(std::vector<shell::KeyCombo> keys) { m_reserved = std::move(keys); }
  // Reads the extension's commands (again), with their suggested keys.
  void loaded(const shell::HostedExtension& extension);

  // Answers "commands.getAll", "commands.update" and "commands.reset" as reply JSON; none for
  // other methods.
  std::optional<std::string> handle(std::string_view extension, std::string_view method,
                                    const json::Value& args);

  // Every key that stands for a command now.
  [[nodiscard]] std::vector<shell::KeyCombo> keys() const;
  // The extension and command `key` stands for.
  [[nodiscard]] std::optional<std::pair<std::string, std::string>> command_for(
      const shell::KeyCombo& key) const;

 private:
  struct Command {
    std::string name;
    std::string description;
    std::optional<shell::KeyCombo> suggested;
    std::optional<shell::KeyCombo> key;
  };
  // Whether `key` is free for `command` of `extension`.
  [[nodiscard]] bool free(const shell::KeyCombo& key, std::string_view extension,
                          std::string_view command) const;

  std::vector<shell::KeyCombo> m_reserved;
  // In the order the extensions loaded: an earlier one keeps a key both want.
  std::vector<std::pair<std::string, std::vector<Command>>> m_commands;
};

}  // namespace vimo::extensions
