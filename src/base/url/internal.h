#pragma once

// Pieces shared by the URL parser and the host parser; not part of the library's interface.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url/host_kind.h"

namespace vimo::url::internal {

// A set of bytes, for the percent-encode sets and the forbidden code points. Every byte from 0x80
// up is in each percent-encode set, so encoding UTF-8 byte by byte equals encoding code points.
class ByteSet {
 public:
  constexpr ByteSet() = default;
  constexpr bool contains(unsigned char c) const { return (m_bits[c >> 6] >> (c & 63)) & 1; }
  constexpr ByteSet with(std::string_view bytes) const {
    ByteSet s = *this;
    for (char c : bytes)
      s.add(static_cast<unsigned char>(c));
    return s;
  }
  constexpr ByteSet with_range(unsigned char first, unsigned char last) const {
    ByteSet s = *this;
    for (unsigned c = first; c <= last; ++c)
      s.add(static_cast<unsigned char>(c));
    return s;
  }

 private:
  constexpr void add(unsigned char c) { m_bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
  std::array<std::uint64_t, 4> m_bits{};
};

inline constexpr ByteSet kC0ControlSet = ByteSet{}.with_range(0x00, 0x1f).with_range(0x7f, 0xff);
inline constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr ByteSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");

inline constexpr ByteSet kForbiddenHost =
    ByteSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
inline constexpr ByteSet kForbiddenDomain =
    kForbiddenHost.with_range(0x00, 0x1f).with("%").with_range(0x7f, 0x7f);

inline void percent_encode_byte(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

inline void append_encoded(char c, const ByteSet& set, std::string& out) {
  const auto b = static_cast<unsigned char>(c);
  if (set.contains(b)) {
    percent_encode_byte(b, out);
  } else {
    out += c;
  }
}

inline void append_encoded(std::string_view s, const ByteSet& set, std::string& out) {
  // Copy runs that need no encoding in one go; URLs are mostly such runs.
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && !set.contains(static_cast<unsigned char>(s[j])))
      ++j;
    out.append(s.data() + i, j - i);
    if (j < s.size()) percent_encode_byte(static_cast<unsigned char>(s[j++]), out);
    i = j;
  }
}

constexpr bool is_ascii_alpha(char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alnum(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}
constexpr int hex_value(char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The host parser: writes the serialized host to `out` and returns its kind.
Result<HostKind> parse_host(std::string_view input, bool is_opaque, std::string& out);

}  // namespace vimo::url::internal
