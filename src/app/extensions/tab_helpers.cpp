/*
 * Builds the error text for an unknown tab id and the JSON envelope that carries an event's name
 * and arguments to extension pages.
 */
#include "app/extensions/tab_helpers.h"

#include <utility>

namespace vimo::extensions::tab_helpers {

using json::Value;

std::string no_tab(std::int64_t id) {
  return "No tab with id: " + std::to_string(id) + ".";
}

Value event_text_args(std::string_view name, Value args) {
  return Value::object()
      .set("type", "event")
      .set("name", std::string(name))
      .set("args", std::move(args));
}

}  // namespace vimo::extensions::tab_helpers
