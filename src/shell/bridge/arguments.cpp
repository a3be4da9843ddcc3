/*
 * Turns the page's argument text into one raw value per declared field and builds the error texts
 * for commands that cannot read it. The record is walked once from start to end, so a fault
 * anywhere refuses it before a single field is interpreted. Typed reading happens afterwards, on
 * the returned slices.
 */
#include "shell/bridge/arguments.h"

#include "base/json/reader.h"
#include "base/text/utf8.h"

namespace vimo::bridge {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + quoted_prefix(message);
}

std::string quoted_prefix(std::string_view text) {
  // Exactly 200 bytes pass unchanged; 201 bytes become at most 200 plus the three dots.
  if (text.size() <= kMaxQuotedBytes) return std::string(text);
  return std::string(text::utf8_prefix(text, kMaxQuotedBytes)) + "...";
}

json::Codec<std::string> raw_json() {
  return [](json::Reader& reader, std::string& out) -> json::Outcome {
    auto text = reader.read_raw();
    if (!text) return fail(text.error());
    out = std::string(*text);
    return {};
  };
}

namespace detail {

Result<std::vector<std::optional<std::string_view>>> field_values(
    std::string_view command, std::string_view args_json, std::size_t fields,
    const std::function<std::optional<std::size_t>(std::string_view key)>& field_index) {
  // Checked before the reader starts, so an oversized record costs no parsing; a record of exactly
  // the limit is still read.
  if (args_json.size() > kMaxArgumentBytes) {
    return fail(invalid_args_text(kWholeRecordKey, command, page_js::kBridgeTooLong));
  }
  auto refused = [command](const json::Error& error) {
    return invalid_args_text(kWholeRecordKey, command, error.message);
  };
  json::Reader reader(args_json, json::Origin::ParsedValue);
  if (auto begun = reader.begin_object("a map"); !begun) return fail(refused(begun.error()));
  std::vector<std::optional<std::string_view>> values(fields);
  for (;;) {
    auto key = reader.next_key();
    if (!key) return fail(refused(key.error()));
    if (!*key) break;
    // Every value is checked, also those of keys no field names, so that a record that is not
    // JSON, or nests too deep anywhere, runs nothing.
    auto value = reader.read_raw();
    if (!value) return fail(refused(value.error()));
    // A later duplicate overwrites the earlier slice: {"a":1,"a":2} leaves "2". The index is not
    // range-checked here, so field_index must return a number below `fields`.
    if (auto field = field_index(**key)) values[*field] = *value;
  }
  if (auto ended = reader.end_object(); !ended) return fail(refused(ended.error()));
  if (auto finished = reader.finish(); !finished) return fail(refused(finished.error()));
  return values;
}

}  // namespace detail
}  // namespace vimo::bridge
