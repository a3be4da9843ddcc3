#pragma once

// UTF-8 as it comes from pages, files, the engine and the environment: bytes that must become
// text before they are shown, stored or sent anywhere. The one place that decodes UTF-8 by hand.
#include <cstddef>
#include <string>
#include <string_view>

namespace vimo::text {

// Well-formed by Unicode's table: no stray continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal ill-formed subsequence by U+FFFD, as a UTF-8 decoder does.
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

// The longest start of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence: where a bound cuts outside text for a log line, a dialog or an error.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The start of `text` holding its first `count` characters.
[[nodiscard]] std::string_view first_characters(std::string_view text, std::size_t count);

// Characters, counting each byte that does not continue a sequence as one.
[[nodiscard]] std::size_t character_count(std::string_view text);

// The length a page sees: UTF-16 code units, a character outside the BMP taking two.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t code_point);

// Unicode's format characters (general category Cf): invisible, and the bidirectional controls
// among them reorder the text around them on screen.
[[nodiscard]] bool is_format_character(char32_t code_point);

// `text` with every format character replaced by `replacement`. Bytes that do not decode are kept.
[[nodiscard]] std::string replace_format_characters(std::string_view text,
                                                    std::string_view replacement);

// True when `text` holds nothing but Unicode white space (or nothing). Bytes that do not decode
// count as non-space.
[[nodiscard]] bool is_blank(std::string_view text);

// Removes Unicode white space from both ends. Bytes that do not decode count as non-space.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace vimo::text
