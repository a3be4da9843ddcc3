#pragma once

// A command's JSON argument record, read key by key in the order the command needs them, with
// the shell's texts for a missing key and for a value of the wrong type or range.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vimo::bridge {

// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {reader's message}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);

class Arguments {
 public:
  // `args_json` is the record as the page sent it. Anything but a JSON object has no keys, so
  // every required argument is then missing.
  Arguments(std::string command, std::string_view args_json);

  [[nodiscard]] Result<double> f64(std::string_view key) const;
  [[nodiscard]] Result<std::string> string(std::string_view key) const;
  [[nodiscard]] Result<std::uint8_t> u8(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  // A key that may be missing or null: none then.
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // The raw JSON text of `key`'s value, or the missing-key error; for records read by their own
  // reader.
  [[nodiscard]] Result<std::string_view> raw(std::string_view key) const;

 private:
  std::string m_command;
  // key -> value text as sent; a key sent twice keeps its last value.
  std::vector<std::pair<std::string, std::string>> m_values;
};

}  // namespace vimo::bridge
