#pragma once

// A command's arguments: one JSON object as the page sent it, read into a declared record
// (json::RecordType) with the shell's texts. The record's fields are read in declaration order,
// which is the order the command needs them: the first that is missing gives
// "command {command} missing required key {key}", the first whose value is of the wrong type or
// range gives "invalid args `{key}` for command `{command}`: {reader's message}". Keys the record
// does not declare are skipped, and a key sent twice keeps its last value.
//
// The record as a whole is refused with the invalid-arguments text under the key `args` when it
// is not one JSON object, nests deeper than the reader's 128 levels, or is longer than
// kMaxArgumentBytes: such a call runs nothing, even a command whose keys are all optional.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "base/result.h"
#include "page_scripts/shell_names.h"

namespace vimo::bridge {

// The largest argument record a command reads. Every command of the program takes a few
// hundred bytes; the limit keeps a page from holding the main thread with one call. The bridge
// object in the page and the web-process module refuse what is longer already, with the same text.
inline constexpr std::size_t kMaxArgumentBytes = page_js::kBridgeMaxArguments;

// The key that errors about the argument record as a whole name.
inline constexpr std::string_view kWholeRecordKey = "args";

// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {message}". A message quoting what the page sent
// keeps only its first kMaxQuotedBytes bytes.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);

// Error texts quote at most this much of a value the page sent, then "...".
inline constexpr std::size_t kMaxQuotedBytes = 200;
// `text` itself when it is short, else its first kMaxQuotedBytes bytes (never cutting a UTF-8
// sequence) and "...".
std::string quoted_prefix(std::string_view text);

// The value of a field kept as its JSON text, for values read later by their own reader.
json::Codec<std::string> raw_json();

namespace detail {
// Finds the value text of each field of a record in the argument object: one entry per field,
// none where the key is absent. `field_index` says which field a key belongs to.
Result<std::vector<std::optional<std::string_view>>> field_values(
    std::string_view command, std::string_view args_json, std::size_t fields,
    const std::function<std::optional<std::size_t>(std::string_view key)>& field_index);
}  // namespace detail

template <typename Args>
Result<Args> read_arguments(std::string_view command, std::string_view args_json,
                            const json::RecordType<Args>& type) {
  auto values =
      detail::field_values(command, args_json, type.size(),
                           [&type](std::string_view key) { return type.field_index(key); });
  if (!values) return fail(values.error());
  Args args{};
  for (std::size_t field = 0; field < type.size(); ++field) {
    const std::optional<std::string_view>& value = (*values)[field];
    if (!value) {
      if (!type.fill_missing(field, args)) return fail(missing_key_text(command, type.key(field)));
      continue;
    }
    // The value is read as one taken out of the object, so errors carry no position.
    json::Reader reader(*value, json::Origin::ParsedValue);
    if (auto read = type.read_field(field, reader, args); !read) {
      return fail(invalid_args_text(type.key(field), command, read.error().message));
    }
  }
  return args;
}

}  // namespace vimo::bridge
