#pragma once

// The page's notification ids and the app's tag for a delivered notification.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::notify {

inline constexpr std::size_t kMaxIdLength = 64;

// 1 to 64 bytes, each an ASCII letter or digit, "-" or "_". The length is checked first.
[[nodiscard]] Status validate_id(std::string_view id);

// "{label}|{id}": the raising window's label and the page's id. Labels never hold a "|", and a
// valid id cannot, so the last "|" splits the two again.
[[nodiscard]] std::string delivered_identifier(std::string_view label, std::string_view id);

struct DeliveredName {
  std::string label;
  std::string id;
};

// The window label and page id of a delivered identifier; none when there is no "|" or the id
// part is not a valid id.
[[nodiscard]] std::optional<DeliveredName> split_delivered_identifier(std::string_view identifier);

}  // namespace vimo::notify
