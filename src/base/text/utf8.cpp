/*
 * Decodes, measures, cuts, trims and repairs UTF-8 text that may be ill-formed. The functions that
 * need code points step through the text with decode_one(), which consumes at least one byte even
 * on bad input, so their loops end. The counting and cutting functions only tell continuation
 * bytes from the rest, which is cheaper, but their counts are exact only for well-formed text.
 */
#include "base/text/utf8.h"

#include <cstdint>
#include <optional>

namespace vimo::text {
namespace {

struct Decoded {
  char32_t code_point;
  size_t length;  // bytes consumed; for an ill-formed sequence, the maximal subpart to replace
  bool valid;
};

// Decodes one code point at `at` following the well-formed table of Unicode (no overlongs, no
// surrogates, nothing above U+10FFFF).
Decoded decode_one(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(at);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need = 0;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only:
  // E0 and F0 raise the lower bound to exclude overlongs, ED lowers the upper one to exclude
  // surrogates, F4 to stay within U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence.
    return {0xFFFD, 1, false};
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    // Only the bytes accepted so far are consumed: a text ending in E2 82 yields one bad unit of
    // length 2, while E0 80 fails at once with length 1 and 80 is then judged by itself.
    if (at + i >= s.size()) return {0xFFFD, i, false};
    const uint8_t b = byte(at + i);
    if (b < lo || b > hi) return {0xFFFD, i, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

bool continues_sequence(char byte) {
  return (static_cast<uint8_t>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // text[end] is the first byte left out; while it continues a sequence, the cut would split a
  // character. For "abc€" with limit 4 the end moves from 4 to 3, giving "abc".
  while (end > 0 && continues_sequence(text[end]))
    --end;
  return text.substr(0, end);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && continues_sequence(text[at]))
      ++at;
  }
  return text.substr(0, at);
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text)
    count += continues_sequence(byte) ? 0 : 1;
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char byte : text) {
    if (!continues_sequence(byte)) ++units;
    // Lead bytes from F0 up start four-byte sequences, which need a surrogate pair: U+1F600 counts
    // 2, "€" counts 1.
    if (static_cast<uint8_t>(byte) >= 0xF0) ++units;
  }
  return units;
}

// Zero-width characters such as U+200B are not white space here, so is_blank() is false for a text
// holding one.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_format_character(char32_t c) {
  // Unicode 15's table for Cf.
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // The early exit relies on the table staying in ascending order without overlaps.
  for (const Range& range : kFormat) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

std::string replace_format_characters(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    if (d.valid && is_format_character(d.code_point)) {
      out.append(replacement);
    } else {
      // Ill-formed bytes are kept as they are; mending them is left to repair_utf8().
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

bool is_blank(std::string_view text) {
  return trim_unicode_space(text).empty();
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_one(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_one(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      // U+FFFD in UTF-8, written once per ill-formed unit that decode_one() reports.
      out.append("\xEF\xBF\xBD");
    }
    i += d.length;
  }
  return out;
}

// Returns a view into the caller's text. Ill-formed bytes count as non-space and are kept. For " a
// b " begin is 1 and end moves to 2, then 4, giving "a b"; for nothing but spaces end stays at
// begin and the result is empty.
std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_one(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  // Walk forward, remembering where the last non-space code point ends; UTF-8 cannot be decoded
  // backwards safely when it may be ill-formed.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    const Decoded d = decode_one(text, i);
    i += d.length;
    if (!d.valid || !is_white_space(d.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vimo::text
