#pragma once

// Small UTF-8 helpers for file names and paths, which reach us as bytes from the page, the engine
// or the environment and must become text before they are shown or sent anywhere.
#include <string>
#include <string_view>

namespace vimo::download {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal ill-formed subsequence by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends. Bytes that do not decode
// count as non-space.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace vimo::download
