#include "shell/bridge/arguments.h"

#include <limits>

#include "base/json/reader.h"

namespace vimo::bridge {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

Arguments::Arguments(std::string command, std::string_view args_json)
    : m_command(std::move(command)) {
  json::Reader reader(args_json);
  if (!reader.begin_object("a map")) return;
  std::vector<std::pair<std::string, std::string>> values;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return;  // not JSON: no keys at all
    if (!*key) break;
    auto value = reader.read_raw();
    if (!value) return;
    std::pair<std::string, std::string> entry{std::move(**key), std::string(*value)};
    bool replaced = false;
    for (auto& existing : values) {
      if (existing.first == entry.first) {
        existing.second = std::move(entry.second);
        replaced = true;
      }
    }
    if (!replaced) values.push_back(std::move(entry));
  }
  if (!reader.end_object() || !reader.finish()) return;
  m_values = std::move(values);
}

Result<std::string_view> Arguments::raw(std::string_view key) const {
  for (const auto& [name, value] : m_values) {
    if (name == key) return std::string_view(value);
  }
  return fail(missing_key_text(m_command, key));
}

namespace {

// Reads one value taken out of the record, so errors carry no position, as the shell's do.
template <typename T, typename ReadFn>
Result<T> read_value(std::string_view raw, std::string_view key, std::string_view command,
                     ReadFn read) {
  json::Reader reader(raw, json::Origin::ParsedValue);
  auto value = read(reader);
  if (!value) return fail(invalid_args_text(key, command, value.error().message));
  return static_cast<T>(*value);
}

}  // namespace

Result<double> Arguments::f64(std::string_view key) const {
  auto text = raw(key);
  if (!text) return fail(text.error());
  return read_value<double>(*text, key, m_command, [](json::Reader& r) { return r.read_f64(); });
}

Result<std::string> Arguments::string(std::string_view key) const {
  auto text = raw(key);
  if (!text) return fail(text.error());
  return read_value<std::string>(*text, key, m_command,
                                 [](json::Reader& r) { return r.read_string(); });
}

Result<std::uint8_t> Arguments::u8(std::string_view key) const {
  auto text = raw(key);
  if (!text) return fail(text.error());
  return read_value<std::uint8_t>(*text, key, m_command, [](json::Reader& r) {
    return r.read_unsigned(std::numeric_limits<std::uint8_t>::max(), "u8");
  });
}

Result<bool> Arguments::boolean(std::string_view key) const {
  auto text = raw(key);
  if (!text) return fail(text.error());
  return read_value<bool>(*text, key, m_command, [](json::Reader& r) { return r.read_bool(); });
}

Result<std::optional<std::string>> Arguments::optional_string(std::string_view key) const {
  auto text = raw(key);
  if (!text) return std::optional<std::string>();
  json::Reader reader(*text, json::Origin::ParsedValue);
  auto null = reader.read_null();
  if (null && *null) return std::optional<std::string>();
  auto value = reader.read_string();
  if (!value) return fail(invalid_args_text(key, m_command, value.error().message));
  return std::optional<std::string>(std::move(*value));
}

}  // namespace vimo::bridge
