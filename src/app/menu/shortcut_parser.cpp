/*
 * Turns text such as "CmdOrCtrl+Shift+G" into modifier bits and one canonical key name.
 * parse_shortcut cuts the text at each "+" and compares every part with kModifiers; a part that is
 * no modifier goes to key_name, which knows single characters, named keys and function keys. A
 * part that neither accepts ends the parse with an error quoting it.
 */
#include "app/menu/shortcut_parser.h"

#include <array>
#include <optional>
#include <utility>

namespace vimo {

namespace {

// Changes only ASCII letters, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Spellings must be lower case, since they are compared with lowered text. Several share a bit, so
// "Ctrl+Control+A" is accepted and equals "Ctrl+A".
constexpr std::array<std::pair<std::string_view, unsigned>, 11> kModifiers{{
    {"cmdorctrl", shell::kModControl},
    {"commandorcontrol", shell::kModControl},
    {"ctrl", shell::kModControl},
    {"control", shell::kModControl},
    {"alt", shell::kModAlt},
    {"option", shell::kModAlt},
    {"shift", shell::kModShift},
    {"super", shell::kModSuper},
    {"cmd", shell::kModSuper},
    {"command", shell::kModSuper},
    {"meta", shell::kModSuper},
}};

// Lower-case spelling and the canonical name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kNamedKeys{{
    {"backspace", "Backspace"}, {"delete", "Delete"},     {"del", "Delete"},
    {"enter", "Enter"},         {"return", "Enter"},      {"escape", "Escape"},
    {"esc", "Escape"},          {"space", "Space"},       {"tab", "Tab"},
    {"insert", "Insert"},       {"home", "Home"},         {"end", "End"},
    {"pageup", "PageUp"},       {"pagedown", "PageDown"}, {"up", "Up"},
    {"arrowup", "Up"},          {"down", "Down"},         {"arrowdown", "Down"},
    {"left", "Left"},           {"arrowleft", "Left"},    {"right", "Right"},
    {"arrowright", "Right"},    {"plus", "Plus"},         {"minus", "-"},
}};

// "+" is absent because it divides the parts; that key is written "Plus".
constexpr std::string_view kPunctuation = "=-[];',./\\`";

std::optional<std::string> key_name(std::string_view part) {
  if (part.size() == 1) {
    const char c = part[0];
    // Letters become upper case, so "r" and "R" give the same key.
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(part);
    if (kPunctuation.find(c) != std::string_view::npos) return std::string(part);
    return std::nullopt;
  }
  const std::string name = lower(part);
  for (const auto& [spelling, canonical] : kNamedKeys) {
    if (name == spelling) return std::string(canonical);
  }
  // "f5" gives "F5"; "f05" is refused for its leading zero and "f25" for its range. At most two
  // digits are read, so the number cannot overflow.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      number = number * 10 + (name[i] - '0');
    }
    if (name[1] != '0' && number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

Result<shell::KeyCombo> parse_shortcut(std::string_view text) {
  if (text.empty()) return fail(std::string("the shortcut is empty"));
  shell::KeyCombo combo;
  bool have_key = false;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    // For "CmdOrCtrl+[" the first "+" is at 9, giving "CmdOrCtrl"; the search resumes at 10, finds
    // no more, and "[" is the last part. A trailing "+" leaves an empty last part, which is
    // refused.
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (part.empty()) return fail("empty part in '" + std::string(text) + "'");
    const std::string name = lower(part);
    bool modifier = false;
    for (const auto& [spelling, bit] : kModifiers) {
      if (name == spelling) {
        combo.modifiers |= bit;
        modifier = true;
      }
    }
    if (!modifier) {
      auto key = key_name(part);
      if (!key) return fail("unknown key or modifier '" + std::string(part) + "'");
      // A second key is an error; without this test it would silently replace the first.
      if (have_key) return fail("more than one key in '" + std::string(text) + "'");
      combo.key = std::move(*key);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers alone, as in "Ctrl+Shift".
  if (!have_key) return fail("no key in '" + std::string(text) + "'");
  return combo;
}

}  // namespace vimo
