#pragma once

// What the answers of the tabs, windows and scripting namespaces share: the texts of their
// answers and events.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vimo::extensions::tab_helpers {

std::string no_tab(std::int64_t id);
json::Value event_text_args(std::string_view name, json::Value args);

}  // namespace vimo::extensions::tab_helpers
