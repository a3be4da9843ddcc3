#pragma once

#include <string>

namespace vimo::download {

// "404 Not Found": the status number, a blank and its standard reason phrase, or
// "<unknown status code>" for a number without one.
[[nodiscard]] std::string http_status_line(long status);

}  // namespace vimo::download
