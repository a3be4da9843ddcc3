#pragma once

// Reading an extension API request ({"method": ..., "args": [...]}) and its arguments, and writing
// its answer ({"value": ...} or {"error": ...}).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vimo::extensions {

// One message, as JSON text; a browser allows about this much.
inline constexpr std::size_t kMessageLimit = std::size_t{32} * 1024 * 1024;
// One request with a message in its envelope; no request of the extensions' API is larger, and
// none larger is read.
inline constexpr std::size_t kLargestRequest = kMessageLimit + 4096;
inline constexpr std::string_view kTooLarge = "The message is larger than 32 MiB";
// The answer to a text that is no request.
inline constexpr std::string_view kBadRequest =
    "The request is not a JSON object with a method and arguments";
// The answer to arguments a method cannot take.
inline constexpr std::string_view kInvalid = "invalid request";

struct ApiRequest {
  std::string method;
  json::Value args;  // an array
  // A large request's message (of runtime.sendMessage, tabs.sendMessage, port.post) as compact
  // JSON, written where the request was read, on a worker: the event that carries it to other
  // contexts is then put together without writing it again on the main thread.
  std::shared_ptr<const std::string> message = nullptr;
};

// Where the message is among the arguments of a method that carries one to other contexts.
std::optional<std::size_t> message_arg(std::string_view method);

// None for text that is not such a request.
std::optional<ApiRequest> read_api_request(std::string_view text);

std::string compact(const json::Value& value);
std::string error_reply(std::string_view text);
std::string value_reply(json::Value value);
std::string unknown_method(std::string_view method);

const json::Value* arg_at(const json::Value& args, std::size_t index);
// An integral number (a double with no fraction too, as scripts send them); none for null.
std::optional<std::int64_t> integer_of(const json::Value& value);
std::optional<std::int64_t> integer_of(const json::Value* value);
// A member of an object; none when `object` is null or no object.
const json::Value* member(const json::Value* object, std::string_view key);
std::optional<bool> flag(const json::Value* object, std::string_view key);
std::optional<std::string> text(const json::Value* object, std::string_view key);
std::optional<std::string> member_string(const json::Value& object, std::string_view key);

}  // namespace vimo::extensions
