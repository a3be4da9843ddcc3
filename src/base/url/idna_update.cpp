/*
 * Rewrites a UTF-8 domain so that certain multi-byte code points are replaced or dropped, while
 * other bytes are copied as they are. apply_idna_update decodes one sequence at a time, remap
 * looks up the code point and append_utf8 writes its replacement. Malformed input is not reported,
 * so validity must be settled before the call.
 */
#include "base/url/idna_update.h"

#include <cstdint>
#include <optional>

namespace vimo::url::internal {

namespace {

// Code points that UTS #46 since Unicode 15.1 maps or ignores, but ICU 72's older table rejects
// as disallowed (or, for U+1E9E, maps to "ss"). Empty replacement = ignored. The Georgian capitals
// U+10A0..U+10C5 map to U+2D00..U+2D25 and are handled as a range.
struct Remap {
  char32_t from;
  char32_t to;  // 0 = removed
};

constexpr Remap kRemaps[] = {
    {0x04c0, 0x04cf},   {0x115f, 0},       {0x1160, 0},       {0x17b4, 0},       {0x17b5, 0},
    {0x180e, 0},        {0x1e9e, 0x00df},  {0x2061, 0},       {0x2062, 0},       {0x2063, 0},
    {0x206a, 0},        {0x206b, 0},       {0x206c, 0},       {0x206d, 0},       {0x206e, 0},
    {0x206f, 0},        {0x2132, 0x214e},  {0x2183, 0x2184},  {0x3164, 0},       {0xffa0, 0},
    {0x1d173, 0},       {0x1d174, 0},      {0x1d175, 0},      {0x1d176, 0},      {0x1d177, 0},
    {0x1d178, 0},       {0x1d179, 0},      {0x1d17a, 0},      {0x2f868, 0x36fc}, {0x2f874, 0x5f53},
    {0x2f91f, 0x243ab}, {0x2f95f, 0x7aee}, {0x2f9bf, 0x45d7},
};

// Empty means the code point is kept, 0 that it is dropped; the caller must tell the two apart. In
// the range, U+10A1 gives U+2D01.
std::optional<char32_t> remap(char32_t cp) {
  if (cp >= 0x10a0 && cp <= 0x10c5) return cp - 0x10a0 + 0x2d00;
  for (const auto& r : kRemaps) {
    if (r.from == cp) return r.to;
  }
  return std::nullopt;
}

// U+00DF takes the second branch: 0xc0 | 3 and 0x80 | 0x1f, the bytes c3 9f.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

std::string apply_idna_update(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length; a stray continuation byte would pass for a two-byte
    // lead, hence the need for valid input.
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    }
    // ASCII skips the lookup, as no entry lies below U+0080.
    if (const auto to = len > 1 ? remap(cp) : std::nullopt) {
      if (*to != 0) append_utf8(*to, out);
    } else {
      out.append(utf8.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace vimo::url::internal
