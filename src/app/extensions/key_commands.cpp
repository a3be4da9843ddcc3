/*
 * Reads shortcut text from extension manifests into key combos, writes combos back as text, and
 * keeps each extension's commands with the key they hold now. Loading an extension rebuilds its
 * list and hands out suggested keys, while the API requests list commands, change them or put the
 * suggestion back. Both ways of giving a key ask free() first, which looks at the reserved keys
 * and at every other command. That check happens only when a key is assigned, so the reserved keys
 * have to be set before extensions load. Lookups for pressed keys read the assigned keys alone,
 * not the suggestions.
 */
#include "app/extensions/key_commands.h"

#include <algorithm>
#include <array>

#include "app/extensions/api_args.h"
#include "base/json/record.h"

namespace vimo::extensions {

namespace {

using json::Value;

// Manifest key names and ours, where they differ.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kNamedKeys = {{
    {"Comma", ","},
    {"Period", "."},
    {"Space", "Space"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
}};

// Accepts F1 to F12. The length check keeps a lone "F" out, so that it stays a letter key, and
// holds the number to two digits; "F05" is refused for its leading zero although it counts to 5.
bool function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
  int number = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 12 && key[1] != '0';
}

}  // namespace

// Splits at each plus sign: every part but the last must be a modifier, and the last is the key.
// "Ctrl+Shift+Y" is read from positions 0, 5 and 11. Names match by exact case, so "ctrl+Y" gives
// nothing.
std::optional<shell::KeyCombo> read_command_key(std::string_view text) {
  shell::KeyCombo combo;
  std::string key;
  std::size_t start = 0;
  // The bound includes the end of the text, so "Ctrl+" and empty text get one pass with an empty
  // part, which matches no key and is refused below.
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const bool last = plus == std::string_view::npos;
    if (!last) {
      unsigned bit = 0;
      if (part == "Ctrl" || part == "Command" || part == "MacCtrl") {
        bit = shell::kModControl;
      } else if (part == "Alt") {
        bit = shell::kModAlt;
      } else if (part == "Shift") {
        bit = shell::kModShift;
      }
      // A repeated modifier is refused like an unknown one. Ctrl, Command and MacCtrl share a bit,
      // so "Ctrl+Command+K" fails here too.
      if (bit == 0 || (combo.modifiers & bit) != 0) return std::nullopt;
      combo.modifiers |= bit;
      start = plus + 1;
      continue;
    }
    if ((part.size() == 1 &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= '0' && part[0] <= '9'))) ||
        function_key(part)) {
      key = std::string(part);
    } else {
      for (const auto& [name, ours] : kNamedKeys) {
        if (part == name) key = std::string(ours);
      }
    }
    break;
  }
  if (key.empty()) return std::nullopt;
  // Shift alone, or no modifier, would take keys the page types with.
  const bool held = (combo.modifiers & (shell::kModControl | shell::kModAlt)) != 0;
  // "F5" and "Ctrl+F5" pass; "Shift+F5" does not, since a function key without Ctrl or Alt must
  // stand entirely alone.
  if (!held && !(function_key(key) && combo.modifiers == 0)) return std::nullopt;
  combo.key = std::move(key);
  return combo;
}

// Modifiers come out in a fixed order whatever the manifest wrote: "Shift+Command+Comma" is read
// and then shown as "Ctrl+Shift+Comma".
std::string command_key_text(const shell::KeyCombo& key) {
  std::string text;
  if (key.modifiers & shell::kModControl) text += "Ctrl+";
  if (key.modifiers & shell::kModAlt) text += "Alt+";
  if (key.modifiers & shell::kModShift) text += "Shift+";
  for (const auto& [name, ours] : kNamedKeys) {
    if (key.key == ours) return text + std::string(name);
  }
  return text + key.key;
}

// The command's own key does not count against it, so an update that repeats the present shortcut
// succeeds.
bool KeyCommands::free(const shell::KeyCombo& key, std::string_view extension,
                       std::string_view command) const {
  if (std::find(m_reserved.begin(), m_reserved.end(), key) != m_reserved.end()) return false;
  for (const auto& [id, commands] : m_commands) {
    for (const Command& other : commands) {
      if (other.key == key && !(id == extension && other.name == command)) return false;
    }
  }
  return true;
}

void KeyCommands::loaded(const shell::HostedExtension& extension) {
  auto place = std::find_if(m_commands.begin(), m_commands.end(),
                            [&](const auto& entry) { return entry.first == extension.id; });
  // An extension loaded again keeps its old place in the list, and with it its turn in keys() and
  // command_for().
  if (place == m_commands.end()) {
    m_commands.emplace_back(extension.id, std::vector<Command>());
    place = std::prev(m_commands.end());
  }
  // Cleared before the manifest is read: one that cannot be read leaves the extension without
  // commands, and its former keys become free for others.
  place->second.clear();
  auto manifest = json::read(extension.manifest, json::any());
  if (!manifest || manifest->kind() != Value::Kind::Object) return;
  const Value* commands = manifest->find("commands");
  if (!commands || commands->kind() != Value::Kind::Object) return;
  std::vector<Command> read;
  for (const auto& [name, declared] : commands->members()) {
    if (declared.kind() != Value::Kind::Object) continue;
    Command command;
    command.name = name;
    command.description = member_string(declared, "description").value_or("");
    if (const Value* suggested = declared.find("suggested_key")) {
      std::optional<std::string> text;
      if (suggested->kind() == Value::Kind::String) {
        text = suggested->as_string();
      } else {
        // The default is used only when there is no Linux text. A Linux suggestion that
        // read_command_key() refuses does not fall back to it, and the command then has no
        // suggestion.
        text = member_string(*suggested, "linux");
        if (!text) text = member_string(*suggested, "default");
      }
      if (text) command.suggested = read_command_key(*text);
    }
    read.push_back(std::move(command));
  }
  // The list goes in before keys are handed out, so that free() sees those just given to earlier
  // commands of this extension: of two suggesting "Alt+K", the first in the list gets it.
  // Shortcuts set by an earlier update are gone after this.
  place->second = std::move(read);
  for (Command& command : place->second) {
    if (command.suggested && free(*command.suggested, extension.id, command.name)) {
      command.key = command.suggested;
    }
  }
}

std::optional<std::string> KeyCommands::handle(std::string_view extension, std::string_view method,
                                               const Value& args) {
  if (method != "commands.getAll" && method != "commands.update" && method != "commands.reset") {
    return std::nullopt;
  }
  auto place = std::find_if(m_commands.begin(), m_commands.end(),
                            [&](const auto& entry) { return entry.first == extension; });
  // An extension without an entry works on this empty list: getAll answers with an empty array,
  // and the other two report an unknown command.
  std::vector<Command> none;
  std::vector<Command>& commands = place == m_commands.end() ? none : place->second;
  if (method == "commands.getAll") {
    Value list = Value::array();
    for (const Command& command : commands) {
      Value entry = Value::object();
      entry.set("name", command.name);
      entry.set("description", command.description);
      entry.set("shortcut", command.key ? command_key_text(*command.key) : std::string());
      list.push_back(std::move(entry));
    }
    return value_reply(std::move(list));
  }
  const Value* first = arg_at(args, 0);
  std::optional<std::string> name;
  // Reset takes the name as a bare string, update as a member of an object. Once a name is found,
  // the first argument is known to exist, which the update below relies on.
  if (method == "commands.reset") {
    if (first && first->kind() == Value::Kind::String) name = first->as_string();
  } else if (first) {
    name = member_string(*first, "name");
  }
  if (!name) return error_reply("A command name is needed");
  auto command = std::find_if(commands.begin(), commands.end(),
                              [&](const Command& c) { return c.name == *name; });
  if (command == commands.end()) return error_reply("Unknown command \"" + *name + "\"");
  if (method == "commands.reset") {
    // Its own key is given up first. When another command holds the suggestion by now, this one
    // ends with no key and the reply is still a success.
    command->key.reset();
    if (command->suggested && free(*command->suggested, extension, command->name)) {
      command->key = command->suggested;
    }
    return value_reply(Value());
  }
  // Checked before anything changes: a bad shortcut leaves the command as it was.
  std::optional<std::optional<shell::KeyCombo>> key;
  // Three outcomes: a missing or null shortcut leaves the outer optional empty and the key
  // unchanged, empty text sets an empty inner one that removes the key, and valid text carries the
  // new combo.
  if (const Value* shortcut = first->find("shortcut"); shortcut && !shortcut->is_null()) {
    if (shortcut->kind() != Value::Kind::String) return error_reply("The shortcut must be text");
    if (shortcut->as_string().empty()) {
      key = std::optional<shell::KeyCombo>();
    } else {
      auto read = read_command_key(shortcut->as_string());
      if (!read) return error_reply("Invalid shortcut \"" + shortcut->as_string() + "\"");
      if (!free(*read, extension, command->name)) {
        return error_reply("The shortcut \"" + shortcut->as_string() + "\" is already in use");
      }
      key = read;
    }
  }
  if (auto description = member_string(*first, "description")) command->description = *description;
  if (key) command->key = *key;
  return value_reply(Value());
}

std::vector<shell::KeyCombo> KeyCommands::keys() const {
  std::vector<shell::KeyCombo> out;
  for (const auto& [id, commands] : m_commands) {
    for (const Command& command : commands) {
      if (command.key) out.push_back(*command.key);
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> KeyCommands::command_for(
    const shell::KeyCombo& key) const {
  for (const auto& [id, commands] : m_commands) {
    for (const Command& command : commands) {
      // A command without a key never equals a combo, so it is passed over.
      if (command.key == key) return std::pair{id, command.name};
    }
  }
  return std::nullopt;
}

}  // namespace vimo::extensions
