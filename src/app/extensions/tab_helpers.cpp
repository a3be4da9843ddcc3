#include "app/extensions/tab_helpers.h"

#include <utility>

#include "base/json/record.h"

namespace vimo::extensions::tab_helpers {

using json::Value;

std::string compact(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Inserted);
}

std::string no_tab(std::int64_t id) {
  return "No tab with id: " + std::to_string(id) + ".";
}

const Value* arg(const Value& args, std::size_t index) {
  return index < args.items().size() ? &args.items()[index] : nullptr;
}

std::optional<std::int64_t> integer(const Value* value) {
  if (!value) return std::nullopt;
  if (value->kind() == Value::Kind::Unsigned && value->as_unsigned() <= INT64_MAX) {
    return static_cast<std::int64_t>(value->as_unsigned());
  }
  if (value->kind() == Value::Kind::Signed) return value->as_signed();
  if (value->kind() == Value::Kind::Float) {
    const double number = value->as_double();
    if (number >= -1e15 && number <= 1e15 &&
        number == static_cast<double>(static_cast<std::int64_t>(number))) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

const Value* member(const Value* object, std::string_view key) {
  if (!object || object->kind() != Value::Kind::Object) return nullptr;
  return object->find(key);
}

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

Value event_text_args(std::string_view name, Value args) {
  return Value::object()
      .set("type", "event")
      .set("name", std::string(name))
      .set("args", std::move(args));
}

}  // namespace vimo::extensions::tab_helpers
