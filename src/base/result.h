#pragma once

// Errors that cross a module boundary travel as values, never as exceptions.
#include <string>

#include <tl/expected.hpp>

namespace vimo {

template <typename T, typename E = std::string>
using Result = tl::expected<T, E>;

using tl::unexpected;

template <typename E>
[[nodiscard]] auto fail(E&& error) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// A text literal fails with the text, not with a pointer to it.
[[nodiscard]] inline tl::unexpected<std::string> fail(const char* error) {
  return tl::unexpected<std::string>(error);
}

// A failure with only a text, for results that carry nothing on success.
using Status = Result<void>;

}  // namespace vimo
