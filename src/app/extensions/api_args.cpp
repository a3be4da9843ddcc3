/*
 * Turns request text into a method and its argument array, and writes answers as compact JSON. The
 * readers below it let handlers pick values out of untyped arguments: they give null or none for
 * anything missing or of the wrong kind, so lookups can be chained without a check at each step.
 */
#include "app/extensions/api_args.h"

#include <cmath>
#include <utility>

#include "base/json/record.h"

namespace vimo::extensions {

using json::Value;

namespace {

// The arguments are an array, whatever they hold.
json::Codec<Value> argument_list() {
  // Reads the whole value before checking its kind; anything but an array fails the entire
  // request.
  return [](json::Reader& reader, Value& out) -> json::Outcome {
    auto value = reader.read_value();
    if (!value) return fail(value.error());
    if (value->kind() != Value::Kind::Array) return fail(reader.error("args is not an array"));
    out = std::move(*value);
    return {};
  };
}

const json::RecordType<ApiRequest>& request_type() {
  static const auto type = json::RecordType<ApiRequest>("ApiRequest")
                               .field("method", &ApiRequest::method)
                               .field("args", &ApiRequest::args, argument_list());
  return type;
}

}  // namespace

std::optional<ApiRequest> read_api_request(std::string_view text) {
  // An object only: the record's array form is no request of the page script.
  const auto start = text.find_first_not_of(" \t\r\n");
  // Text that is empty or only whitespace is refused here too.
  if (start == std::string_view::npos || text[start] != '{') return std::nullopt;
  auto parsed = json::read(text, request_type());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The index counts from 0: runtime.sendMessage carries its message first, the other two as their
// second argument.
std::optional<std::size_t> message_arg(std::string_view method) {
  if (method == "runtime.sendMessage") return 0;
  if (method == "tabs.sendMessage" || method == "port.post") return 1;
  return std::nullopt;
}

std::string compact(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Inserted);
}

std::string error_reply(std::string_view text) {
  return compact(Value::object().set("error", std::string(text)));
}

std::string value_reply(Value value) {
  return compact(Value::object().set("value", std::move(value)));
}

std::string unknown_method(std::string_view method) {
  return error_reply("Unknown method " + std::string(method));
}

// Null covers both an index past the end and arguments that are no array.
const Value* arg_at(const Value& args, std::size_t index) {
  if (args.kind() != Value::Kind::Array) return nullptr;
  return index < args.items().size() ? &args.items()[index] : nullptr;
}

// 3 and 3.0 both give 3, while 2.5 gives none. Unsigned values above INT64_MAX are refused, as
// they would not fit the result.
std::optional<std::int64_t> integer_of(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      if (value.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(value.as_unsigned());
    case Value::Kind::Signed:
      return value.as_signed();
    case Value::Kind::Float: {
      const double number = value.as_double();
      // NaN fails the first test, as it equals nothing, and infinity the second. The bound lies
      // just under 2^53 (about 9.007e15), up to which a double holds each integer exactly, and
      // keeps the cast in range.
      if (std::trunc(number) != number || std::abs(number) > 9.0e15) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    default:
      return std::nullopt;
  }
}

// Takes the result of arg_at() or member() directly, null included.
std::optional<std::int64_t> integer_of(const Value* value) {
  return value ? integer_of(*value) : std::nullopt;
}

const Value* member(const Value* object, std::string_view key) {
  if (!object || object->kind() != Value::Kind::Object) return nullptr;
  return object->find(key);
}

// None is distinct from false, so a caller can tell a flag that was not given from one switched
// off. A number or string is not converted.
std::optional<bool> flag(const Value* object, std::string_view key) {
  const Value* value = member(object, key);
  if (!value || value->kind() != Value::Kind::Bool) return std::nullopt;
  return value->as_bool();
}

std::optional<std::string> text(const Value* object, std::string_view key) {
  const Value* value = member(object, key);
  if (!value || value->kind() != Value::Kind::String) return std::nullopt;
  return value->as_string();
}

std::optional<std::string> member_string(const Value& object, std::string_view key) {
  return text(&object, key);
}

}  // namespace vimo::extensions
