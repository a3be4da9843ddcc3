#pragma once

// What the answers of the tabs, windows and scripting namespaces share: reading a request's
// arguments and writing the texts of their answers and events.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vimo::extensions::tab_helpers {

inline constexpr std::string_view kInvalid = "invalid request";

std::string compact(const json::Value& value);
std::string no_tab(std::int64_t id);
const json::Value* arg(const json::Value& args, std::size_t index);
std::optional<std::int64_t> integer(const json::Value* value);
const json::Value* member(const json::Value* object, std::string_view key);
std::optional<bool> flag(const json::Value* object, std::string_view key);
std::optional<std::string> text(const json::Value* object, std::string_view key);
json::Value event_text_args(std::string_view name, json::Value args);

}  // namespace vimo::extensions::tab_helpers
