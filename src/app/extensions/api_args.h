#pragma once

// Reading the arguments of an extension API request ({"method": ..., "args": [...]}) and writing
// its answer ({"value": ...} or {"error": ...}).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vimo::extensions {

struct ApiRequest {
  std::string method;
  json::Value args;
};

// None for text that is not such a request.
std::optional<ApiRequest> read_api_request(std::string_view text);

std::string error_reply(std::string_view text);
std::string value_reply(json::Value value);

const json::Value* arg_at(const json::Value& args, std::size_t index);
// An integral number (a double with no fraction too, as scripts send them).
std::optional<std::int64_t> integer_of(const json::Value& value);
std::optional<std::string> member_string(const json::Value& object, std::string_view key);

}  // namespace vimo::extensions
