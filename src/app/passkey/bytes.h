/*
 * Names the byte vector used for binary data and copies text into it unchanged.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vimo::passkey {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace vimo::passkey
