#include "app/extensions/api_args.h"

#include <cmath>
#include <utility>

#include "base/json/record.h"

namespace vimo::extensions {

using json::Value;

std::optional<ApiRequest> read_api_request(std::string_view text) {
  auto parsed = json::read(text, json::any());
  if (!parsed || parsed->kind() != Value::Kind::Object) return std::nullopt;
  const Value* method = parsed->find("method");
  const Value* args = parsed->find("args");
  if (!method || method->kind() != Value::Kind::String || !args ||
      args->kind() != Value::Kind::Array) {
    return std::nullopt;
  }
  return ApiRequest{method->as_string(), *args};
}

std::string error_reply(std::string_view text) {
  return json::write_compact(Value::object().set("error", std::string(text)),
                             json::KeyOrder::Inserted);
}

std::string value_reply(Value value) {
  return json::write_compact(Value::object().set("value", std::move(value)),
                             json::KeyOrder::Inserted);
}

const Value* arg_at(const Value& args, std::size_t index) {
  if (args.kind() != Value::Kind::Array) return nullptr;
  return index < args.items().size() ? &args.items()[index] : nullptr;
}

std::optional<std::int64_t> integer_of(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      if (value.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(value.as_unsigned());
    case Value::Kind::Signed:
      return value.as_signed();
    case Value::Kind::Float: {
      const double number = value.as_double();
      if (std::trunc(number) != number || std::abs(number) > 9.0e15) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> member_string(const Value& object, std::string_view key) {
  if (object.kind() != Value::Kind::Object) return std::nullopt;
  const Value* value = object.find(key);
  if (!value || value->kind() != Value::Kind::String) return std::nullopt;
  return value->as_string();
}

}  // namespace vimo::extensions
